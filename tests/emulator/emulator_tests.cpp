// Contract tests of the decoder driver and pmem emulator, reached only through the seam.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <OMX_Core.h>
#include <OMX_Other.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "driver/pmem.h"
#include "driver/vdec_driver.h"
#include "emulator/emulator.h"
#include "tests/emulator/driver_client.h"
#include "platform/syscalls.h"

namespace {

using namespace harlow;
using emu::kDefaultTimeout;

using test::io;
using test::pmem_buf;
using test::set_u32;

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::install();
    emu::reset();
  }
  void TearDown() override {
    EXPECT_TRUE(emu::violations().empty()) << first_violation();
    emu::reset();
  }
  static std::string first_violation() {
    auto v = emu::violations();
    return v.empty() ? std::string() : v.front().what;
  }
};

// A decoder instance at 64 x 32 with registered input and output buffers, messages read on the
// test thread in non-blocking mode with a deadline.
class DecoderRig : public EmulatorTest {
 protected:
  static constexpr uint32_t kInputs = 4, kOutputs = 4;
  void SetUp() override {
    EmulatorTest::SetUp();
    emu::config c = emu::defaults();
    configure(c);
    emu::set_defaults(c);
    fd = sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    dec = emu::decoder_for(fd);
    ASSERT_TRUE(dec);
    dec->set_nonblocking_get_msg(true);
    ASSERT_EQ(set_u32(fd, VDEC_IOCTL_SET_CODEC, VDEC_CODECTYPE_MPEG4), 0);
    vdec_picsize ps{64, 32, 64, 32};
    ASSERT_EQ(io(fd, VDEC_IOCTL_SET_PICRES, &ps, nullptr), 0);
    in_req = query(VDEC_BUFFER_TYPE_INPUT);
    out_req = query(VDEC_BUFFER_TYPE_OUTPUT);
    ASSERT_TRUE(in_mem.open(in_req.buffer_size * kInputs, 4096));
    ASSERT_TRUE(out_mem.open(out_req.buffer_size * kOutputs));
    for (uint32_t i = 0; i < kInputs; ++i) ASSERT_EQ(reg(0, in_info(i)), 0);
    for (uint32_t i = 0; i < kOutputs; ++i) ASSERT_EQ(reg(1, out_info(i)), 0);
  }
  void TearDown() override {
    if (fd >= 0) sys::close(fd);
    EmulatorTest::TearDown();
  }
  vdec_allocatorproperty query(uint32_t port) {
    vdec_allocatorproperty r{};
    r.buffer_type = port;
    EXPECT_EQ(io(fd, VDEC_IOCTL_GET_BUFFER_REQ, nullptr, &r), 0);
    return r;
  }
  vdec_bufferinfo in_info(uint32_t i) const {
    return in_mem.info(i * in_req.buffer_size, in_req.buffer_size);
  }
  vdec_bufferinfo out_info(uint32_t i) const {
    return out_mem.info(i * out_req.buffer_size, out_req.buffer_size);
  }
  int reg(uint32_t type, const vdec_bufferinfo& b, unsigned long code = VDEC_IOCTL_SET_BUFFER) {
    vdec_bufferreg_cmd c{type, b};
    return io(fd, code, &c, nullptr);
  }
  // Writes bytes into input buffer i and sends it as one frame.
  int decode(uint32_t i, const std::vector<uint8_t>& bytes, int64_t ts, uint32_t flags = 0) {
    vdec_bufferinfo b = in_info(i);
    if (!bytes.empty()) std::memcpy(b.buffer_address, bytes.data(), bytes.size());
    vdec_frameinfo f{};
    f.buffer_address = b.buffer_address;
    f.data_length = static_cast<uint32_t>(bytes.size());
    f.flags = flags;
    f.timestamp = ts;
    f.client_data = tag(0x100 + i);
    f.pmem_fd = b.pmem_fd;
    f.pmem_offset = b.pmem_offset;
    return io(fd, VDEC_IOCTL_DECODE_FRAME, &f, nullptr);
  }
  int fill(uint32_t i) {
    vdec_fillbuffer_cmd c{out_info(i), tag(0x200 + i)};
    return io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &c, nullptr);
  }
  static void* tag(uintptr_t v) { return reinterpret_cast<void*>(v); }
  // Next message; false when none came. Every message comes from the worker, so once it has
  // nothing left to do no other will come.
  bool next(vdec_msginfo* m) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      vdec_msginfo got{};
      int r = io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &got);
      if (r == 0) {
        *m = got;
        return true;
      }
      if (r != emu::kNoMessageResult || !dec->wait_idle()) return false;
    }
    return false;
  }
  // The codes of the next n messages.
  std::vector<uint32_t> codes(size_t n, std::vector<vdec_msginfo>* msgs = nullptr) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) {
      vdec_msginfo m{};
      if (!next(&m)) break;
      out.push_back(m.msgcode);
      if (msgs) msgs->push_back(m);
    }
    return out;
  }
  // No message is waiting once the worker has nothing left to do.
  void expect_quiet() {
    ASSERT_TRUE(dec->wait_idle());
    vdec_msginfo m{};
    EXPECT_EQ(io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &m), emu::kNoMessageResult)
        << "unexpected message " << m.msgcode;
  }

  // Settings of the rig's instance, before it is opened.
  virtual void configure(emu::config&) {}

  int fd = -1;
  std::shared_ptr<emu::decoder> dec;
  vdec_allocatorproperty in_req{}, out_req{};
  pmem_buf in_mem, out_mem;
};

// A backend whose frames say what they code: each group of three bytes is one picture of
// (byte 0 x 16) x (byte 1 x 16) pixels coded with interlace format byte 2, its bytes those of
// the synthetic backend; a frame that starts with 0xFF codes no picture and announces the size
// of its next two bytes (x 16), as a sequence header alone does.
class shape_backend final : public emu::decode_backend {
 public:
  void setup(const emu::stream_setup& s) override { format_ = s.geometry.format; }
  bool decode(const emu::frame_in& f, std::vector<emu::picture_out>& out) override {
    if (f.length >= 3 && f.data[0] == 0xFF) {
      width_ = f.data[1] * 16u;
      height_ = f.data[2] * 16u;
      return true;
    }
    for (size_t i = 0; i + 3 <= f.length; i += 3) {
      emu::picture_out p;
      p.geometry = emu::geometry_for(f.data[i] * 16u, f.data[i + 1] * 16u, format_);
      p.interlace = f.data[i + 2];
      p.timestamp = f.timestamp;
      p.pic_type = PICTURE_TYPE_I;
      p.data = emu::synthetic_picture(f.data + i, 3, p.geometry);
      width_ = p.geometry.width;
      height_ = p.geometry.height;
      out.push_back(std::move(p));
    }
    return true;
  }
  void drain(std::vector<emu::picture_out>&) override {}
  void reset() override {}
  void announced_size(uint32_t* width, uint32_t* height) const override {
    *width = width_;
    *height = height_;
  }

 private:
  uint32_t format_ = VDEC_YUV_FORMAT_NV12;
  uint32_t width_ = 0, height_ = 0;  // last size announced or coded
};

// The rig with the shape backend: frames choose the size of their pictures.
class ShapeRig : public DecoderRig {
 protected:
  void configure(emu::config& c) override {
    c.backend = [](uint32_t) { return std::make_unique<shape_backend>(); };
  }
  // One picture of w x h (multiples of 16), progressive.
  static std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
    return {uint8_t(w / 16), uint8_t(h / 16), uint8_t(VDEC_InterlaceFrameProgressive)};
  }
};

// ---------------------------------------------------------------- pmem

