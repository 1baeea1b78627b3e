// Extradata as the client reads it after a real decode on the emulator, for each output buffer
// road: allocated buffers and plain-use client buffers show the driver's map, the interlace and
// frame-information records and the terminator; an EGL image gets no record of the component's
// and no flag. Then broken driver lists, written by the emulator behind the picture, end the walk
// without harm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <OMX_Video.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "component/extradata_flags.h"
#include "driver/pmem.h"
#include "tests/component/extradata_layout.h"
#include "tests/component/input_fixture.h"
#include "tests/component/output_buffer_fixture.h"
#include "vexa_extensions.h"
#include "vexa_pmem.h"

namespace harlow::test {
namespace {

const extradata_layout& k = k_layout;
constexpr uint32_t MB = DRIVER_EXTRADATA_MB_MAP;
constexpr uint32_t FI = EXTRADATA_FRAME_INFO;
constexpr uint32_t IL = EXTRADATA_INTERLACE;

enum class road { allocate, use, egl };
const char* name_of(road r) {
  return r == road::allocate ? "allocate" : r == road::use ? "use" : "egl";
}

// The synthetic backend's 1280 x 720 NV12 picture, and the emulator's map of it: one bit per
// 16 x 16 macroblock, 80 x 45 = 3600 bits in 450 bytes.
constexpr uint32_t k_picture_bytes = 1280 * 720 * 3 / 2;
constexpr size_t k_map_bytes = 450;

class ExtradataRoads : public InputFixture {
 protected:
  // What FillBufferDone showed the client, copied on the message thread.
  struct seen {
    OMX_U32 filled, offset, flags;
    std::vector<uint8_t> bytes;  // the client's view of the whole buffer
  };

  static OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* hdr) {
    auto* self = static_cast<ExtradataRoads*>(app);
    seen s{hdr->nFilledLen, hdr->nOffset, hdr->nFlags, {}};
    const uint8_t* view = hdr->pBuffer;
    if (self->road_ == road::egl) {
      // The client reads its image through its own mapping.
      for (size_t i = 0; i < self->images_.size(); ++i) {
        if (hdr->pBuffer == reinterpret_cast<OMX_U8*>(&self->images_[i])) {
          view = static_cast<const uint8_t*>(self->egl_base_) + self->images_[i].offset;
        }
      }
    }
    s.bytes.assign(view, view + hdr->nAllocLen);
    std::lock_guard<std::mutex> lock(self->seen_lock_);
    self->seen_.push_back(std::move(s));
    return OMX_ErrorNone;
  }

  // Loaded with `selection` switched on, then Executing with every output buffer from `r` handed
  // to the driver.
  void session(road r, uint32_t selection, uint8_t map_fill = 0xFF) {
    harlow::emu::config cfg = harlow::emu::defaults();
    cfg.mb_map_fill = map_fill;
    harlow::emu::set_defaults(cfg);
    road_ = r;
    open("OMX.vexa.video.decoder.avc", false, true);
    OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill};
    ASSERT_EQ(component_->set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
    struct extradata_switch {
      uint32_t bit;
      OMX_INDEXTYPE index;
    };
    const extradata_switch switches[] = {{MB, OMX_VexaIndexParamMBMapExtradata},
                                         {FI, OMX_VexaIndexParamFrameInfoExtradata},
                                         {IL, OMX_VexaIndexParamInterlaceExtradata}};
    for (const auto& sw : switches) {
      if (selection & sw.bit) {
        OMX_VEXA_PARAM_EXTRADATA_SWITCH on{1};
        ASSERT_EQ(component_->set_parameter(nullptr, sw.index, &on), OMX_ErrorNone);
      }
    }
    const vdec_allocatorproperty out = omx_vdec_test_peer::drv(*component_).op_buf;
    out_size_ = out.buffer_size;
    const size_t before = events().size();
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    headers_.assign(n_, nullptr);
    for (auto& h : headers_) {
      ASSERT_EQ(component_->allocate_buffer(nullptr, &h, 0, this, s_), OMX_ErrorNone);
    }
    outputs_.assign(out.actual_count, nullptr);
    if (r == road::egl) {
      make_egl_images(out.actual_count, out_size_, &images_, &egl_base_, &egl_size_);
    }
    client_.assign(out.actual_count, std::vector<OMX_U8>(out_size_, 0));
    for (size_t i = 0; i < outputs_.size(); ++i) {
      OMX_BUFFERHEADERTYPE*& h = outputs_[i];
      switch (r) {
        case road::allocate:
          ASSERT_EQ(component_->allocate_buffer(nullptr, &h, 1, this, out_size_), OMX_ErrorNone);
          break;
        case road::use:
          ASSERT_EQ(component_->use_buffer(nullptr, &h, 1, this, out_size_, client_[i].data()),
                    OMX_ErrorNone);
          break;
        case road::egl:
          ASSERT_EQ(component_->use_EGL_image(nullptr, &h, 1, this, &images_[i]), OMX_ErrorNone);
          break;
      }
    }
    ASSERT_TRUE(wait_event(state_done(OMX_StateIdle), before));
    step(OMX_CommandStateSet, OMX_StateExecuting, state_done(OMX_StateExecuting));
    for (OMX_BUFFERHEADERTYPE* h : outputs_) {
      ASSERT_EQ(component_->fill_this_buffer(nullptr, h), OMX_ErrorNone);
    }
    frames_ = 0;
  }

