// The emulator decoding real streams with its libavcodec backend, reached through the seam: every
// picture is compared with libavcodec's own decoding of the same file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "driver/pmem.h"
#include "driver/vdec_driver.h"
#include "emulator/emulator.h"
#include "tests/emulator/driver_client.h"
#include "emulator/libav_backend.h"
#include "platform/syscalls.h"
#include "emulator/libav_handles.h"

namespace {

using namespace harlow;

const std::string kData = HARLOW_TEST_DATA_DIR;

// ---------------------------------------------------------------- libavcodec's own decoding

struct format_close {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using av::context_free;
using av::frame_free;
using av::packet_free;

// A planar 4:2:0 picture, planes without padding.
struct planar {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
  bool operator==(const planar& o) const {
    return width == o.width && height == o.height && y == o.y && cb == o.cb && cr == o.cr;
  }
};

// A picture as libavcodec decodes it from the file.
struct ref_picture {
  uint64_t frame = 0;        // index of the frame (packet) that coded it
  planar pic;
  AVPictureType type = AV_PICTURE_TYPE_NONE;
  bool key = false;
  uint32_t interlace = VDEC_InterlaceFrameProgressive;
};

// A file split into frames by libavformat, with the decoder parameters it declares.
struct clip {
  std::vector<std::vector<uint8_t>> frames;  // in stream (decoding) order
  std::vector<ref_picture> pictures;         // libavcodec's output order (display order)
};

planar copy_planes(const AVFrame& f) {
  planar p;
  p.width = static_cast<uint32_t>(f.width);
  p.height = static_cast<uint32_t>(f.height);
  uint32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  for (uint32_t y = 0; y < p.height; ++y)
    p.y.insert(p.y.end(), f.data[0] + y * f.linesize[0], f.data[0] + y * f.linesize[0] + p.width);
  for (uint32_t y = 0; y < ch; ++y) {
    p.cb.insert(p.cb.end(), f.data[1] + y * f.linesize[1], f.data[1] + y * f.linesize[1] + cw);
    p.cr.insert(p.cr.end(), f.data[2] + y * f.linesize[2], f.data[2] + y * f.linesize[2] + cw);
  }
  return p;
}

// Reads the file and decodes it the way a player would, with the stream's own parameters.
bool load_clip(const std::string& path, clip* out) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  std::unique_ptr<AVFormatContext, format_close> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return false;
  int index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, context_free> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, frame_free> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, packet_free> pkt(av_packet_alloc());
  if (avcodec_parameters_to_context(ctx.get(), par) < 0) return false;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  auto take = [&]() {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      ref_picture r;
      r.frame = static_cast<uint64_t>(frame->pts);
      r.pic = copy_planes(*frame);
      r.type = frame->pict_type;
      r.key = frame->key_frame != 0;
      if (frame->interlaced_frame)
        r.interlace = frame->top_field_first ? VDEC_InterlaceInterleaveFrameTopFieldFirst
                                             : VDEC_InterlaceInterleaveFrameBottomFieldFirst;
      out->pictures.push_back(std::move(r));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      out->frames.emplace_back(pkt->data, pkt->data + pkt->size);
      pkt->pts = static_cast<int64_t>(out->frames.size() - 1);
      pkt->dts = AV_NOPTS_VALUE;
      if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) return false;
      take();
    }
    av_packet_unref(pkt.get());
  }
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  return !out->frames.empty();
}

// The picture type the hardware reports for a picture libavcodec decoded.
uint32_t expected_type(const ref_picture& r, uint32_t codec) {
  if (codec == VDEC_CODECTYPE_H264 && r.key && r.type == AV_PICTURE_TYPE_I)
    return PICTURE_TYPE_IDR;
  switch (r.type) {
    case AV_PICTURE_TYPE_I: return PICTURE_TYPE_I;
    case AV_PICTURE_TYPE_B: return PICTURE_TYPE_B;
    default: return PICTURE_TYPE_P;
  }
}

// ---------------------------------------------------------------- output layouts, read back