TEST_F(EmulatorTest, PmemAllocationTable) {
  struct row {
    uint32_t size, alignment;
    int result;
  };
  const row rows[] = {
      {8192, 4096, 0},      {4096, 8192, 0},        {100, 4096, 0},
      {0, 4096, -EINVAL},   {8192, 2048, -EINVAL},  {8192, 0, -EINVAL},
      {8192, 12288, -EINVAL}, {8192, 1u << 20, 0},
  };
  for (const auto& r : rows) {
    int fd = sys::open(PMEM_DEVICE_PATH, O_RDWR);
    ASSERT_GE(fd, 0);
    pmem_aligned_allocation a{r.size, r.alignment};
    EXPECT_EQ(sys::ioctl(fd, PMEM_IOCTL_ALIGNED_ALLOCATION, &a), r.result)
        << r.size << " @ " << r.alignment;
    EXPECT_EQ(emu::pmem_size(fd), r.result == 0 ? static_cast<long long>(r.size) : 0);
    if (r.result == 0) {  // a second allocation on one descriptor is refused
      EXPECT_EQ(sys::ioctl(fd, PMEM_IOCTL_ALIGNED_ALLOCATION, &a), -EINVAL);
    }
    sys::close(fd);
  }
  // The request code carries size 4; the allocator still reads both words.
  EXPECT_EQ((PMEM_IOCTL_ALIGNED_ALLOCATION >> 16) & 0x3FFF, 4u);
  auto log = emu::requests(PMEM_IOCTL_ALIGNED_ALLOCATION);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().pmem.alignment, 4096u);
}

TEST_F(EmulatorTest, PmemMappingsShareOneAllocationAcrossDup) {
  pmem_buf b;
  ASSERT_TRUE(b.open(8192));
  int d = sys::dup(b.fd);
  ASSERT_GE(d, 0);
  EXPECT_EQ(emu::pmem_size(d), 8192);
  void* p = sys::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, d, 0);
  ASSERT_NE(p, MAP_FAILED);
  b.base[100] = 0x5A;
  EXPECT_EQ(static_cast<uint8_t*>(p)[100], 0x5A);
  // Beyond the allocation, and before any allocation, nothing maps.
  EXPECT_EQ(sys::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, d, 0), MAP_FAILED);
  int fresh = sys::open(PMEM_DEVICE_PATH, O_RDWR);
  EXPECT_EQ(sys::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fresh, 0), MAP_FAILED);
  sys::close(fresh);
  // Closing one descriptor leaves the allocation named by the other; the mapping survives both.
  sys::close(d);
  EXPECT_EQ(emu::pmem_size(d), -1);
  EXPECT_EQ(emu::pmem_size(b.fd), 8192);
  EXPECT_EQ(static_cast<uint8_t*>(p)[100], 0x5A);
  sys::munmap(p, 8192);
}

