/*
 * Turns a media file into a sequence of compressed video frames with microsecond timestamps, plus
 * the codec configuration that goes before them. Opening picks the video stream, maps its codec to
 * a component name, settles the frame rate and converts the configuration. It also records the NAL
 * length size, and a nonzero value there is what later makes each H.264 sample go through
 * conversion to start codes. Reading then walks the packets, skips those of other streams and
 * fills one frame per call, so a file must be opened successfully before frames are read.
 */
#include "tools/decode/stream_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <cstring>

namespace harlow::tools {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// Packs the first character into the lowest byte, the order libavformat uses for codec tags:
// "DIVX" becomes 0x58564944.
uint32_t fourcc(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

bool is_divx_tag(uint32_t tag) {
  static const char* const kTags[] = {"DIVX", "divx", "DX50", "dx50", "DIV5", "div5", "DIV6", "div6"};
  for (const char* t : kTags)
    if (tag == fourcc(t)) return true;
  return false;
}

bool starts_with_start_code(const std::vector<uint8_t>& v) {
  return (v.size() >= 3 && v[0] == 0 && v[1] == 0 && v[2] == 1) ||
         (v.size() >= 4 && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 1);
}

// Offset of the first MPEG-4 VOP start code (00 00 01 B6); size when there is none.
size_t first_vop(const uint8_t* d, size_t size) {
  // Written as i + 3 < size so that inputs under four bytes skip the loop; size - 3 would wrap
  // around for them.
  for (size_t i = 0; i + 3 < size; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) return i;
  return size;
}

std::string av_text(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof text);
  return text;
}

}  // namespace

void silence_library_logs() { av_log_set_level(AV_LOG_QUIET); }

const char* component_for(int codec_id, uint32_t codec_tag) {
  switch (codec_id) {
    case AV_CODEC_ID_H264: return "OMX.vexa.video.decoder.avc";
    case AV_CODEC_ID_MPEG4:
      return is_divx_tag(codec_tag) ? "OMX.vexa.video.decoder.divx" : "OMX.vexa.video.decoder.mpeg4";
    case AV_CODEC_ID_H263: return "OMX.vexa.video.decoder.h263";
    case AV_CODEC_ID_VC1: return "OMX.vexa.video.decoder.vc1";
    case AV_CODEC_ID_WMV3: return "OMX.vexa.video.decoder.wmv";
    default: return nullptr;
  }
}

int avcc_to_annexb(const uint8_t* d, size_t size, std::vector<uint8_t>* out) {
  if (size < 7 || d[0] != 1) return 0;
  // The low two bits hold the length size minus one, so 0xFF gives 4-byte lengths.
  int length_size = (d[4] & 3) + 1;
  // Built in a local vector and moved out only after the whole record has parsed, which keeps the
  // caller's vector intact on every failure.
  std::vector<uint8_t> config;
  size_t pos = 5;
  for (int set = 0; set < 2; ++set) {
    if (pos >= size) return 0;
    // The first pass reads the SPS count from the low five bits, because the upper three are
    // reserved; the second reads the PPS count from a full byte.
    unsigned count = set == 0 ? (d[pos] & 0x1F) : d[pos];
    ++pos;
    for (unsigned i = 0; i < count; ++i) {
      if (size - pos < 2) return 0;
      size_t len = size_t{d[pos]} << 8 | d[pos + 1];
      pos += 2;
      // pos never exceeds size, so comparing with the remaining bytes cannot wrap, whatever length
      // the record claims.
      if (len > size - pos) return 0;
      config.insert(config.end(), kStartCode, kStartCode + 4);
      config.insert(config.end(), d + pos, d + pos + len);
      pos += len;
    }
  }
  *out = std::move(config);
  return length_size;
}

bool sample_to_annexb(const uint8_t* d, size_t size, int length_size, std::vector<uint8_t>* out) {
  if (length_size < 1 || length_size > 4) return false;
  // Cleared before parsing, so a sample that fails halfway leaves the NAL units converted so far
  // in the output.
  out->clear();
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < static_cast<size_t>(length_size)) return false;
    size_t len = 0;
    // Lengths are big-endian: with a length size of 4, the bytes 00 00 01 2C give 300.
    for (int i = 0; i < length_size; ++i) len = len << 8 | d[pos + static_cast<size_t>(i)];
    pos += static_cast<size_t>(length_size);
    if (len > size - pos) return false;
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), d + pos, d + pos + len);
    pos += len;
  }
  return true;
}

bool stream_reader::elementary() const {
  // libavformat's demuxers of bare elementary streams.
  static const char* const kRaw[] = {"h264", "m4v", "h263", "vc1"};
  // The whole demuxer name has to match. Before a file is opened the name is empty and the answer
  // is false.
  for (const char* name : kRaw) {
    if (info_.container == name) return true;
  }
  return false;
}

