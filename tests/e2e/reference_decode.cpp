/*
 * Demuxes a file with libavformat, feeds the packets of one video stream to a libavcodec decoder
 * and copies each picture out as it appears. Packets are renumbered before decoding, and the
 * number travels through the decoder as the timestamp, which ties a reordered picture to its
 * packet. A failed setup step or a refused packet gives an empty result, not a partial one.
 */
#include "tests/e2e/reference_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>
#include "emulator/libav_handles.h"

namespace harlow::e2e {

namespace {

struct format_close {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using harlow::av::context_free;
using harlow::av::frame_free;
using harlow::av::packet_free;

reference_picture copy_planes(const AVFrame& f) {
  reference_picture r;
  r.frame = static_cast<uint64_t>(f.pts);
  r.width = static_cast<uint32_t>(f.width);
  r.height = static_cast<uint32_t>(f.height);
  // Expects 8-bit planar 4:2:0; odd sizes round up, so a 5x3 picture has 3x2 chroma planes.
  size_t cw = (r.width + 1) / 2, ch = (r.height + 1) / 2;
  for (uint32_t y = 0; y < r.height; ++y)
    r.planar.insert(r.planar.end(), f.data[0] + y * f.linesize[0], f.data[0] + y * f.linesize[0] + r.width);
  for (int plane = 1; plane <= 2; ++plane)
    for (size_t y = 0; y < ch; ++y) {
      // Lines lie linesize bytes apart, which may exceed the visible width, so each is copied
      // separately to drop the padding.
      const uint8_t* line = f.data[plane] + y * static_cast<size_t>(f.linesize[plane]);
      r.planar.insert(r.planar.end(), line, line + cw);
    }
  return r;
}

}  // namespace

std::vector<reference_picture> reference_decode(const std::string& path) {
  std::vector<reference_picture> out;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return out;
  // Ownership starts only here because a failed open has already freed the context.
  std::unique_ptr<AVFormatContext, format_close> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return out;
  int index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return out;
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return out;
  std::unique_ptr<AVCodecContext, context_free> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, frame_free> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, packet_free> pkt(av_packet_alloc());
  if (!ctx || !frame || !pkt || avcodec_parameters_to_context(ctx.get(), par) < 0) return out;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return out;
  auto take = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      out.push_back(copy_planes(*frame));
      av_frame_unref(frame.get());
    }
  };
  int64_t packets = 0;
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && pkt->size > 0) {
      // Empty packets and other streams do not use up a number.
      pkt->pts = packets++;
      pkt->dts = AV_NOPTS_VALUE;
      if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) {
        out.clear();
        return out;
      }
      // Emptying the decoder after each packet keeps the next send from being refused with EAGAIN.
      take();
    }
    av_packet_unref(pkt.get());
  }
  // The null packet starts draining, which releases pictures still held back for reordering.
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  return out;
}

}  // namespace harlow::e2e