TEST_F(EmulatorTest, OtherPathsAndDescriptorsFallThroughToLibc) {
  int fd = sys::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(emu::decoder_for(fd), nullptr);
  EXPECT_EQ(emu::pmem_size(fd), -1);
  EXPECT_LT(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  EXPECT_EQ(sys::close(fd), 0);
}

// ---------------------------------------------------------------- requests

TEST_F(DecoderRig, RequestValidationTable) {
  uint32_t v = 0;
  vdec_picsize ps{};
  vdec_framerate fr{};
  vdec_allocatorproperty ap{};
  vdec_bufferreg_cmd rc{};
  vdec_frameinfo fi{};
  struct row {
    const char* name;
    unsigned long code;
    std::function<void()> prepare;  // sets the record
    bool in_side;                   // pass it as in (else out)
    void* rec;
    int result;
    bool violation;
  };
  vdec_bufferinfo bad = in_info(0);
  const row rows[] = {
      {"codec ok", VDEC_IOCTL_SET_CODEC, [&] { v = VDEC_CODECTYPE_H264; }, true, &v, 0, false},
      {"codec 4", VDEC_IOCTL_SET_CODEC, [&] { v = 4; }, true, &v, -EINVAL, false},
      {"codec as out", VDEC_IOCTL_SET_CODEC, [&] { v = 1; }, false, &v, -EINVAL, true},
      {"format tiled", VDEC_IOCTL_SET_OUTPUT_FORMAT, [&] { v = 2; }, true, &v, 0, false},
      {"format 3", VDEC_IOCTL_SET_OUTPUT_FORMAT, [&] { v = 3; }, true, &v, -EINVAL, false},
      {"format nv12", VDEC_IOCTL_SET_OUTPUT_FORMAT, [&] { v = 1; }, true, &v, 0, false},
      {"picres 0", VDEC_IOCTL_SET_PICRES, [&] { ps = {0, 32, 0, 32}; }, true, &ps, -EINVAL, false},
      {"picres huge", VDEC_IOCTL_SET_PICRES, [&] { ps = {8192, 32, 8192, 32}; }, true, &ps,
       -EINVAL, false},
      {"picres ok", VDEC_IOCTL_SET_PICRES, [&] { ps = {64, 32, 64, 32}; }, true, &ps, 0, false},
      {"getpicres as in", VDEC_IOCTL_GET_PICRES, [] {}, true, &ps, -EINVAL, true},
      {"extradata mb", VDEC_IOCTL_SET_EXTRADATA, [&] { v = 8; }, true, &v, 0, false},
      {"extradata 1", VDEC_IOCTL_SET_EXTRADATA, [&] { v = 1; }, true, &v, -EINVAL, false},
      {"extradata off", VDEC_IOCTL_SET_EXTRADATA, [&] { v = 0; }, true, &v, 0, false},
      {"order 2", VDEC_IOCTL_SET_PICTURE_ORDER, [&] { v = 2; }, true, &v, 0, false},
      {"order 0", VDEC_IOCTL_SET_PICTURE_ORDER, [&] { v = 0; }, true, &v, -EINVAL, false},
      {"rate ok", VDEC_IOCTL_SET_FRAME_RATE, [&] { fr = {1, 30}; }, true, &fr, 0, false},
      {"rate 0", VDEC_IOCTL_SET_FRAME_RATE, [&] { fr = {0, 30}; }, true, &fr, -EINVAL, false},
      {"flush 3", VDEC_IOCTL_CMD_FLUSH, [&] { v = 3; }, true, &v, -EINVAL, false},
      {"req port 2", VDEC_IOCTL_GET_BUFFER_REQ, [&] { ap = {}; ap.buffer_type = 2; }, false, &ap,
       -EINVAL, false},
      {"reg unknown fd", VDEC_IOCTL_SET_BUFFER,
       [&] { rc = {0, bad}; rc.buffer.pmem_fd = 9999; }, true, &rc, -EINVAL, true},
      {"reg past end", VDEC_IOCTL_SET_BUFFER,
       [&] { rc = {0, bad}; rc.buffer.pmem_offset = in_mem.size - 16; }, true, &rc, -EINVAL,
       true},
      {"reg twice", VDEC_IOCTL_SET_BUFFER, [&] { rc = {0, bad}; }, true, &rc, -EEXIST, true},
      {"free unknown", VDEC_IOCTL_FREE_BUFFER,
       [&] { rc = {1, bad}; }, true, &rc, -EINVAL, true},
      {"decode unregistered", VDEC_IOCTL_DECODE_FRAME,
       [&] { fi = {}; fi.pmem_fd = out_mem.fd; fi.data_length = 1; }, true, &fi, -EINVAL, true},
      {"decode past end", VDEC_IOCTL_DECODE_FRAME,
       [&] {
         fi = {};
         fi.pmem_fd = in_mem.fd;
         fi.data_offset = 16;
         fi.data_length = in_req.buffer_size - 15;
       },
       true, &fi, -EINVAL, true},
      {"decode offset wraps", VDEC_IOCTL_DECODE_FRAME,
       [&] {
         fi = {};
         fi.pmem_fd = in_mem.fd;
         fi.data_offset = 0xFFFFFFF0u;
         fi.data_length = 0x20;
       },
       true, &fi, -EINVAL, true},
      {"decode bad flags", VDEC_IOCTL_DECODE_FRAME,
       [&] { fi = {}; fi.pmem_fd = in_mem.fd; fi.flags = 2; }, true, &fi, -EINVAL, false},
  };
  for (const auto& r : rows) {
    emu::clear_violations();
    r.prepare();
    int got = r.in_side ? io(fd, r.code, r.rec, nullptr) : io(fd, r.code, nullptr, r.rec);
    EXPECT_EQ(got, r.result) << r.name;
    EXPECT_EQ(!emu::violations().empty(), r.violation) << r.name;
  }
  // Argument shapes: none, both sides.
  emu::clear_violations();
  EXPECT_EQ(sys::ioctl(fd, VDEC_IOCTL_SET_CODEC, nullptr), -EFAULT);
  vdec_ioctl_args both{&v, &v};
  EXPECT_EQ(sys::ioctl(fd, VDEC_IOCTL_SET_CODEC, &both), -EINVAL);
  EXPECT_EQ(sys::ioctl(fd, 0x4008767Fu, &both), -ENOTTY);
  EXPECT_EQ(emu::violations().size(), 3u);
  emu::clear_violations();
  // The log carries the decoded argument and the caller.
  auto codecs = emu::requests(VDEC_IOCTL_SET_CODEC);
  ASSERT_GE(codecs.size(), 2u);
  EXPECT_EQ(codecs[1].value, VDEC_CODECTYPE_H264);
  EXPECT_EQ(codecs[1].fd, fd);
  EXPECT_EQ(codecs[1].thread, std::this_thread::get_id());
  EXPECT_EQ(dec->codec(), VDEC_CODECTYPE_H264);
  EXPECT_EQ(dec->picture_order(), 2u);
}

TEST_F(DecoderRig, OutputRequirementFollowsPictureFormatAndExtradataInputNeither) {
  struct row {
    uint32_t width, height, format, extradata;
    uint32_t out_size, in_size;
  };
  // NV12 1280x720: 1280*720*1.5 = 1382400, raised to 8192 -> 1384448. Input: half of that
  // largest picture, 691200, raised to 2048 -> 692224, at every size and format.
  const row rows[] = {
      {64, 32, 1, 0, 8192, 692224},
      {1280, 720, 1, 0, 1384448, 692224},
      {1280, 720, 2, 0, 1417216, 692224},  // tiled: 1280 x 736 lines
      {720, 1280, 1, 8, 1384448, 692224},  // map of 3600 bits and end record still fit
      {320, 240, 1, 8, 122880, 692224},    // 115200 + 95 bytes of map room, to 8192
  };
  for (const auto& r : rows) {
    vdec_picsize ps{r.width, r.height, r.width, r.height};
    ASSERT_EQ(io(fd, VDEC_IOCTL_SET_PICRES, &ps, nullptr), 0);
    ASSERT_EQ(set_u32(fd, VDEC_IOCTL_SET_OUTPUT_FORMAT, r.format), 0);
    ASSERT_EQ(set_u32(fd, VDEC_IOCTL_SET_EXTRADATA, r.extradata), 0);
    auto out = query(1), in = query(0);
    EXPECT_EQ(out.buffer_size, r.out_size) << r.width;
    EXPECT_EQ(in.buffer_size, r.in_size) << r.width;
    EXPECT_EQ(out.alignment, 8192u);
    EXPECT_EQ(in.alignment, 2048u);
    EXPECT_EQ(out.buffer_type, 1u);
    EXPECT_LE(out.actual_count, 32u);
  }
  // SET_BUFFER_REQ: count within [min, 32], size at least the requirement and aligned.
  auto base = query(1);
  struct set_row {
    uint32_t count, size;
    int result;
  };
  const set_row sets[] = {
      {base.min_count, base.buffer_size, 0},
      {32, base.buffer_size + 8192, 0},
      {33, base.buffer_size, -EINVAL},
      {base.min_count - 1, base.buffer_size, -EINVAL},
      {base.min_count, base.buffer_size - 8192, -EINVAL},
      {base.min_count, base.buffer_size + 4, -EINVAL},
  };
  for (const auto& s : sets) {
    auto r = base;
    r.actual_count = s.count;
    r.buffer_size = s.size;
    EXPECT_EQ(io(fd, VDEC_IOCTL_SET_BUFFER_REQ, &r, nullptr), s.result) << s.count << " " << s.size;
  }
  // The accepted grown size and count are never echoed back by GET.
  EXPECT_EQ(dec->accepted(1).actual_count, 32u);
  auto again = query(1);
  EXPECT_EQ(again.buffer_size, base.buffer_size);
  EXPECT_EQ(again.actual_count, base.actual_count);
  // Configured requirements reach new instances.
  emu::config c;
  c.output.alignment = 4096;
  c.output.actual_count = 5;
  c.input.size = 10000;
  emu::set_defaults(c);
  int other = sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
  vdec_allocatorproperty r{};
  r.buffer_type = 1;
  ASSERT_EQ(io(other, VDEC_IOCTL_GET_BUFFER_REQ, nullptr, &r), 0);
  EXPECT_EQ(r.alignment, 4096u);
  EXPECT_EQ(r.actual_count, 5u);
  r = {};
  ASSERT_EQ(io(other, VDEC_IOCTL_GET_BUFFER_REQ, nullptr, &r), 0);
  EXPECT_EQ(r.buffer_size, 10240u);  // 10000 raised to 2048
  sys::close(other);
  // A configured alignment of 0 asks for none: any size of at least the requirement is taken.
  c = emu::config{};
  c.output.alignment = 0;
  emu::set_defaults(c);
  other = sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
  ASSERT_GE(other, 0);
  r = {};
  r.buffer_type = 1;
  ASSERT_EQ(io(other, VDEC_IOCTL_GET_BUFFER_REQ, nullptr, &r), 0);
  EXPECT_EQ(r.alignment, 0u);
  r.buffer_size += 1;
  EXPECT_EQ(io(other, VDEC_IOCTL_SET_BUFFER_REQ, &r, nullptr), 0);
  sys::close(other);
}

// ---------------------------------------------------------------- messages

TEST_F(DecoderRig, DecodeAndFillComeBackOnceInOrderWithThePicture) {
  std::vector<uint8_t> a(300, 0x11), b(200, 0x22);
  ASSERT_EQ(decode(0, a, 1000), 0);
  ASSERT_EQ(fill(0), 0);
  ASSERT_EQ(fill(1), 0);
  expect_quiet();  // nothing happens before start
  EXPECT_EQ(dec->held(0), 1u);
  EXPECT_EQ(dec->held(1), 2u);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(decode(1, b, 2000), 0);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(5, &m), (std::vector<uint32_t>{7, 1, 2, 1, 2}));
  EXPECT_EQ(m[1].msgdata.input_frame_clientdata, tag(0x100));
  EXPECT_EQ(m[3].msgdata.input_frame_clientdata, tag(0x101));
  const vdec_output_frame& p0 = m[2].msgdata.output_frame;
  const vdec_output_frame& p1 = m[4].msgdata.output_frame;
  EXPECT_EQ(p0.client_data, tag(0x200));
  EXPECT_EQ(p1.client_data, tag(0x201));
  EXPECT_EQ(p0.timestamp, 1000);
  EXPECT_EQ(p1.timestamp, 2000);
  EXPECT_EQ(p0.pic_type, uint32_t{PICTURE_TYPE_I});
  EXPECT_EQ(p1.pic_type, uint32_t{PICTURE_TYPE_P});
  EXPECT_EQ(m[2].status_code, VDEC_STATUS_OK);
  auto g = dec->geometry();
  EXPECT_EQ(g.stride, 64u);
  EXPECT_EQ(g.scan_lines, 32u);
  ASSERT_EQ(p0.data_length, 64u * 32 * 3 / 2);
  auto want = emu::synthetic_picture(a.data(), a.size(), g);
  EXPECT_EQ(0, std::memcmp(out_info(0).buffer_address + p0.data_offset, want.data(), want.size()));
  expect_quiet();
  EXPECT_EQ(dec->held(0), 0u);
  EXPECT_EQ(dec->held(1), 0u);
}