// The tiled plane put back in line order, walking tiles in the order they are stored.
std::vector<uint8_t> untile_plane(const uint8_t* tiled, uint32_t stride, uint32_t lines) {
  std::vector<uint8_t> linear(size_t{stride} * lines);
  const uint8_t* src = tiled;
  for (uint32_t band = 0; band * 32 < lines; ++band) {
    uint32_t band_lines = std::min<uint32_t>(32, lines - band * 32);
    for (uint32_t tile = 0; tile * 64 < stride; ++tile)
      for (uint32_t line = 0; line < band_lines; ++line, src += 64)
        std::memcpy(&linear[size_t{band * 32 + line} * stride + tile * 64], src, 64);
  }
  return linear;
}

// The visible picture of an NV12 buffer (tiled buffers untiled first).
planar read_picture(const std::vector<uint8_t>& data, const vdec_picsize& g, uint32_t format) {
  std::vector<uint8_t> nv12 = data;
  size_t luma = size_t{g.stride} * g.scan_lines;
  if (format == VDEC_YUV_FORMAT_TILE_4x2) {
    auto y = untile_plane(data.data(), g.stride, g.scan_lines);
    auto c = untile_plane(data.data() + luma, g.stride, g.scan_lines / 2);
    std::copy(y.begin(), y.end(), nv12.begin());
    std::copy(c.begin(), c.end(), nv12.begin() + static_cast<long>(luma));
  }
  planar p;
  p.width = g.width;
  p.height = g.height;
  uint32_t cw = (g.width + 1) / 2, ch = (g.height + 1) / 2;
  for (uint32_t y = 0; y < g.height; ++y)
    p.y.insert(p.y.end(), &nv12[size_t{y} * g.stride], &nv12[size_t{y} * g.stride] + g.width);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      p.cb.push_back(nv12[luma + size_t{y} * g.stride + 2 * x]);
      p.cr.push_back(nv12[luma + size_t{y} * g.stride + 2 * x + 1]);
    }
  return p;
}

// ---------------------------------------------------------------- the emulated driver

void* tag(uintptr_t v) { return reinterpret_cast<void*>(v); }
using test::io;
using test::pmem_buf;
using test::set_u32;

// How one stream is sent.
struct run_options {
  uint32_t codec = VDEC_CODECTYPE_H264;
  uint32_t picture_order = 0;  // 0: never set
  uint32_t format = VDEC_YUV_FORMAT_NV12;
  uint32_t width = 0, height = 0;  // 0: the instance's 1280 x 720
  std::vector<int64_t> timestamps;  // per frame
  size_t restart_after = 0;  // > 0: send that many frames, flush both sides, then send them all
  bool through_errors = false;  // a hardware error does not end the run; the stream goes on
};

// A picture as the emulated driver handed it out.
struct got_picture {
  vdec_picsize geometry{};  // GET_PICRES when it came
  int64_t timestamp = 0;
  uint32_t pic_type = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> data;
};

struct run_result {
  std::vector<got_picture> pictures;  // in delivery order, the end-of-stream picture included
  int settings_changes = 0;
  int hardware_errors = 0;
  uint32_t interlace = 0;  // GET_INTERLACE_FORMAT at the end
  bool finished = false;   // the end-of-stream picture came (or a hardware error ended it)
};

class LibavBackendTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kInputs = 4, kOutputs = 4;

  void SetUp() override {
    emu::install();
    emu::reset();
    emu::config c;
    c.backend = [](uint32_t codec) { return emu::make_libav_backend(codec); };
    c.nonblocking_get_msg = true;
    emu::set_defaults(c);
  }
  void TearDown() override {
    auto v = emu::violations();
    EXPECT_TRUE(v.empty()) << v.front().what;
    emu::reset();
  }

  // Next message; false when none came. Every message comes from the instance's worker, so
  // once it has nothing left to do no other will come.
  static bool next(int fd, vdec_msginfo* m) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      int r = io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, m);
      if (r == 0) return true;
      auto d = emu::decoder_for(fd);
      if (r != emu::kNoMessageResult || !d || !d->wait_idle()) return false;
    }
    return false;
  }

  // Sends every frame (the last one with the end-of-stream flag) through an instance with four
  // input and four output buffers, reconfiguring the output side on a settings change, and
  // collects what comes out.
  run_result run(const std::vector<std::vector<uint8_t>>& frames, const run_options& o) {
    run_result res;
    int fd = sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    if (fd < 0) return res;
    EXPECT_EQ(set_u32(fd, VDEC_IOCTL_SET_CODEC, o.codec), 0);
    EXPECT_EQ(set_u32(fd, VDEC_IOCTL_SET_OUTPUT_FORMAT, o.format), 0);
    if (o.width) {
      vdec_picsize ps{o.width, o.height, o.width, o.height};
      EXPECT_EQ(io(fd, VDEC_IOCTL_SET_PICRES, &ps, nullptr), 0);
    }
    if (o.picture_order) {
      EXPECT_EQ(set_u32(fd, VDEC_IOCTL_SET_PICTURE_ORDER, o.picture_order), 0);
    }

    vdec_allocatorproperty in_req{}, out_req{};
    in_req.buffer_type = VDEC_BUFFER_TYPE_INPUT;
    EXPECT_EQ(io(fd, VDEC_IOCTL_GET_BUFFER_REQ, nullptr, &in_req), 0);
    pmem_buf in_mem, out_mem;
    EXPECT_TRUE(in_mem.open(in_req.buffer_size * kInputs));
    auto in_info = [&](uint32_t i) {
      uint32_t off = i * in_req.buffer_size;
      return vdec_bufferinfo{in_mem.base + off, in_req.buffer_size, in_mem.fd, off, in_mem.size};
    };
    auto out_info = [&](uint32_t i) {
      uint32_t off = i * out_req.buffer_size;
      return vdec_bufferinfo{out_mem.base + off, out_req.buffer_size, out_mem.fd, off,
                             out_mem.size};
    };
    auto reg = [&](uint32_t type, const vdec_bufferinfo& b, unsigned long code) {
      vdec_bufferreg_cmd c{type, b};
      EXPECT_EQ(io(fd, code, &c, nullptr), 0);
    };
    bool held[kOutputs] = {};  // output buffer i is with the driver
    auto fill = [&](uint32_t i) {
      held[i] = true;
      vdec_fillbuffer_cmd c{out_info(i), tag(0x200 + i)};
      EXPECT_EQ(io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &c, nullptr), 0);
    };
    vdec_picsize geometry{};
    // Output buffers of the current requirement, registered and given to the driver.
    auto make_outputs = [&]() {
      EXPECT_EQ(io(fd, VDEC_IOCTL_GET_PICRES, nullptr, &geometry), 0);
      out_req = vdec_allocatorproperty{};
      out_req.buffer_type = VDEC_BUFFER_TYPE_OUTPUT;
      EXPECT_EQ(io(fd, VDEC_IOCTL_GET_BUFFER_REQ, nullptr, &out_req), 0);
      EXPECT_TRUE(out_mem.open(out_req.buffer_size * kOutputs));
      for (uint32_t i = 0; i < kOutputs; ++i)
        reg(VDEC_BUFFER_TYPE_OUTPUT, out_info(i), VDEC_IOCTL_SET_BUFFER);
      for (uint32_t i = 0; i < kOutputs; ++i) fill(i);
    };

    for (uint32_t i = 0; i < kInputs; ++i)
      reg(VDEC_BUFFER_TYPE_INPUT, in_info(i), VDEC_IOCTL_SET_BUFFER);
    EXPECT_EQ(io(fd, VDEC_IOCTL_CMD_START, nullptr, nullptr), 0);
    make_outputs();

    std::vector<uint32_t> free_inputs;
    for (uint32_t i = 0; i < kInputs; ++i) free_inputs.push_back(i);
    std::vector<size_t> schedule;  // frame index of each frame sent
    for (size_t i = 0; i < o.restart_after; ++i) schedule.push_back(i);
    for (size_t i = 0; i < frames.size(); ++i) schedule.push_back(i);
    size_t sent = 0;
    int flushes_pending = 0;  // flush-done messages awaited by the restart
    bool reconfiguring = false;
    while (!res.finished) {
      while (!free_inputs.empty() && sent < schedule.size() && flushes_pending == 0) {
        uint32_t i = free_inputs.back();
        free_inputs.pop_back();
        vdec_bufferinfo b = in_info(i);
        size_t frame = schedule[sent];
        const auto& bytes = frames[frame];
        EXPECT_LE(bytes.size(), b.buffer_length);
        std::memcpy(b.buffer_address, bytes.data(), bytes.size());
        vdec_frameinfo f{};
        f.buffer_address = b.buffer_address;
        f.data_length = static_cast<uint32_t>(bytes.size());
        f.flags = sent + 1 == schedule.size() ? VDEC_FRAME_FLAG_EOS : 0;
        f.timestamp = o.timestamps.at(frame);
        f.client_data = tag(0x100 + i);
        f.pmem_fd = b.pmem_fd;
        f.pmem_offset = b.pmem_offset;
        EXPECT_EQ(io(fd, VDEC_IOCTL_DECODE_FRAME, &f, nullptr), 0);
        ++sent;
        if (o.restart_after && sent == o.restart_after) {
          EXPECT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
          flushes_pending = 2;
        }
      }
      vdec_msginfo m{};
      if (!next(fd, &m)) {
        ADD_FAILURE() << "no message after " << res.pictures.size() << " pictures";
        break;
      }
      EXPECT_EQ(m.status_code, VDEC_STATUS_OK);
      switch (m.msgcode) {
        case DRV_MSG_INPUT_DONE:
        case DRV_MSG_INPUT_RETURNED:
          free_inputs.push_back(
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m.msgdata.input_frame_clientdata) -
                                    0x100));
          break;
        case DRV_MSG_OUTPUT_DONE: {
          const vdec_output_frame& f = m.msgdata.output_frame;
          uint32_t i = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f.client_data) - 0x200);
          got_picture g;
          g.geometry = geometry;
          g.timestamp = f.timestamp;
          g.pic_type = f.pic_type;
          g.flags = f.flags;
          const uint8_t* p = out_info(i).buffer_address + f.data_offset;
          g.data.assign(p, p + f.data_length);
          res.pictures.push_back(std::move(g));
          held[i] = false;
          if (f.flags & 0x1) {
            res.finished = true;
          } else {
            fill(i);
          }
          break;
        }
        case DRV_MSG_SETTINGS_CHANGED:
          ++res.settings_changes;
          EXPECT_EQ(flushes_pending, 0) << "the restart expects no settings change";
          reconfiguring = true;
          EXPECT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_OUTPUT), 0);
          break;
        case DRV_MSG_OUTPUT_RETURNED:
          held[static_cast<uint32_t>(
              reinterpret_cast<uintptr_t>(m.msgdata.output_frame.client_data) - 0x200)] = false;
          break;
        case DRV_MSG_INPUT_FLUSH_DONE:
        case DRV_MSG_OUTPUT_FLUSH_DONE:
          if (reconfiguring) {
            reconfiguring = false;
            for (uint32_t i = 0; i < kOutputs; ++i)
              reg(VDEC_BUFFER_TYPE_OUTPUT, out_info(i), VDEC_IOCTL_FREE_BUFFER);
            out_mem.release();
            make_outputs();
          } else if (--flushes_pending == 0) {
            // The stream starts over: what came before the flush does not count.
            res.pictures.clear();
            for (uint32_t i = 0; i < kOutputs; ++i)
              if (!held[i]) fill(i);
          }
          break;
        case DRV_MSG_HARDWARE_ERROR:
          ++res.hardware_errors;
          if (!o.through_errors) res.finished = true;
          break;
        case DRV_MSG_START_DONE:
          break;
        default:
          ADD_FAILURE() << "unexpected message " << m.msgcode;
      }
    }
    // Nothing follows the end of the stream.
    auto dec = emu::decoder_for(fd);
    EXPECT_TRUE(dec && dec->wait_idle());
    vdec_msginfo m{};
    int r = io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &m);
    if (res.hardware_errors == 0 || o.through_errors) {
      EXPECT_EQ(r, emu::kNoMessageResult) << "message " << m.msgcode << " after end of stream";
    }
    EXPECT_EQ(io(fd, VDEC_IOCTL_GET_INTERLACE_FORMAT, nullptr, &res.interlace), 0);
    sys::close(fd);
    return res;
  }
};