  // Decodes one frame and returns what the client saw of its picture.
  seen decode_one() {
    OMX_BUFFERHEADERTYPE* in = headers_.at(frames_ % headers_.size());
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x10};
    std::memcpy(in->pBuffer, bytes, sizeof bytes);
    in->nOffset = 0;
    in->nFilledLen = sizeof bytes;
    in->nTimeStamp = 40000 * static_cast<OMX_TICKS>(frames_);
    in->nFlags = 0;
    const size_t want = ++frames_;
    EXPECT_EQ(component_->empty_this_buffer(nullptr, in), OMX_ErrorNone);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(seen_lock_);
      return seen_.size() >= want;
    }));
    std::lock_guard<std::mutex> lock(seen_lock_);
    return seen_.size() >= want ? seen_[want - 1] : seen{};
  }

  void close_session() {
    to_loaded();
    component_.reset();
    for (auto& image : images_) harlow::sys::close(image.pmem_fd);
    images_.clear();
    if (egl_base_ != nullptr) harlow::sys::munmap(egl_base_, egl_size_);
    egl_base_ = nullptr;
    std::lock_guard<std::mutex> lock(seen_lock_);
    seen_.clear();
  }

  void TearDown() override {
    if (component_ != nullptr && !headers_.empty()) close_session();
    InputFixture::TearDown();
  }

  road road_ = road::allocate;
  uint32_t out_size_ = 0;
  size_t frames_ = 0;
  std::vector<std::vector<OMX_U8>> client_;  // plain-use buffers
  std::vector<egl_pmem_image> images_;       // EGL images, descriptors owned
  void* egl_base_ = nullptr;                 // the client's mapping of its images
  size_t egl_size_ = 0;
  std::mutex seen_lock_;
  std::vector<seen> seen_;  // guarded by seen_lock_
};

// The bytes a list of records must show, from its first byte: `write` lays the records out;
// bytes it leaves alone (reserved words, what lay in the buffer before) may hold anything.
struct expectation {
  std::vector<uint8_t> bytes;
  std::vector<bool> care;
};
expectation expect_records(size_t size, const std::function<void(record_writer&)>& write) {
  std::vector<uint8_t> low(size, 0x00), high(size, 0xFF);
  record_writer a{low, 0}, b{high, 0};
  write(a);
  write(b);
  expectation e{low, std::vector<bool>(size)};
  for (size_t i = 0; i < size; ++i) e.care[i] = low[i] == high[i];
  return e;
}

// Compares the client's bytes from the first record place with the expectation.
void expect_bytes_from(const std::vector<uint8_t>& got, size_t from, const expectation& e) {
  ASSERT_GE(got.size(), from + e.bytes.size());
  for (size_t i = 0; i < e.bytes.size(); ++i) {
    if (e.care[i] && got[from + i] != e.bytes[i]) {
      ADD_FAILURE() << "first differing byte at " << i << " from the first record: "
                    << int(got[from + i]) << ", expected " << int(e.bytes[i]);
      return;
    }
  }
}

TEST_F(ExtradataRoads, EachRoadShowsTheClientItsRecordsOrNone) {
  const size_t p0 = (k_picture_bytes + 3) & ~size_t{3};
  const size_t map_record = k.terminator_size + ((k_map_bytes + 3) & ~size_t{3});
  for (road r : {road::allocate, road::use, road::egl}) {
    SCOPED_TRACE(name_of(r));
    session(r, MB | IL | FI);
    if (HasFatalFailure()) return;
    const seen s = decode_one();
    EXPECT_EQ(s.filled, k_picture_bytes);
    // Frame 0 of the synthetic backend is an I picture; every macroblock is marked: 96 percent.
    const expectation expected = expect_records(
        map_record + k.interlace_size + k.frame_info_size + k.terminator_size,
        [](record_writer& w) {
          w.driver(k_type_map, std::vector<uint8_t>(k_map_bytes, 0xFF));
          w.interlace(0, 0);
          w.frame_info(OMX_VIDEO_PictureTypeI, 0, 96);
          w.terminator();
        });
    if (r == road::egl) {
      EXPECT_EQ(s.flags & OMX_BUFFERFLAG_EXTRADATA, 0u);
      // The driver's own list is left as it wrote it: map not retyped, its end record in place.
      ASSERT_GE(s.bytes.size(), p0 + map_record + k.header);
      EXPECT_EQ(get_le(&s.bytes[p0 + k.type_at], 4), k_type_driver_map);
      EXPECT_EQ(get_le(&s.bytes[p0 + map_record + k.type_at], 4), k_type_driver_end);
    } else {
      EXPECT_NE(s.flags & OMX_BUFFERFLAG_EXTRADATA, 0u);
      expect_bytes_from(s.bytes, p0, expected);
    }
    close_session();
  }
}

