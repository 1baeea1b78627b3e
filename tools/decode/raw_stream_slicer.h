// A bare elementary stream cut into buffers of a fixed size while it is read, each buffer timed
// as the frame its last byte belongs to. Only one buffer and one read block are in memory at a
// time, whatever the length of the file.
//
// The frame starts come from a separate source (the demuxer of the same file, which finds them
// with its own parser), asked for one frame ahead of the bytes: frame k is the one whose start
// is the last at or before a buffer's last byte. A frame whose position is unknown (-1) stops the
// timing there: every later buffer keeps the timestamp of the frame before it.
#ifndef HARLOW_TOOLS_DECODE_RAW_STREAM_SLICER_H
#define HARLOW_TOOLS_DECODE_RAW_STREAM_SLICER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace harlow::tools {

class raw_stream_slicer {
 public:
  // The next frame of the stream in stream order: its byte offset in the file (-1 when unknown)
  // and its timestamp. False when there is none.
  using frame_source = std::function<bool(int64_t* position, int64_t* timestamp)>;

  // Buffers of `chunk` bytes (the last one shorter), read from the file in blocks of at most
  // `read_size` bytes; both at least 1.
  raw_stream_slicer(size_t chunk, frame_source frames, size_t read_size = 65536);
  ~raw_stream_slicer();
  raw_stream_slicer(const raw_stream_slicer&) = delete;
  raw_stream_slicer& operator=(const raw_stream_slicer&) = delete;

  // Opens the file. False with error() set when it cannot be opened.
  bool open(const std::string& path);
  // The next buffer: `data` stays valid until the next call. False at the end of the file, or
  // on a read error (error() is then set).
  bool next(const uint8_t** data, size_t* length, int64_t* timestamp);
  const std::string& error() const { return error_; }

 private:
  struct frame_start {
    int64_t position = -1;
    int64_t timestamp = 0;
  };
  // Reads until `chunk_` bytes from begin_ are buffered or the file ends. False on a read error.
  bool fill();

  size_t chunk_;
  size_t read_size_;
  frame_source frames_;
  FILE* file_ = nullptr;
  bool at_end_ = false;           // the file has no more bytes
  std::vector<uint8_t> buffer_;   // bytes read and not yet handed out, from begin_
  size_t begin_ = 0;              // first byte of buffer_ not yet handed out
  int64_t offset_ = 0;            // file offset of buffer_[begin_]
  bool started_ = false;          // the first frame has been asked for
  bool have_current_ = false;     // current_ holds a frame
  frame_start current_;           // the frame whose timestamp buffers get now
  bool have_pending_ = false;     // pending_ holds the frame after current_
  frame_start pending_;
  std::string error_;
};

}  // namespace harlow::tools

#endif  // HARLOW_TOOLS_DECODE_RAW_STREAM_SLICER_H