// A stream of the test data and what it holds.
struct clip_case {
  const char* path;       // under tests/data
  uint32_t codec;         // driver codec
  uint32_t width, height; // coded size
  bool b_frames;          // libavcodec outputs it in another order than it is sent
  uint32_t interlace;     // interlace format of its pictures
};

const clip_case kClips[] = {
    {"streams/h264_bframes.264", VDEC_CODECTYPE_H264, 176, 144, true, 1},
    {"backend/h264_150x90.264", VDEC_CODECTYPE_H264, 150, 90, true, 1},
    {"streams/h264_interlaced.264", VDEC_CODECTYPE_H264, 176, 144, true, 2},
    {"streams/mpeg4_bframes.m4v", VDEC_CODECTYPE_MPEG4, 176, 144, true, 1},
    {"backend/divx_bframes.avi", VDEC_CODECTYPE_DIVX, 160, 96, true, 1},
    {"streams/h263.263", VDEC_CODECTYPE_H263, 176, 144, false, 1},
};

clip load(const clip_case& c) {
  clip k;
  EXPECT_TRUE(load_clip(kData + "/" + c.path, &k)) << c.path;
  // Every frame of these streams codes one picture.
  EXPECT_EQ(k.pictures.size(), k.frames.size()) << c.path;
  return k;
}