TEST_F(DecoderRig, EndOfStreamYieldsAnEmptyPictureAfterTheLastOne) {
  dec->set_picture_types({PICTURE_TYPE_IDR, PICTURE_TYPE_B});
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(fill(i), 0);
  ASSERT_EQ(decode(0, std::vector<uint8_t>(10, 1), 5), 0);
  ASSERT_EQ(decode(1, std::vector<uint8_t>(10, 2), 6, VDEC_FRAME_FLAG_EOS), 0);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(6, &m), (std::vector<uint32_t>{7, 1, 2, 1, 2, 2}));
  EXPECT_EQ(m[2].msgdata.output_frame.pic_type, uint32_t{PICTURE_TYPE_IDR});
  EXPECT_EQ(m[4].msgdata.output_frame.pic_type, uint32_t{PICTURE_TYPE_B});
  EXPECT_EQ(m[4].msgdata.output_frame.flags & 1u, 0u);
  EXPECT_EQ(m[5].msgdata.output_frame.flags & 1u, 1u);
  EXPECT_EQ(m[5].msgdata.output_frame.data_length, 0u);
  EXPECT_EQ(m[5].msgdata.output_frame.timestamp, 6);
}

TEST_F(DecoderRig, FlushReturnsHeldBuffersBeforeItsDoneCode) {
  struct row {
    uint32_t dir;
    std::vector<uint32_t> want;
  };
  const row rows[] = {
      {VDEC_FLUSH_TYPE_INPUT, {3, 3, 5}},
      {VDEC_FLUSH_TYPE_OUTPUT, {4, 4, 6}},
      {VDEC_FLUSH_TYPE_ALL, {3, 3, 4, 4, 5, 6}},
  };
  for (const auto& r : rows) {
    // Not started: everything given stays held until the flush.
    ASSERT_EQ(decode(0, {1, 2, 3}, 1), 0);
    ASSERT_EQ(decode(1, {4, 5, 6}, 2), 0);
    ASSERT_EQ(fill(0), 0);
    ASSERT_EQ(fill(1), 0);
    ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, r.dir), 0);
    std::vector<vdec_msginfo> m;
    EXPECT_EQ(codes(r.want.size(), &m), r.want) << r.dir;
    for (const auto& x : m) {
      if (x.msgcode == 4) {
        EXPECT_EQ(x.msgdata.output_frame.data_length, 0u);
      }
    }
    expect_quiet();
    // Return what the flush left, for the next row.
    if (r.dir != VDEC_FLUSH_TYPE_ALL) {
      ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
      codes(r.dir == 0 ? 4 : 4);
      expect_quiet();
    }
    EXPECT_EQ(dec->held(0) + dec->held(1), 0u);
  }
}

TEST_F(DecoderRig, StopPauseResumeAnswerAndPausedProducesNothing) {
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_PAUSE, nullptr), 0);
  ASSERT_EQ(codes(2), (std::vector<uint32_t>{7, 9}));
  ASSERT_EQ(decode(0, {9, 9}, 7), 0);
  ASSERT_EQ(fill(0), 0);
  expect_quiet();
  EXPECT_EQ(dec->frames_decoded(), 0u);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_RESUME, nullptr), 0);
  ASSERT_EQ(codes(3), (std::vector<uint32_t>{10, 1, 2}));
  // Stop returns whatever is held, then answers; requests are carried out in their order, so
  // the frame given after the pause is never decoded.
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_PAUSE, nullptr), 0);
  ASSERT_EQ(decode(1, {1}, 8), 0);
  ASSERT_EQ(fill(1), 0);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_STOP, nullptr), 0);
  EXPECT_EQ(codes(4), (std::vector<uint32_t>{9, 3, 4, 8}));
  expect_quiet();
  EXPECT_FALSE(dec->started());
}

TEST_F(DecoderRig, GetNextMsgBlocksUntilAMessageAndStopReleasesForGood) {
  dec->set_nonblocking_get_msg(false);
  auto reader = std::async(std::launch::async, [&] {
    std::vector<int> results;
    for (;;) {
      vdec_msginfo m{};
      int r = io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &m);
      results.push_back(r == 0 ? static_cast<int>(m.msgcode) : r);
      if (r < 0 && r != VDEC_ERESTARTSYS && r != -EINTR) return results;
    }
  });
  ASSERT_TRUE(dec->wait_get_msg_blocked());
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_TRUE(dec->wait_delivered(1));
  ASSERT_TRUE(dec->wait_get_msg_blocked());
  EXPECT_EQ(dec->interrupt_waiters(VDEC_ERESTARTSYS), 1u);
  ASSERT_TRUE(emu::wait_requests(VDEC_IOCTL_GET_NEXT_MSG, 2));
  ASSERT_TRUE(dec->wait_get_msg_blocked());
  EXPECT_EQ(dec->interrupt_waiters(-EINTR), 1u);
  ASSERT_TRUE(emu::wait_requests(VDEC_IOCTL_GET_NEXT_MSG, 3));
  ASSERT_TRUE(dec->wait_get_msg_blocked());
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_STOP_NEXT_MSG, nullptr), 0);
  ASSERT_EQ(reader.wait_for(kDefaultTimeout), std::future_status::ready);
  EXPECT_EQ(reader.get(), (std::vector<int>{7, VDEC_ERESTARTSYS, -EINTR, emu::kStoppedResult}));
  // For good, even with messages waiting.
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_PAUSE, nullptr), 0);
  ASSERT_TRUE(dec->wait_produced(2));
  vdec_msginfo m{};
  EXPECT_EQ(io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &m), emu::kStoppedResult);
  EXPECT_NE(emu::kStoppedResult, VDEC_ERESTARTSYS);
}

TEST_F(DecoderRig, SettingsChangeStallsOutputUntilFlushAndNewBuffers) {
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{7}));
  dec->change_settings(128, 64, VDEC_InterlaceInterleaveFrameTopFieldFirst);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{13}));
  vdec_picsize ps{};
  ASSERT_EQ(io(fd, VDEC_IOCTL_GET_PICRES, nullptr, &ps), 0);
  EXPECT_EQ(ps.width, 128u);
  EXPECT_EQ(ps.scan_lines, 64u);
  uint32_t il = 0;
  ASSERT_EQ(io(fd, VDEC_IOCTL_GET_INTERLACE_FORMAT, nullptr, &il), 0);
  EXPECT_EQ(il, 2u);
  auto bigger = query(1);
  EXPECT_EQ(bigger.buffer_size, 16384u);  // 128*64*1.5 raised to 8192
  // Stalled: frames and buffers wait.
  ASSERT_EQ(decode(0, {1, 2}, 10), 0);
  ASSERT_EQ(fill(0), 0);
  expect_quiet();
  EXPECT_TRUE(dec->stalled());
  // The client flushes output, frees the old buffers and registers bigger ones.
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_OUTPUT), 0);
  ASSERT_EQ(codes(2), (std::vector<uint32_t>{4, 6}));
  for (uint32_t i = 0; i < kOutputs; ++i) ASSERT_EQ(reg(1, out_info(i), VDEC_IOCTL_FREE_BUFFER), 0);
  EXPECT_TRUE(dec->stalled());
  pmem_buf big;
  ASSERT_TRUE(big.open(bigger.buffer_size));
  vdec_bufferreg_cmd c{1, big.info(0, bigger.buffer_size)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_SET_BUFFER, &c, nullptr), 0);
  EXPECT_FALSE(dec->stalled());
  vdec_fillbuffer_cmd f{big.info(0, bigger.buffer_size), tag(0x300)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &f, nullptr), 0);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(2, &m), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(m[1].msgdata.output_frame.data_length, 128u * 64 * 3 / 2);
  EXPECT_EQ(m[1].msgdata.output_frame.client_data, tag(0x300));
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
  codes(2);
  ASSERT_EQ(io(fd, VDEC_IOCTL_FREE_BUFFER, &c, nullptr), 0);
}

