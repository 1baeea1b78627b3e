// Owners of libavcodec's objects: each frees its object with libavcodec's own call.
#ifndef HARLOW_EMULATOR_LIBAV_HANDLES_H
#define HARLOW_EMULATOR_LIBAV_HANDLES_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace harlow::av {

struct context_free {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct frame_free {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packet_free {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using context_ptr = std::unique_ptr<AVCodecContext, context_free>;
using frame_ptr = std::unique_ptr<AVFrame, frame_free>;
using packet_ptr = std::unique_ptr<AVPacket, packet_free>;

}  // namespace harlow::av

#endif  // HARLOW_EMULATOR_LIBAV_HANDLES_H