constexpr int64_t kFirstTs = 5000, kInterval = 40000;

// Display order: picture k is the decoder's k-th output and carries the timestamp of its own
// frame. The frames are stamped with their display rank, so the timestamps come out rising.
TEST_F(LibavBackendTest, DisplayOrderMatchesLibavcodecWithEachPicturesTimestamp) {
  for (const auto& c : kClips) {
    SCOPED_TRACE(c.path);
    clip k = load(c);
    run_options o;
    o.codec = c.codec;
    o.timestamps.assign(k.frames.size(), -1);
    for (size_t rank = 0; rank < k.pictures.size(); ++rank)
      o.timestamps.at(k.pictures[rank].frame) = kFirstTs + kInterval * static_cast<int64_t>(rank);
    run_result r = run(k.frames, o);

    EXPECT_EQ(r.hardware_errors, 0);
    EXPECT_EQ(r.settings_changes, 1) << "the stream is not 1280x720";
    EXPECT_EQ(r.interlace, c.interlace);
    ASSERT_EQ(r.pictures.size(), k.pictures.size() + 1);
    bool saw_b = false;
    for (size_t i = 0; i < k.pictures.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const got_picture& g = r.pictures[i];
      EXPECT_EQ(g.geometry.width, c.width);
      EXPECT_EQ(g.geometry.height, c.height);
      EXPECT_TRUE(read_picture(g.data, g.geometry, VDEC_YUV_FORMAT_NV12) == k.pictures[i].pic);
      EXPECT_EQ(g.timestamp, kFirstTs + kInterval * static_cast<int64_t>(i));
      EXPECT_EQ(g.pic_type, expected_type(k.pictures[i], c.codec));
      EXPECT_EQ(g.flags & 0x1, 0u);
      saw_b |= g.pic_type == PICTURE_TYPE_B;
    }
    EXPECT_EQ(r.pictures.front().pic_type,
              c.codec == VDEC_CODECTYPE_H264 ? PICTURE_TYPE_IDR : PICTURE_TYPE_I);
    EXPECT_EQ(saw_b, c.b_frames);
    const got_picture& eos = r.pictures.back();
    EXPECT_EQ(eos.flags & 0x1, 0x1u);
    EXPECT_TRUE(eos.data.empty());
  }
}

