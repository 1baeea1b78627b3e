// The libavcodec decode backend.
#include "emulator/libav_backend.h"

#include <climits>
#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include "driver/vdec_driver.h"
#include "emulator/picture_layout.h"
#include "emulator/libav_handles.h"

namespace harlow::emu {

namespace {

// What a codec needs before its first frame can be decoded.
enum class sequence_header { in_band, vc1, wmv3 };

struct codec_rule {
  uint32_t codec;            // vdec_codec
  AVCodecID id;              // libavcodec decoder
  sequence_header header;    // where its sequence header comes from
};

constexpr codec_rule k_codecs[] = {
    {VDEC_CODECTYPE_H264, AV_CODEC_ID_H264, sequence_header::in_band},
    {VDEC_CODECTYPE_H263, AV_CODEC_ID_H263, sequence_header::in_band},
    {VDEC_CODECTYPE_MPEG4, AV_CODEC_ID_MPEG4, sequence_header::in_band},
    {VDEC_CODECTYPE_DIVX, AV_CODEC_ID_MPEG4, sequence_header::in_band},
    {VDEC_CODECTYPE_VC1, AV_CODEC_ID_VC1, sequence_header::vc1},
    {VDEC_CODECTYPE_WMV, AV_CODEC_ID_WMV3, sequence_header::wmv3},
};

const codec_rule* rule_for(uint32_t codec) {
  for (const auto& r : k_codecs)
    if (r.codec == codec) return &r;
  return nullptr;
}

struct picture_type_rule {
  AVPictureType av;  // libavcodec's picture type
  uint32_t type;     // vdec_picture_type
};

// S (global motion) and SP pictures predict like P; SI like I; BI sits where a B does.
constexpr picture_type_rule k_picture_types[] = {
    {AV_PICTURE_TYPE_I, PICTURE_TYPE_I},  {AV_PICTURE_TYPE_P, PICTURE_TYPE_P},
    {AV_PICTURE_TYPE_B, PICTURE_TYPE_B},  {AV_PICTURE_TYPE_S, PICTURE_TYPE_P},
    {AV_PICTURE_TYPE_SI, PICTURE_TYPE_I}, {AV_PICTURE_TYPE_SP, PICTURE_TYPE_P},
    {AV_PICTURE_TYPE_BI, PICTURE_TYPE_B},
};

uint32_t picture_type(AVPictureType t) {
  for (const auto& r : k_picture_types)
    if (r.av == t) return r.type;
  return PICTURE_TYPE_P;
}

// The largest picture the emulated hardware decodes, in pixels.
constexpr int64_t k_max_pixels = 8192LL * 8192LL;
// Frames remembered for the pictures still to come out; far more than any decoder holds back.
constexpr size_t k_sent_slots = 64;
// Decoding order: pictures of later frames that may wait for a frame that yields none.
constexpr size_t k_waiting_limit = 16;
// RCV sequence layer: its fourth byte, its length, and where STRUCT_C and the size lie in it.
constexpr uint8_t k_rcv_marker = 0xC5;
constexpr size_t k_rcv_length = 36;
constexpr size_t k_rcv_struct_c = 8, k_rcv_height = 12, k_rcv_width = 16;
// Longest bare WMV sequence header.
constexpr size_t k_wmv_header_max = 8;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Offset of the first start code 00 00 01 xx at or after from whose xx is in [lo, hi]; n when
// there is none.
size_t find_start_code(const uint8_t* p, size_t n, size_t from, uint8_t lo, uint8_t hi) {
  for (size_t i = from; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= lo && p[i + 3] <= hi)
      return i;
  return n;
}

// An Annex B H.264 frame holds a coded slice of an IDR picture (NAL unit type 5).
bool has_idr_slice(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) return true;
  return false;
}

// An Annex B H.264 frame holds a coded slice (NAL unit types 1 to 5).
bool has_slice(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i) {
    uint8_t type = p[i + 3] & 0x1F;
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && type >= 1 && type <= 5) return true;
  }
  return false;
}

using av::context_free;
using av::frame_free;
using av::packet_free;

// A frame handed to libavcodec, found again through the sequence number that comes back as the
// picture's pts.
struct sent_frame {
  uint64_t seq = UINT64_MAX;  // sequence number; UINT64_MAX for a free slot
  int64_t timestamp = 0;      // microseconds, as the frame came
  bool idr = false;           // H.264: the frame holds IDR slices
};

class libav_backend final : public decode_backend {
 public:
  explicit libav_backend(const codec_rule& rule) : rule_(rule) {}

  void setup(const stream_setup& s) override {
    setup_ = s;
    const codec_rule* r = rule_for(s.codec);
    if (r && r->codec != rule_.codec) {
      // Another codec is another decoder: start over.
      rule_ = *r;
      close();
    }
  }