void stream_reader::format_close::operator()(AVFormatContext* f) const { avformat_close_input(&f); }
void stream_reader::packet_free::operator()(AVPacket* p) const { av_packet_free(&p); }

stream_reader::stream_reader() : packet_(av_packet_alloc()) {}
stream_reader::~stream_reader() = default;

bool stream_reader::fail(const std::string& what) {
  error_ = what;
  return false;
}

bool stream_reader::open(const std::string& path) {
  // The constructor cannot report a failed packet allocation, so it surfaces here.
  if (!packet_) return fail("out of memory");
  AVFormatContext* raw = nullptr;
  int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (err < 0) return fail("cannot open " + path + ": " + av_text(err));
  // Ownership starts only after success, since avformat_open_input frees the context itself when
  // it fails.
  format_.reset(raw);
  err = avformat_find_stream_info(format_.get(), nullptr);
  if (err < 0) return fail("cannot read the streams of " + path + ": " + av_text(err));
  stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) return fail(path + " holds no video stream");
  const AVStream* st = format_->streams[stream_];
  const AVCodecParameters* par = st->codecpar;
  info_.container = format_->iformat->name;
  info_.codec = avcodec_get_name(par->codec_id);
  info_.component = component_for(par->codec_id, par->codec_tag);
  if (info_.component == nullptr)
    return fail(path + ": no Harlow component decodes " + info_.codec);
  info_.width = static_cast<uint32_t>(par->width);
  info_.height = static_cast<uint32_t>(par->height);
  info_.chroma_location = par->chroma_location;
  AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                               : st->r_frame_rate;
  // A missing or implausibly high rate is ignored and the default of 25/1 stays, which also keeps
  // the divisor below from being zero.
  if (rate.num > 0 && rate.den > 0 && rate.num / rate.den <= 1000) {
    info_.fps_num = rate.num;
    info_.fps_den = rate.den;
  }
  // Microseconds per frame, rounded to nearest: 30000/1001 gives 33367 and 25/1 gives 40000.
  frame_interval_ = av_rescale(1000000, info_.fps_den, info_.fps_num);

  if (par->extradata != nullptr && par->extradata_size > 0) {
    const uint8_t* x = par->extradata;
    size_t n = static_cast<size_t>(par->extradata_size);
    container_config_.assign(x, x + n);
    // A first byte of 1 marks an avcC record. Anything else is taken over as it stands, and the
    // length size stays 0, so samples are not converted either.
    if (par->codec_id == AV_CODEC_ID_H264 && x[0] == 1) {
      length_size_ = avcc_to_annexb(x, n, &config_);
      if (length_size_ == 0) return fail(path + ": malformed H.264 decoder configuration");
    } else {
      config_.assign(x, x + n);
    }
  }
  return true;
}

bool stream_reader::next(stream_frame* frame) {
  for (;;) {
    // The packet is reused, so the data of the previous read, including a skipped packet's, has to
    // be released before the next one.
    av_packet_unref(packet_.get());
    int err = av_read_frame(format_.get(), packet_.get());
    if (err == AVERROR_EOF) return false;
    if (err < 0) return fail("read error: " + av_text(err));
    if (packet_->stream_index != stream_ || packet_->size <= 0) continue;
    const uint8_t* d = packet_->data;
    size_t n = static_cast<size_t>(packet_->size);
    if (length_size_ > 0 && !keep_samples_) {
      if (!sample_to_annexb(d, n, length_size_, &frame->data))
        return fail("malformed H.264 sample " + std::to_string(frames_));
    } else {
      frame->data.assign(d, d + n);
    }
    const AVStream* st = format_->streams[stream_];
    // Only the first frame is searched, and only if the container gave no configuration. A VOP at
    // offset 0 means there are no headers, and a result equal to the size means there is no VOP;
    // both leave the configuration empty. The header bytes are copied, not cut, so the frame still
    // contains them.
    if (first_ && config_.empty() && st->codecpar->codec_id == AV_CODEC_ID_MPEG4 &&
        starts_with_start_code(frame->data)) {
      size_t header = first_vop(frame->data.data(), frame->data.size());
      if (header > 0 && header < frame->data.size())
        config_.assign(frame->data.begin(), frame->data.begin() + static_cast<long>(header));
    }
    first_ = false;
    // The presentation time is preferred and the decoding time stands in for it. With neither, the
    // time comes from the frame count: the third frame at 25 fps gets 2 * 40000 = 80000.
    int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    frame->timestamp = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, st->time_base, AVRational{1, 1000000})
                                            : frames_ * frame_interval_;
    frame->key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    frame->position = packet_->pos;
    // Counted after the timestamp is set, so numbering starts at 0 and skipped packets do not
    // shift it.
    ++frames_;
    return true;
  }
}

}  // namespace harlow::tools