// Decoding order (the VC-1 hardware's picture order 2): picture k is the one frame k coded,
// with frame k's timestamp, although libavcodec gives them out in display order.
TEST_F(LibavBackendTest, DecodingOrderGivesPicturesInTheOrderTheirFramesCame) {
  for (const auto& c : kClips) {
    if (!c.b_frames) continue;
    SCOPED_TRACE(c.path);
    clip k = load(c);
    std::vector<const ref_picture*> by_frame(k.frames.size(), nullptr);
    bool reordered = false;
    for (size_t i = 0; i < k.pictures.size(); ++i) {
      by_frame.at(k.pictures[i].frame) = &k.pictures[i];
      reordered |= k.pictures[i].frame != i;
    }
    ASSERT_TRUE(reordered) << "the stream must show reordering";
    run_options o;
    o.codec = c.codec;
    o.picture_order = VDEC_ORDER_DECODE;
    for (size_t i = 0; i < k.frames.size(); ++i)
      o.timestamps.push_back(kFirstTs + kInterval * static_cast<int64_t>(i));
    run_result r = run(k.frames, o);

    EXPECT_EQ(r.hardware_errors, 0);
    ASSERT_EQ(r.pictures.size(), k.frames.size() + 1);
    for (size_t i = 0; i < k.frames.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      ASSERT_NE(by_frame[i], nullptr);
      const got_picture& g = r.pictures[i];
      EXPECT_TRUE(read_picture(g.data, g.geometry, VDEC_YUV_FORMAT_NV12) == by_frame[i]->pic);
      EXPECT_EQ(g.timestamp, o.timestamps[i]);
      EXPECT_EQ(g.pic_type, expected_type(*by_frame[i], c.codec));
    }
    EXPECT_EQ(r.pictures.back().flags & 0x1, 0x1u);
  }
}

// An instance set to the stream's own size decodes it without a settings change.
// The 720p core decodes nothing larger: the stream's headers get one hardware error, none of its
// pictures reaches an output buffer, the picture size stays, and the end of the stream still
// comes out.
TEST_F(LibavBackendTest, StreamBeyondTheCoreGetsAHardwareErrorAndNoPicture) {
  clip k;
  ASSERT_TRUE(load_clip(kData + "/backend/h264_1920x1080.264", &k));
  ASSERT_EQ(k.frames.size(), 3u);
  ASSERT_EQ(k.pictures.front().pic.width, 1920u);
  run_options o;
  o.timestamps = {0, 40000, 80000};
  o.through_errors = true;
  run_result r = run(k.frames, o);
  EXPECT_EQ(r.hardware_errors, 1);
  EXPECT_EQ(r.settings_changes, 0);
  ASSERT_EQ(r.pictures.size(), 1u) << "only the end of the stream";
  EXPECT_TRUE(r.pictures[0].data.empty());
  EXPECT_EQ(r.pictures[0].flags & 0x1u, 0x1u);
  EXPECT_EQ(r.pictures[0].geometry.width, 1280u);
  EXPECT_EQ(r.pictures[0].geometry.height, 720u);
}

TEST_F(LibavBackendTest, StreamOfTheConfiguredSizeSendsNoSettingsChange) {
  clip k = load(kClips[3]);
  run_options o;
  o.codec = VDEC_CODECTYPE_MPEG4;
  o.width = 176;
  o.height = 144;
  for (size_t i = 0; i < k.frames.size(); ++i) o.timestamps.push_back(static_cast<int64_t>(i));
  run_result r = run(k.frames, o);
  EXPECT_EQ(r.settings_changes, 0);
  EXPECT_EQ(r.hardware_errors, 0);
  ASSERT_EQ(r.pictures.size(), k.pictures.size() + 1);
  for (size_t i = 0; i < k.pictures.size(); ++i)
    EXPECT_TRUE(read_picture(r.pictures[i].data, r.pictures[i].geometry, VDEC_YUV_FORMAT_NV12) ==
                k.pictures[i].pic)
        << "picture " << i;
}

