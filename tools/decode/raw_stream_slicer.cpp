/*
 * Cuts a file into fixed-size buffers and gives each one the timestamp of the frame that owns its
 * last byte. Each call tops up the buffer from the file, then advances a current and a pending
 * frame start until the pending one lies beyond the bytes being handed out. The file has to be
 * opened first, and a recorded error ends the stream for good.
 */
#include "tools/decode/raw_stream_slicer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace harlow::tools {

raw_stream_slicer::raw_stream_slicer(size_t chunk, frame_source frames, size_t read_size)
    : chunk_(std::max<size_t>(1, chunk)),
      read_size_(std::max<size_t>(1, read_size)),
      frames_(std::move(frames)) {}

raw_stream_slicer::~raw_stream_slicer() {
  if (file_ != nullptr) std::fclose(file_);
}

bool raw_stream_slicer::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error_ = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool raw_stream_slicer::fill() {
  // What was handed out is dropped first, so the buffer never holds more than one buffer's
  // bytes and one block.
  if (begin_ != 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
  while (!at_end_ && buffer_.size() < chunk_) {
    const size_t want = std::min(read_size_, chunk_ - buffer_.size());
    const size_t had = buffer_.size();
    buffer_.resize(had + want);
    const size_t got = std::fread(buffer_.data() + had, 1, want, file_);
    buffer_.resize(had + got);
    // A short fread means either the end of the file or a failure, and only ferror tells them
    // apart.
    if (got < want) {
      if (std::ferror(file_) != 0) {
        error_ = std::string("read error: ") + std::strerror(errno);
        return false;
      }
      at_end_ = true;
    }
  }
  return true;
}

bool raw_stream_slicer::next(const uint8_t** data, size_t* length, int64_t* timestamp) {
  if (file_ == nullptr || !error_.empty()) return false;
  if (buffer_.size() - begin_ < chunk_ && !fill()) return false;
  const size_t n = std::min(chunk_, buffer_.size() - begin_);
  if (n == 0) return false;
  if (!started_) {
    started_ = true;
    have_current_ = frames_(&current_.position, &current_.timestamp);
    have_pending_ = have_current_ && frames_(&pending_.position, &pending_.timestamp);
  }
  const int64_t last = offset_ + static_cast<int64_t>(n) - 1;
  // With 10-byte buffers and frames at 0, 4 and 12, bytes 0 to 9 take the frame at 4 and bytes 10
  // to 19 the one at 12. The first frame becomes current without a position test, so bytes ahead
  // of it carry its timestamp too.
  while (have_pending_ && pending_.position >= 0 && pending_.position <= last) {
    current_ = pending_;
    have_pending_ = frames_(&pending_.position, &pending_.timestamp);
  }
  *data = buffer_.data() + begin_;
  *length = n;
  *timestamp = have_current_ ? current_.timestamp : 0;
  begin_ += n;
  offset_ += static_cast<int64_t>(n);
  return true;
}

}  // namespace harlow::tools