// A new picture shape is found as the frame that codes it is decoded, whether or not an output
// buffer waits: the settings change comes at once, and output (and decoding) stall until the
// output side was flushed and new buffers registered.
struct shape_case {
  const char* name;
  uint32_t queued;                 // output buffers given before the frame
  std::vector<uint8_t> frame;      // shape_backend frame
  uint32_t width, height, interlace;  // what the driver reports after it
};

void PrintTo(const shape_case& c, std::ostream* os) { *os << c.name; }

class ShapeChange : public ShapeRig, public ::testing::WithParamInterface<shape_case> {};

TEST_P(ShapeChange, FoundWhenTheFrameIsDecoded) {
  const shape_case& c = GetParam();
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_START_DONE}));
  for (uint32_t i = 0; i < c.queued; ++i) ASSERT_EQ(fill(i), 0);
  ASSERT_EQ(decode(0, c.frame, 1000), 0);
  ASSERT_EQ(decode(1, c.frame, 2000), 0);
  std::vector<uint32_t> got = codes(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{DRV_MSG_INPUT_DONE, DRV_MSG_SETTINGS_CHANGED}));
  expect_quiet();
  EXPECT_TRUE(dec->stalled());
  EXPECT_EQ(dec->frames_decoded(), 1u) << "the second frame waits for the reconfiguration";
  vdec_picsize ps{};
  ASSERT_EQ(io(fd, VDEC_IOCTL_GET_PICRES, nullptr, &ps), 0);
  EXPECT_EQ(ps.width, c.width);
  EXPECT_EQ(ps.height, c.height);
  uint32_t il = 0;
  ASSERT_EQ(io(fd, VDEC_IOCTL_GET_INTERLACE_FORMAT, nullptr, &il), 0);
  EXPECT_EQ(il, c.interlace);

  // The client's reconfiguration: output flushed, old buffers freed, new ones registered.
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_OUTPUT), 0);
  std::vector<uint32_t> flushed(c.queued, DRV_MSG_OUTPUT_RETURNED);
  flushed.push_back(DRV_MSG_OUTPUT_FLUSH_DONE);
  ASSERT_EQ(codes(flushed.size()), flushed);
  for (uint32_t i = 0; i < kOutputs; ++i)
    ASSERT_EQ(reg(1, out_info(i), VDEC_IOCTL_FREE_BUFFER), 0);
  const vdec_allocatorproperty bigger = query(1);
  pmem_buf big;
  ASSERT_TRUE(big.open(bigger.buffer_size * 2));
  for (uint32_t i = 0; i < 2; ++i) {
    vdec_bufferreg_cmd r{1, big.info(i * bigger.buffer_size, bigger.buffer_size)};
    ASSERT_EQ(io(fd, VDEC_IOCTL_SET_BUFFER, &r, nullptr), 0);
    vdec_fillbuffer_cmd f{r.buffer, tag(0x300 + i)};
    ASSERT_EQ(io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &f, nullptr), 0);
  }
  EXPECT_FALSE(dec->stalled());
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(3, &m), (std::vector<uint32_t>{DRV_MSG_OUTPUT_DONE, DRV_MSG_INPUT_DONE,
                                                 DRV_MSG_OUTPUT_DONE}));
  const uint32_t bytes = ((c.width + 15) / 16 * 16) * ((c.height + 15) / 16 * 16) * 3 / 2;
  EXPECT_EQ(m[0].msgdata.output_frame.timestamp, 1000);
  EXPECT_EQ(m[0].msgdata.output_frame.data_length, bytes);
  EXPECT_EQ(m[2].msgdata.output_frame.timestamp, 2000);
  expect_quiet();
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
  codes(2);
  for (uint32_t i = 0; i < 2; ++i) {
    vdec_bufferreg_cmd r{1, big.info(i * bigger.buffer_size, bigger.buffer_size)};
    ASSERT_EQ(io(fd, VDEC_IOCTL_FREE_BUFFER, &r, nullptr), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeChange,
    ::testing::Values(
        shape_case{"bigger_no_output_buffer", 0, {128 / 16, 64 / 16, 1}, 128, 64, 1},
        shape_case{"bigger_two_output_buffers", 2, {128 / 16, 64 / 16, 1}, 128, 64, 1},
        shape_case{"interlaced_no_output_buffer", 0, {64 / 16, 32 / 16, 2}, 64, 32, 2}),
    [](const ::testing::TestParamInfo<shape_case>& i) { return std::string(i.param.name); });

// A client that keeps its output port disabled until it hears the geometry holds no output
// buffer with the driver: registering buffers of the new size is all the stall waits for.
TEST_F(ShapeRig, WithNoOutputBufferHeldNewBuffersAloneEndTheStall) {
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_START_DONE}));
  for (uint32_t i = 0; i < kOutputs; ++i)
    ASSERT_EQ(reg(1, out_info(i), VDEC_IOCTL_FREE_BUFFER), 0);
  ASSERT_EQ(decode(0, picture(128, 64), 5), 0);
  std::vector<uint32_t> got = codes(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{DRV_MSG_INPUT_DONE, DRV_MSG_SETTINGS_CHANGED}));
  EXPECT_TRUE(dec->stalled());
  const vdec_allocatorproperty need = query(1);
  pmem_buf big;
  ASSERT_TRUE(big.open(need.buffer_size));
  vdec_bufferreg_cmd r{1, big.info(0, need.buffer_size)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_SET_BUFFER, &r, nullptr), 0);
  EXPECT_FALSE(dec->stalled());
  vdec_fillbuffer_cmd f{r.buffer, tag(0x300)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &f, nullptr), 0);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(1, &m), (std::vector<uint32_t>{DRV_MSG_OUTPUT_DONE}));
  EXPECT_EQ(m[0].msgdata.output_frame.timestamp, 5);
  EXPECT_EQ(m[0].msgdata.output_frame.data_length, 128u * 64 * 3 / 2);
  ASSERT_EQ(io(fd, VDEC_IOCTL_FREE_BUFFER, &r, nullptr), 0);
}

// A picture decoded before the new shape, from the same frame, still goes into a buffer of its
// own shape; the new one waits.
TEST_F(ShapeRig, PictureOfTheEarlierShapeStillGoesOut) {
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_START_DONE}));
  ASSERT_EQ(fill(0), 0);
  std::vector<uint8_t> frame = picture(64, 32);
  const std::vector<uint8_t> later = picture(128, 64);
  frame.insert(frame.end(), later.begin(), later.end());
  ASSERT_EQ(decode(0, frame, 7), 0);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(3, &m), (std::vector<uint32_t>{DRV_MSG_SETTINGS_CHANGED, DRV_MSG_INPUT_DONE,
                                                 DRV_MSG_OUTPUT_DONE}));
  EXPECT_EQ(m[2].msgdata.output_frame.data_length, 64u * 32 * 3 / 2);
  EXPECT_EQ(m[2].msgdata.output_frame.client_data, tag(0x200));
  ASSERT_EQ(fill(1), 0);
  expect_quiet();
  EXPECT_TRUE(dec->stalled());
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
  codes(3);
}