// A size that is no multiple of 16, in both layouts: the picture matches and the padding right
// of it and below it is black.
TEST_F(LibavBackendTest, PaddingAndTiledLayout) {
  const clip_case& c = kClips[1];
  clip k = load(c);
  for (uint32_t format : {VDEC_YUV_FORMAT_NV12, VDEC_YUV_FORMAT_TILE_4x2}) {
    SCOPED_TRACE(format);
    run_options o;
    o.codec = c.codec;
    o.format = format;
    o.timestamps.assign(k.frames.size(), 0);
    run_result r = run(k.frames, o);
    ASSERT_EQ(r.pictures.size(), k.pictures.size() + 1);
    const vdec_picsize& g = r.pictures.front().geometry;
    EXPECT_EQ(g.stride, format == VDEC_YUV_FORMAT_NV12 ? 160u : 256u);
    EXPECT_EQ(g.scan_lines, format == VDEC_YUV_FORMAT_NV12 ? 96u : 96u);
    for (size_t i = 0; i < k.pictures.size(); ++i) {
      const got_picture& p = r.pictures[i];
      ASSERT_EQ(p.data.size(), size_t{g.stride} * g.scan_lines * 3 / 2);
      EXPECT_TRUE(read_picture(p.data, p.geometry, format) == k.pictures[i].pic) << i;
    }
    // The padding, read back in line order.
    std::vector<uint8_t> nv12 = r.pictures.front().data;
    size_t luma = size_t{g.stride} * g.scan_lines;
    if (format == VDEC_YUV_FORMAT_TILE_4x2) {
      auto y = untile_plane(nv12.data(), g.stride, g.scan_lines);
      auto ch = untile_plane(nv12.data() + luma, g.stride, g.scan_lines / 2);
      std::copy(y.begin(), y.end(), nv12.begin());
      std::copy(ch.begin(), ch.end(), nv12.begin() + static_cast<long>(luma));
    }
    size_t wrong = 0;
    for (uint32_t y = 0; y < g.scan_lines; ++y)
      for (uint32_t x = 0; x < g.stride; ++x)
        if ((x >= g.width || y >= g.height) && nv12[size_t{y} * g.stride + x] != 16) ++wrong;
    for (uint32_t y = 0; y < g.scan_lines / 2; ++y)
      for (uint32_t x = 0; x < g.stride; ++x)
        if ((x >= (g.width + 1) / 2 * 2 || y >= (g.height + 1) / 2) &&
            nv12[luma + size_t{y} * g.stride + x] != 128)
          ++wrong;
    EXPECT_EQ(wrong, 0u);
  }
}

// A flush of both sides in the middle of the stream forgets what the decoder held: the stream
// sent again from its start decodes exactly as the first time, in either picture order.
TEST_F(LibavBackendTest, FlushInTheMiddleStartsTheStreamOver) {
  const clip_case& c = kClips[0];
  clip k = load(c);
  for (uint32_t order : {VDEC_ORDER_DISPLAY, VDEC_ORDER_DECODE}) {
    SCOPED_TRACE(order);
    run_options o;
    o.codec = c.codec;
    o.picture_order = order;
    o.width = c.width;
    o.height = c.height;
    o.restart_after = k.frames.size() / 2;
    for (size_t i = 0; i < k.frames.size(); ++i)
      o.timestamps.push_back(kFirstTs + kInterval * static_cast<int64_t>(i));
    run_result r = run(k.frames, o);
    EXPECT_EQ(r.hardware_errors, 0);
    ASSERT_EQ(r.pictures.size(), k.pictures.size() + 1);
    for (size_t i = 0; i < k.pictures.size(); ++i) {
      // Display order follows libavcodec's output; decoding order the frames.
      const ref_picture* want = &k.pictures[i];
      for (const auto& p : k.pictures)
        if (order == VDEC_ORDER_DECODE && p.frame == i) want = &p;
      EXPECT_TRUE(read_picture(r.pictures[i].data, r.pictures[i].geometry,
                               VDEC_YUV_FORMAT_NV12) == want->pic)
          << "picture " << i;
      EXPECT_EQ(r.pictures[i].timestamp, o.timestamps[want->frame]) << "picture " << i;
    }
  }
}