TEST_F(ExtradataRoads, HiddenMapIsCountedAndOverwrittenOnEveryRoadThatTakesRecords) {
  const size_t p0 = (k_picture_bytes + 3) & ~size_t{3};
  for (road r : {road::allocate, road::use}) {
    SCOPED_TRACE(name_of(r));
    // 0x0F in every byte: 4 of each 8 macroblocks, 1800 marked: 1800 x 100 / 3718 = 48.
    session(r, FI, 0x0F);
    if (HasFatalFailure()) return;
    const seen s = decode_one();
    const expectation expected =
        expect_records(k.frame_info_size + k.terminator_size, [](record_writer& w) {
          w.frame_info(OMX_VIDEO_PictureTypeI, 0, 48);
          w.terminator();
        });
    EXPECT_NE(s.flags & OMX_BUFFERFLAG_EXTRADATA, 0u);
    expect_bytes_from(s.bytes, p0, expected);
    close_session();
  }
}

TEST_F(ExtradataRoads, BrokenDriverListsEndTheWalkWithoutHarm) {
  const size_t p0 = (k_picture_bytes + 3) & ~size_t{3};
  struct row {
    const char* name;
    uint32_t selection;
    std::function<void(record_writer&)> list;
    uint32_t first_type;  // type of the first record as the client sees it
    bool flag;
    uint32_t mb_percent;  // of the frame-information record at the first place, when shown
  };
  const std::vector<uint8_t> map(k_map_bytes, 0xFF);
  const row rows[] = {
      {"map larger than the buffer", MB | FI,
       [&](record_writer& l) { l.driver(k_type_driver_map, map, 0xFFFFFFF0u); }, k_type_map,
       false, 0},
      {"record of size 0", MB | FI, [&](record_writer& l) { l.driver(k_type_driver_sei, {1}, 0); },
       k_type_hidden, false, 0},
      {"record without data after the map", MB | FI,
       [&](record_writer& l) {
         l.driver(k_type_driver_map, map);
         l.driver(k_type_driver_vui, {}, ~0ull, 0);
         l.driver(k_type_driver_end, {0, 0, 0, 0});
       },
       k_type_map, false, 0},
      {"list cut by the buffer's end", MB | FI,
       [&](record_writer& l) {
         for (int i = 0; i < 12; ++i) l.driver(k_type_driver_sei, std::vector<uint8_t>(2000, 7));
       },
       k_type_hidden, false, 0},
      {"map whose data runs past the buffer, counted inside it", FI,
       [&](record_writer& l) {
         // A map to the buffer's end and beyond, 372 of its marks inside: 10 percent.
         std::vector<uint8_t> marks(out_size_ - p0 - k.header + 64, 0);
         for (size_t i = 0; i < 372; ++i) marks[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
         l.driver(k_type_driver_map, marks, ~0ull, 0x7FFFFFFFu);
       },
       k_type_frame_info, true, 10},
  };
  // The emulator writes the row's list behind the next picture, which the client then reads.
  const auto decode_with = [&](const row& w) {
    std::vector<uint8_t> list(64 * 1024, 0);
    record_writer l{list, 0};
    w.list(l);
    list.resize(l.at);
    decoder_ = harlow::emu::latest_decoder();
    if (decoder_ != nullptr) decoder_->set_driver_records(list);
    const seen s = decode_one();
    EXPECT_EQ((s.flags & OMX_BUFFERFLAG_EXTRADATA) != 0, w.flag);
    return s;
  };
  session(road::allocate, MB | FI);
  if (HasFatalFailure()) return;
  for (const row& w : rows) {
    if (w.selection != (MB | FI)) continue;
    SCOPED_TRACE(w.name);
    const seen s = decode_with(w);
    ASSERT_GE(s.bytes.size(), p0 + k.header);
    EXPECT_EQ(get_le(&s.bytes[p0 + k.type_at], 4), w.first_type);
  }
  close_session();
  // Frame information alone: the broken map is counted as far as the buffer goes and then
  // overwritten by the component's records.
  session(road::allocate, FI);
  if (HasFatalFailure()) return;
  for (const row& w : rows) {
    if (w.selection != FI) continue;
    SCOPED_TRACE(w.name);
    const seen s = decode_with(w);
    const expectation expected =
        expect_records(k.frame_info_size + k.terminator_size, [&](record_writer& e) {
          e.frame_info(OMX_VIDEO_PictureTypeI, 0, w.mb_percent);
          e.terminator();
        });
    expect_bytes_from(s.bytes, p0, expected);
  }
}

}  // namespace
}  // namespace harlow::test