// The 720p core's limits: a picture of more macroblocks than 1280 x 720, or with a side longer
// than 1280, is beyond it.
TEST_F(DecoderRig, SetPicresRefusesPicturesBeyondThe720pCore) {
  struct row {
    uint32_t width, height;
    int result;
  };
  const row rows[] = {
      {1280, 720, 0},         {720, 1280, 0},        {960, 960, 0},  // 3600 macroblocks
      {1272, 712, 0},         {16, 1280, 0},         {1280, 16, 0},
      {1280, 721, -EINVAL},   {1281, 16, -EINVAL},   {16, 1281, -EINVAL},
      {1280, 736, -EINVAL},   {976, 960, -EINVAL},   {1920, 1080, -EINVAL},
      {4096, 4096, -EINVAL},  {0xFFFFFFF0u, 16, -EINVAL},
  };
  for (const auto& r : rows) {
    vdec_picsize ps{r.width, r.height, r.width, r.height};
    EXPECT_EQ(io(fd, VDEC_IOCTL_SET_PICRES, &ps, nullptr), r.result) << r.width << "x" << r.height;
    vdec_picsize now{};
    ASSERT_EQ(io(fd, VDEC_IOCTL_GET_PICRES, nullptr, &now), 0);
    if (r.result == 0) {
      EXPECT_EQ(now.width, r.width);
      EXPECT_EQ(now.height, r.height);
    } else {
      EXPECT_FALSE(now.width == r.width && now.height == r.height) << "a refused size is kept";
    }
  }
}

// A stream whose headers announce a picture beyond the core: one hardware error, no settings
// change, no picture in any output buffer, and the end of the stream still comes out empty.
TEST_F(ShapeRig, StreamBeyondTheCoreGetsOneHardwareErrorAndNoPicture) {
  struct row {
    const char* name;
    std::vector<std::vector<uint8_t>> frames;
  };
  const row rows[] = {
      {"announced then coded", {{0xFF, 1920 / 16, 1088 / 16}, picture(1920, 1088)}},
      {"coded at once", {picture(1920, 1088), picture(1920, 1088)}},
      {"side too long", {picture(1296, 16), picture(1296, 16)}},
      {"too many macroblocks", {picture(1280, 736), picture(1280, 736)}},
  };
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_START_DONE}));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(fill(0), 0);
    ASSERT_EQ(fill(1), 0);
    for (uint32_t i = 0; i < r.frames.size(); ++i) ASSERT_EQ(decode(i, r.frames[i], i), 0);
    std::vector<uint32_t> got = codes(r.frames.size() + 1);
    std::sort(got.begin(), got.end());
    std::vector<uint32_t> want(r.frames.size(), DRV_MSG_INPUT_DONE);
    want.push_back(DRV_MSG_HARDWARE_ERROR);
    EXPECT_EQ(got, want);
    expect_quiet();
    EXPECT_FALSE(dec->stalled());
    EXPECT_EQ(dec->geometry().width, 64u);
    // The end of the stream: an empty picture with the flag, nothing of the stream before it.
    ASSERT_EQ(decode(3, {}, 99, VDEC_FRAME_FLAG_EOS), 0);
    std::vector<vdec_msginfo> m;
    ASSERT_EQ(codes(2, &m), (std::vector<uint32_t>{DRV_MSG_INPUT_DONE, DRV_MSG_OUTPUT_DONE}));
    EXPECT_EQ(m[1].msgdata.output_frame.data_length, 0u);
    EXPECT_EQ(m[1].msgdata.output_frame.flags & 1u, 1u);
    // A seek starts the stream over.
    ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
    EXPECT_EQ(codes(3), (std::vector<uint32_t>{DRV_MSG_OUTPUT_RETURNED, DRV_MSG_INPUT_FLUSH_DONE,
                                               DRV_MSG_OUTPUT_FLUSH_DONE}));
    expect_quiet();
  }
}

// The client's seek: pause, the two flushes (separate, in either order, or one for both),
// resume. No picture decoded from input given before them comes out afterwards.
TEST_F(DecoderRig, NoPictureFromBeforeASeekComesOutAfterIt) {
  struct row {
    const char* name;
    std::vector<uint32_t> flushes;  // directions, in order
    std::vector<uint32_t> done;     // their done codes
  };
  const row rows[] = {
      {"input then output", {VDEC_FLUSH_TYPE_INPUT, VDEC_FLUSH_TYPE_OUTPUT},
       {DRV_MSG_INPUT_FLUSH_DONE, DRV_MSG_OUTPUT_FLUSH_DONE}},
      {"output then input", {VDEC_FLUSH_TYPE_OUTPUT, VDEC_FLUSH_TYPE_INPUT},
       {DRV_MSG_OUTPUT_FLUSH_DONE, DRV_MSG_INPUT_FLUSH_DONE}},
      {"both at once", {VDEC_FLUSH_TYPE_ALL}, {DRV_MSG_INPUT_FLUSH_DONE, DRV_MSG_OUTPUT_FLUSH_DONE}},
  };
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_START_DONE}));
  int64_t ts = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Decoded, and waiting for an output buffer when the seek comes.
    ASSERT_EQ(decode(0, {1, 2, 3}, ++ts), 0);
    ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_INPUT_DONE}));
    expect_quiet();
    ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_PAUSE, nullptr), 0);
    ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_PAUSE_DONE}));
    for (uint32_t dir : r.flushes) ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, dir), 0);
    EXPECT_EQ(codes(r.done.size()), r.done);
    ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_RESUME, nullptr), 0);
    ASSERT_EQ(codes(1), (std::vector<uint32_t>{DRV_MSG_RESUME_DONE}));
    // After the seek: the first picture out is the first frame given after it.
    const std::vector<uint8_t> after = {4, 5, 6};
    ASSERT_EQ(fill(0), 0);
    ASSERT_EQ(decode(1, after, ++ts), 0);
    std::vector<vdec_msginfo> m;
    ASSERT_EQ(codes(2, &m), (std::vector<uint32_t>{DRV_MSG_INPUT_DONE, DRV_MSG_OUTPUT_DONE}));
    EXPECT_EQ(m[1].msgdata.output_frame.timestamp, ts);
    auto want = emu::synthetic_picture(after.data(), after.size(), dec->geometry());
    EXPECT_EQ(0, std::memcmp(out_info(0).buffer_address, want.data(), want.size()));
    expect_quiet();
  }
}