// VC-1 and WMV cannot decode a frame before their sequence header: the hardware reports an
// error and gives out no picture. A WMV sequence layer (bare, or in the 36-byte form) opens the
// decoder and yields no picture, also when it comes again.
TEST_F(LibavBackendTest, SequenceHeaderBeforeTheFirstFrame) {
  struct row {
    uint32_t codec;
    std::vector<uint8_t> frame;  // sent twice, the second time ending the stream
    bool ok;                     // taken as the sequence header
  };
  // Main profile, loop filter, fast transform and chroma motion, variable transform size,
  // overlap smoothing, two B-frames at most, the real-time flag set.
  const std::vector<uint8_t> struct_c = {0x4F, 0xF9, 0x8A, 0x21};
  std::vector<uint8_t> rcv(36, 0);
  rcv[0] = 30;    // frames
  rcv[3] = 0xC5;  // simple or main profile layer
  rcv[4] = 4;     // bytes of STRUCT_C
  std::copy(struct_c.begin(), struct_c.end(), rcv.begin() + 8);
  rcv[12] = 144;  // height, then width, little-endian
  rcv[16] = 176;
  rcv[20] = 0x0C;
  std::vector<uint8_t> noise(64);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> vc1_frame = {0, 0, 1, 0x0D};
  vc1_frame.insert(vc1_frame.end(), noise.begin(), noise.end());
  const row rows[] = {
      {VDEC_CODECTYPE_VC1, noise, false},
      {VDEC_CODECTYPE_VC1, vc1_frame, false},
      {VDEC_CODECTYPE_WMV, noise, false},
      {VDEC_CODECTYPE_WMV, struct_c, true},
      {VDEC_CODECTYPE_WMV, rcv, true},
  };
  for (const auto& rw : rows) {
    SCOPED_TRACE(std::to_string(rw.codec) + " with " + std::to_string(rw.frame.size()) + " bytes");
    run_options o;
    o.codec = rw.codec;
    o.timestamps = {0, 0};
    run_result r = run({rw.frame, rw.frame}, o);
    EXPECT_EQ(r.hardware_errors, rw.ok ? 0 : 1);
    for (const auto& p : r.pictures) EXPECT_TRUE(p.data.empty());
    if (rw.ok) {
      ASSERT_EQ(r.pictures.size(), 1u);
      EXPECT_EQ(r.pictures.back().flags & 0x1, 0x1u);
    }
  }
}

// The environment picks the backend of a process that chose none.
TEST(BackendChoice, EnvironmentVariable) {
  const char* saved = std::getenv("HARLOW_EMULATOR_BACKEND");
  std::string keep = saved ? saved : "";
  struct row {
    const char* value;  // null: unset
    bool libav;
  };
  const row rows[] = {{nullptr, true}, {"libav", true}, {"synthetic", false}};
  for (const auto& r : rows) {
    if (r.value) {
      setenv("HARLOW_EMULATOR_BACKEND", r.value, 1);
    } else {
      unsetenv("HARLOW_EMULATOR_BACKEND");
    }
    emu::backend_factory f = emu::backend_from_environment();
    EXPECT_EQ(static_cast<bool>(f), r.libav) << (r.value ? r.value : "unset");
    if (f) {
      EXPECT_NE(f(VDEC_CODECTYPE_H264), nullptr);
    }
  }
  if (saved) {
    setenv("HARLOW_EMULATOR_BACKEND", keep.c_str(), 1);
  } else {
    unsetenv("HARLOW_EMULATOR_BACKEND");
  }
}

}  // namespace