  bool decode(const frame_in& f, std::vector<picture_out>& out) override {
    if (f.length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
    if (!ctx_) {
      switch (open_for(f)) {
        case opened::failed:
          return false;
        case opened::consumed:
          return true;
        case opened::decode:
          break;
      }
    } else if (rule_.header == sequence_header::wmv3 && f.length == header_.size() &&
               std::memcmp(f.data, header_.data(), f.length) == 0) {
      return true;  // the sequence layer again, as a client sends it after a flush
    }
    bool sent = send(&f);
    // Parameter sets on their own (a client's codec configuration buffer) make no picture,
    // which libavcodec answers with invalid data although it keeps them, as the hardware does.
    if (!sent && rule_.codec == VDEC_CODECTYPE_H264 && !has_slice(f.data, f.length)) sent = true;
    bool received = receive(out);
    return sent && received;
  }

  void drain(std::vector<picture_out>& out) override {
    if (!ctx_) return;
    send(nullptr);
    receive(out);
    release(out, true);
    // A drained decoder takes no more packets until it is flushed.
    avcodec_flush_buffers(ctx_.get());
  }

  void announced_size(uint32_t* width, uint32_t* height) const override {
    *width = 0;
    *height = 0;
    // libavcodec keeps the size of the last sequence header it parsed in the context.
    if (!ctx_ || ctx_->width <= 0 || ctx_->height <= 0) return;
    *width = static_cast<uint32_t>(ctx_->width);
    *height = static_cast<uint32_t>(ctx_->height);
  }

  void reset() override {
    if (ctx_) avcodec_flush_buffers(ctx_.get());
    waiting_.clear();
    next_out_ = next_seq_;
    for (auto& s : sent_) s = sent_frame{};
  }

 private:
  enum class opened { failed, consumed, decode };

  void close() {
    ctx_.reset();
    header_.clear();
    reset();
  }

  // Opens the decoder before the first frame, taking the sequence header from it where the
  // codec needs one: consumed when the frame held only that header.
  opened open_for(const frame_in& f) {
    const uint8_t* p = f.data;
    const size_t n = f.length;
    switch (rule_.header) {
      case sequence_header::in_band:
        return open(nullptr, 0, 0, 0) ? opened::decode : opened::failed;
      case sequence_header::vc1: {
        if (find_start_code(p, n, 0, 0x0F, 0x0F) != 0) return opened::failed;
        // The sequence header and entry point reach up to the first frame, field or slice.
        size_t end = find_start_code(p, n, 0, 0x0B, 0x0D);
        if (!open(p, end, 0, 0)) return opened::failed;
        return end < n ? opened::decode : opened::consumed;
      }
      case sequence_header::wmv3: {
        bool ok = false;
        if (n == k_rcv_length && p[3] == k_rcv_marker) {
          uint32_t width = le32(p + k_rcv_width);
          uint32_t height = le32(p + k_rcv_height);
          if (width == 0 || height == 0 || uint64_t{width} * height > uint64_t{k_max_pixels}) {
            width = setup_.geometry.width;
            height = setup_.geometry.height;
          }
          ok = open(p + k_rcv_struct_c, 4, width, height);
        } else if (n >= 4 && n <= k_wmv_header_max) {
          ok = open(p, n, setup_.geometry.width, setup_.geometry.height);
        }
        if (!ok) return opened::failed;
        header_.assign(p, p + n);
        return opened::consumed;
      }
    }
    return opened::failed;
  }

  bool open(const uint8_t* extradata, size_t extradata_size, uint32_t width, uint32_t height) {
    const AVCodec* codec = avcodec_find_decoder(rule_.id);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, context_free> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, frame_free> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, packet_free> packet(av_packet_alloc());
    if (!ctx || !frame || !packet) return false;
    // One thread: the worker is the hardware, and what it outputs must not depend on timing.
    ctx->thread_count = 1;
    ctx->max_pixels = k_max_pixels;
    if (extradata_size > 0) {
      if (extradata_size > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return false;
      auto* copy = static_cast<uint8_t*>(av_mallocz(extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!copy) return false;
      std::memcpy(copy, extradata, extradata_size);
      ctx->extradata = copy;  // freed with the context
      ctx->extradata_size = static_cast<int>(extradata_size);
    }
    if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX) {
      ctx->width = ctx->coded_width = static_cast<int>(width);
      ctx->height = ctx->coded_height = static_cast<int>(height);
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    ctx_ = std::move(ctx);
    frame_ = std::move(frame);
    packet_ = std::move(packet);
    return true;
  }

  // Hands one frame (or, with null, the end of the stream) to the decoder.
  bool send(const frame_in* f) {
    if (!f) return avcodec_send_packet(ctx_.get(), nullptr) >= 0;
    input_.assign(f->data, f->data + f->length);
    input_.resize(f->length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    sent_frame& slot = sent_[next_seq_ % k_sent_slots];
    slot.seq = next_seq_;
    slot.timestamp = f->timestamp;
    slot.idr = rule_.codec == VDEC_CODECTYPE_H264 && has_idr_slice(f->data, f->length);
    last_timestamp_ = f->timestamp;
    av_packet_unref(packet_.get());
    packet_->data = input_.data();
    packet_->size = static_cast<int>(f->length);
    packet_->pts = static_cast<int64_t>(next_seq_++);
    int r = avcodec_send_packet(ctx_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    return r >= 0;
  }

  // Takes every picture the decoder has ready; false when one could not be taken or laid out.
  bool receive(std::vector<picture_out>& out) {
    bool ok = true;
    for (;;) {
      int r = avcodec_receive_frame(ctx_.get(), frame_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ok;
      if (r < 0) return false;
      picture_out p;
      uint64_t seq = 0;
      bool converted = convert(*frame_, p, &seq);
      av_frame_unref(frame_.get());
      if (!converted) {
        ok = false;
        continue;
      }
      place(std::move(p), seq, out);
    }
  }

  bool convert(const AVFrame& f, picture_out& p, uint64_t* seq) {
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) return false;
    if (f.width <= 0 || f.height <= 0 || f.linesize[0] <= 0 || f.linesize[1] <= 0 ||
        f.linesize[2] <= 0)
      return false;
    p.geometry = geometry_for(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height),
                              setup_.geometry.format);
    yuv420_view v;
    v.y = f.data[0];
    v.cb = f.data[1];
    v.cr = f.data[2];
    v.y_stride = static_cast<size_t>(f.linesize[0]);
    v.cb_stride = static_cast<size_t>(f.linesize[1]);
    v.cr_stride = static_cast<size_t>(f.linesize[2]);
    v.width = static_cast<uint32_t>(f.width);
    v.height = static_cast<uint32_t>(f.height);
    if (!write_picture(v, p.geometry, p.data)) return false;

    // The pts is the sequence number of the frame that coded the picture.
    *seq = next_seq_ ? next_seq_ - 1 : 0;
    if (f.pts != AV_NOPTS_VALUE && f.pts >= 0) *seq = static_cast<uint64_t>(f.pts);
    const sent_frame& s = sent_[*seq % k_sent_slots];
    bool known = s.seq == *seq;
    p.timestamp = known ? s.timestamp : last_timestamp_;
    p.pic_type = known && s.idr ? PICTURE_TYPE_IDR : picture_type(f.pict_type);
    if (!f.interlaced_frame) {
      p.interlace = VDEC_InterlaceFrameProgressive;
    } else {
      p.interlace = f.top_field_first ? VDEC_InterlaceInterleaveFrameTopFieldFirst
                                      : VDEC_InterlaceInterleaveFrameBottomFieldFirst;
    }
    return true;
  }

  // Display order: out at once. Decoding order: after the pictures of every earlier frame.
  void place(picture_out p, uint64_t seq, std::vector<picture_out>& out) {
    if (setup_.picture_order != VDEC_ORDER_DECODE) {
      out.push_back(std::move(p));
      return;
    }
    waiting_[seq] = std::move(p);
    release(out, false);
  }

  // Gives out the waiting pictures whose turn has come (all of them at the end of the stream).
  void release(std::vector<picture_out>& out, bool all) {
    while (!waiting_.empty()) {
      auto it = waiting_.begin();
      if (!all && it->first > next_out_ && waiting_.size() <= k_waiting_limit) return;
      out.push_back(std::move(it->second));
      next_out_ = it->first + 1;
      waiting_.erase(it);
    }
  }

  codec_rule rule_;        // the codec being decoded
  stream_setup setup_;     // settings from the emulator
  std::unique_ptr<AVCodecContext, context_free> ctx_;  // null until the first frame opens it
  std::unique_ptr<AVFrame, frame_free> frame_;         // receives each decoded picture
  std::unique_ptr<AVPacket, packet_free> packet_;      // carries each frame to the decoder
  std::vector<uint8_t> input_;   // the frame's bytes followed by libavcodec's zeroed padding
  std::vector<uint8_t> header_;  // WMV: the sequence layer the decoder was opened with
  sent_frame sent_[k_sent_slots];  // recent frames, by sequence number modulo the slot count
  uint64_t next_seq_ = 0;          // sequence number of the next frame sent
  int64_t last_timestamp_ = 0;     // timestamp of the frame sent last
  std::map<uint64_t, picture_out> waiting_;  // decoding order: pictures waiting their turn, by
                                             // the sequence number of their frame
  uint64_t next_out_ = 0;  // decoding order: sequence number whose picture goes out next
};

}  // namespace

std::unique_ptr<decode_backend> make_libav_backend(uint32_t codec) {
  const codec_rule* r = rule_for(codec);
  if (!r) return nullptr;
  return std::make_unique<libav_backend>(*r);
}

}  // namespace harlow::emu