TEST_F(DecoderRig, MacroblockMapFollowsThePictureWhenAskedFor) {
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_SET_EXTRADATA, DRIVER_EXTRADATA_MB_MAP), 0);
  // Buffers registered before the request are too small for picture and map: register anew.
  auto req = query(1);
  pmem_buf big;
  ASSERT_TRUE(big.open(req.buffer_size));
  vdec_bufferreg_cmd c{1, big.info(0, req.buffer_size)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_SET_BUFFER, &c, nullptr), 0);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  vdec_fillbuffer_cmd f{c.buffer, tag(1)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &f, nullptr), 0);
  ASSERT_EQ(decode(0, {7}, 1), 0);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(3, &m), (std::vector<uint32_t>{7, 1, 2}));
  const auto& o = m[2].msgdata.output_frame;
  EXPECT_EQ(o.flags & 0x40u, 0x40u);
  // Records in the OpenMAX OMX_OTHER_EXTRADATATYPE layout of the build's headers.
  const auto field = [](const uint8_t* rec, size_t at, size_t width) {
    uint64_t v = 0;
    std::memcpy(&v, rec + at, width);
    return v;
  };
  const uint8_t* map = big.base + ((o.data_length + 3) & ~3u);
  EXPECT_EQ(field(map, offsetof(OMX_OTHER_EXTRADATATYPE, eType), 4), DRIVER_EXTRADATA_MB_MAP);
  EXPECT_EQ(field(map, offsetof(OMX_OTHER_EXTRADATATYPE, nDataSize), sizeof(OMX_U32)),
            (4u * 2 + 7) / 8);  // 4 x 2 macroblocks
  // Header, one byte of map raised to 4, no reserved bytes beyond the header's own.
  const uint64_t map_size = field(map, offsetof(OMX_OTHER_EXTRADATATYPE, nSize), sizeof(OMX_U32));
  EXPECT_EQ(map_size, sizeof(OMX_OTHER_EXTRADATATYPE) + 4);
  const uint8_t* end = map + map_size;
  EXPECT_EQ(field(end, offsetof(OMX_OTHER_EXTRADATATYPE, eType), 4), 1u);
  EXPECT_NE(field(end, offsetof(OMX_OTHER_EXTRADATATYPE, nDataSize), sizeof(OMX_U32)), 0u);
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
  codes(2);
}

TEST_F(DecoderRig, GivenDriverListFollowsThePictureCutAtTheBufferEnd) {
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_SET_EXTRADATA, DRIVER_EXTRADATA_MB_MAP), 0);
  auto req = query(1);
  // The registered buffer is followed by memory of the same allocation that is not its own.
  pmem_buf big;
  ASSERT_TRUE(big.open(req.buffer_size + 8192));
  vdec_bufferreg_cmd c{1, big.info(0, req.buffer_size)};
  ASSERT_EQ(io(fd, VDEC_IOCTL_SET_BUFFER, &c, nullptr), 0);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  auto dec = emu::latest_decoder();
  ASSERT_NE(dec, nullptr);
  struct row {
    size_t length;  // bytes of the given list; longer than the room behind the picture is cut
  };
  bool first = true;
  for (const row& r : {row{37}, row{req.buffer_size + size_t{100}}}) {
    SCOPED_TRACE(r.length);
    std::vector<uint8_t> list(r.length);
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i * 13 + 1);
    dec->set_driver_records(list);
    std::memset(big.base, 0, req.buffer_size + 8192);
    vdec_fillbuffer_cmd f{c.buffer, tag(1)};
    ASSERT_EQ(io(fd, VDEC_IOCTL_FILL_OUTPUT_BUFFER, &f, nullptr), 0);
    ASSERT_EQ(decode(0, {7}, 1), 0);
    std::vector<vdec_msginfo> m;
    // The start reply comes first, once.
    const std::vector<uint32_t> want =
        first ? std::vector<uint32_t>{7, 1, 2} : std::vector<uint32_t>{1, 2};
    ASSERT_EQ(codes(want.size(), &m), want);
    first = false;
    const auto& o = m.back().msgdata.output_frame;
    EXPECT_EQ(o.flags & 0x40u, 0x40u);
    const size_t start = (o.data_length + 3) & ~3u;
    const size_t written = std::min(list.size(), size_t{req.buffer_size} - start);
    EXPECT_EQ(std::memcmp(big.base + start, list.data(), written), 0);
    for (size_t i = req.buffer_size; i < req.buffer_size + 8192u; ++i) {
      ASSERT_EQ(big.base[i], 0) << "written past the buffer at " << i;
    }
  }
  dec->clear_driver_records();
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
  codes(2);
}

// ---------------------------------------------------------------- faults, gate, injection

TEST_F(DecoderRig, FaultInjectionPerRequestCode) {
  emu::refuse(VDEC_IOCTL_SET_CODEC, EPERM, 2);
  EXPECT_EQ(set_u32(fd, VDEC_IOCTL_SET_CODEC, 1), -EPERM);
  EXPECT_EQ(set_u32(fd, VDEC_IOCTL_SET_CODEC, 1), -EPERM);
  EXPECT_EQ(set_u32(fd, VDEC_IOCTL_SET_CODEC, 1), 0);
  EXPECT_EQ(emu::faults_fired(), 2);
  // Positive answers of the two queries, with the record still written.
  emu::request_fault pos;
  pos.code = VDEC_IOCTL_GET_PICRES;
  pos.result = 1;
  pos.perform = true;
  emu::inject(pos);
  vdec_picsize ps{};
  EXPECT_EQ(io(fd, VDEC_IOCTL_GET_PICRES, nullptr, &ps), 1);
  EXPECT_EQ(ps.width, 64u);
  pos.code = VDEC_IOCTL_GET_INTERLACE_FORMAT;
  pos.perform = false;
  pos.result = 3;
  emu::inject(pos);
  uint32_t il = 77;
  EXPECT_EQ(io(fd, VDEC_IOCTL_GET_INTERLACE_FORMAT, nullptr, &il), 3);
  EXPECT_EQ(il, 77u);
  // GET_NEXT_MSG: the restart code once, then the message.
  emu::refuse(VDEC_IOCTL_GET_NEXT_MSG, 512, 1);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_TRUE(dec->wait_produced(1));
  vdec_msginfo m{};
  EXPECT_EQ(io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &m), VDEC_ERESTARTSYS);
  EXPECT_EQ(codes(1), (std::vector<uint32_t>{7}));
  // A refused request has no effect: a refused start sends no reply.
  emu::refuse(VDEC_IOCTL_CMD_PAUSE);
  EXPECT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_PAUSE, nullptr), -EIO);
  expect_quiet();
  // Chosen statuses on chosen replies.
  emu::inject_status({DRV_MSG_PAUSE_DONE, 0x40000005u, 0, 1});
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_PAUSE, nullptr), 0);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_RESUME, nullptr), 0);
  std::vector<vdec_msginfo> got;
  ASSERT_EQ(codes(2, &got), (std::vector<uint32_t>{9, 10}));
  EXPECT_EQ(got[0].status_code, 0x40000005u);
  EXPECT_EQ(got[1].status_code, VDEC_STATUS_OK);
}

TEST_F(DecoderRig, GateHoldsMessagesUntilReleasedAndRawMessagesPassUnchanged) {
  dec->set_gate(true);
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  vdec_msginfo raw{};
  raw.status_code = 0x12345678u;
  raw.msgcode = 12;
  raw.msgdata.input_frame_clientdata = tag(0xDEAD);
  dec->inject_message(raw);
  dec->hardware_error();
  ASSERT_TRUE(dec->wait_held(3));
  expect_quiet();
  auto held = dec->held_messages();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[1].msgcode, 12u);
  EXPECT_EQ(dec->release(1), 1u);
  EXPECT_EQ(codes(1), (std::vector<uint32_t>{7}));
  expect_quiet();
  EXPECT_EQ(dec->release_all(), 2u);
  std::vector<vdec_msginfo> m;
  ASSERT_EQ(codes(2, &m), (std::vector<uint32_t>{12, 14}));
  EXPECT_EQ(m[0].status_code, 0x12345678u);
  EXPECT_EQ(m[0].msgdata.input_frame_clientdata, tag(0xDEAD));
  EXPECT_EQ(m[1].status_code, VDEC_STATUS_OK);
}

// A long decode must not grow the emulator's memory without end: the request log and the
// message logs keep their newest entries, while counts and waits still see every one.
TEST_F(DecoderRig, LogsKeepTheNewestEntriesAndCountEveryOne) {
  const size_t limit = emu::kLogLimit, extra = 5, n = limit + extra;
  emu::clear_requests();
  for (size_t i = 0; i < n; ++i) {
    vdec_msginfo m{};
    m.status_code = static_cast<uint32_t>(i);
    m.msgcode = 12;
    dec->inject_message(m);
  }
  ASSERT_TRUE(dec->wait_produced(n));
  for (size_t i = 0; i < n; ++i) {
    vdec_msginfo m{};
    ASSERT_TRUE(next(&m)) << i;
    ASSERT_EQ(m.status_code, i);
  }
  EXPECT_TRUE(dec->wait_delivered(n));
  for (const auto& log : {dec->produced(), dec->delivered()}) {
    ASSERT_EQ(log.size(), limit);
    EXPECT_EQ(log.front().status_code, extra);
    EXPECT_EQ(log.back().status_code, n - 1);
  }
  auto reqs = emu::requests();
  ASSERT_EQ(reqs.size(), limit);
  EXPECT_EQ(reqs.back().seq, n);
  EXPECT_EQ(reqs.front().seq, n - limit + 1);
  EXPECT_EQ(emu::request_count(VDEC_IOCTL_GET_NEXT_MSG), n);
  EXPECT_TRUE(emu::wait_requests(VDEC_IOCTL_GET_NEXT_MSG, n));
  emu::clear_requests();
  EXPECT_EQ(emu::request_count(VDEC_IOCTL_GET_NEXT_MSG), 0u);
  expect_quiet();
  reqs = emu::requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].seq, 1u);
  EXPECT_EQ(emu::request_count(VDEC_IOCTL_GET_NEXT_MSG), 1u);
}

TEST_F(DecoderRig, PictureBytesDependOnFrameBytesAndTheOffsetUsed) {
  auto g = dec->geometry();
  std::vector<uint8_t> a(64, 3), b = a;
  b[63] ^= 1;
  EXPECT_EQ(emu::synthetic_picture(a.data(), a.size(), g),
            emu::synthetic_picture(a.data(), a.size(), g));
  EXPECT_NE(emu::synthetic_picture(a.data(), a.size(), g),
            emu::synthetic_picture(b.data(), b.size(), g));
  // The hardware reads through (descriptor, offset): the record's address is not used.
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  ASSERT_EQ(fill(0), 0);
  std::memcpy(in_info(1).buffer_address, b.data(), b.size());
  vdec_bufferinfo i0 = in_info(0);
  std::memcpy(i0.buffer_address, a.data(), a.size());
  vdec_frameinfo f{};
  f.buffer_address = in_info(1).buffer_address;  // points at b, offset names a
  f.data_length = 64;
  f.pmem_fd = i0.pmem_fd;
  f.pmem_offset = i0.pmem_offset;
  ASSERT_EQ(io(fd, VDEC_IOCTL_DECODE_FRAME, &f, nullptr), 0);
  ASSERT_EQ(codes(3), (std::vector<uint32_t>{7, 1, 2}));
  auto want = emu::synthetic_picture(a.data(), a.size(), g);
  EXPECT_EQ(0, std::memcmp(out_info(0).buffer_address, want.data(), want.size()));
}

// ---------------------------------------------------------------- descriptors

TEST_F(EmulatorTest, DupCloseAndReuseOfDecoderDescriptors) {
  int fd = sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  auto d = emu::decoder_for(fd);
  ASSERT_TRUE(d);
  EXPECT_EQ(emu::latest_decoder(), d);
  int twin = sys::dup(fd);
  ASSERT_GE(twin, 0);
  EXPECT_EQ(emu::decoder_for(twin), d);
  EXPECT_EQ(set_u32(twin, VDEC_IOCTL_SET_CODEC, VDEC_CODECTYPE_VC1), 0);
  EXPECT_EQ(d->codec(), uint32_t{VDEC_CODECTYPE_VC1});
  EXPECT_EQ(sys::close(fd), 0);
  EXPECT_FALSE(d->closed());
  EXPECT_EQ(sys::close(twin), 0);
  EXPECT_TRUE(d->closed());
  // A request on a closed number is the client's bug.
  EXPECT_EQ(set_u32(twin, VDEC_IOCTL_SET_CODEC, 1), -EBADF);
  ASSERT_EQ(emu::violations().size(), 1u);
  emu::clear_violations();
  // Numbers are reused like the kernel's, and the new open is a new instance.
  int again = sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
  ASSERT_GE(again, 0);
  auto d2 = emu::decoder_for(again);
  ASSERT_TRUE(d2);
  EXPECT_GT(d2->id(), d->id());
  EXPECT_EQ(d2->codec(), 0u);
  sys::close(again);
  EXPECT_EQ(emu::open_decoder_fds(), 0u);
}

// ---------------------------------------------------------------- concurrency

TEST_F(DecoderRig, ConcurrentRequestsWhileOneThreadWaitsForMessages) {
  dec->set_nonblocking_get_msg(false);
  constexpr int kRounds = 40;
  std::atomic<int> inputs_back{0}, outputs_back{0};
  std::promise<void> all_out;  // set by the reader with the last picture
  auto all_out_seen = all_out.get_future();
  auto reader = std::async(std::launch::async, [&] {
    for (;;) {
      vdec_msginfo m{};
      int r = io(fd, VDEC_IOCTL_GET_NEXT_MSG, nullptr, &m);
      if (r < 0) return;
      if (m.msgcode == DRV_MSG_INPUT_DONE) {
        uint32_t i = static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(m.msgdata.input_frame_clientdata) - 0x100);
        // Each buffer goes round kRounds times.
        if (++inputs_back <= (kRounds - 1) * static_cast<int>(kInputs)) decode(i, {uint8_t(i)}, i);
      }
      if (m.msgcode == DRV_MSG_OUTPUT_DONE) {
        uint32_t i = static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(m.msgdata.output_frame.client_data) - 0x200);
        if (++outputs_back == kRounds * static_cast<int>(kInputs)) all_out.set_value();
        fill(i);
      }
    }
  });
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_CMD_START, nullptr), 0);
  std::thread filler([&] {
    for (uint32_t i = 0; i < kOutputs; ++i) fill(i);
  });
  std::thread feeder([&] {
    for (uint32_t i = 0; i < kInputs; ++i) decode(i, {uint8_t(i)}, i);
  });
  std::thread asker([&] {
    for (int k = 0; k < 200; ++k) {
      vdec_picsize ps{};
      io(fd, VDEC_IOCTL_GET_PICRES, nullptr, &ps);
      vdec_framerate fr{1, 30};
      io(fd, VDEC_IOCTL_SET_FRAME_RATE, &fr, nullptr);
    }
  });
  filler.join();
  feeder.join();
  asker.join();
  EXPECT_EQ(all_out_seen.wait_for(kDefaultTimeout), std::future_status::ready);
  EXPECT_EQ(outputs_back.load(), kRounds * static_cast<int>(kInputs));
  ASSERT_EQ(sys::ioctl(fd, VDEC_IOCTL_STOP_NEXT_MSG, nullptr), 0);
  ASSERT_EQ(reader.wait_for(kDefaultTimeout), std::future_status::ready);
  EXPECT_EQ(inputs_back.load(), kRounds * static_cast<int>(kInputs));
  // Give everything back before the rig closes.
  ASSERT_EQ(set_u32(fd, VDEC_IOCTL_CMD_FLUSH, VDEC_FLUSH_TYPE_ALL), 0);
  ASSERT_TRUE(dec->wait_idle());
  EXPECT_EQ(dec->held(0) + dec->held(1), 0u);
}

}  // namespace
