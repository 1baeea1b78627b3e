// Pan-scan windows in the frame-information record of real output pictures: an H.264 stream in
// the default input mode, each access unit with its own pan-scan rectangle SEI, decoded by a
// core that gives each picture out two frames late and the last two at the end of stream, as a
// decoder with a picture reordering delay does. The last pictures of the stream leave the driver
// after the end of stream went in, and still carry their own windows; an input flush forgets the
// windows of every picture it drops, so a stream that follows with the same timestamps and no SEI
// shows none.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "tests/component/extradata_layout.h"
#include "tests/component/h264_units.h"
#include "tests/component/input_fixture.h"
#include "vexa_extensions.h"

namespace harlow::test {
namespace {

using namespace h264_units;
using peer = omx_vdec_input_peer;
const extradata_layout& k = k_layout;

constexpr size_t k_held_pictures = 2;
constexpr int64_t k_interval = 40000;

// The synthetic core with an output delay: a picture leaves only once `delay` later frames have
// been decoded, or at the end of stream.
class delaying_backend : public emu::decode_backend {
 public:
  explicit delaying_backend(size_t delay) : inner_(emu::make_synthetic_backend()), delay_(delay) {}
  void setup(const emu::stream_setup& s) override { inner_->setup(s); }
  bool decode(const emu::frame_in& frame, std::vector<emu::picture_out>& out) override {
    std::vector<emu::picture_out> got;
    const bool ok = inner_->decode(frame, got);
    for (auto& p : got) held_.push_back(std::move(p));
    while (held_.size() > delay_) {
      out.push_back(std::move(held_.front()));
      held_.pop_front();
    }
    return ok;
  }
  void drain(std::vector<emu::picture_out>& out) override {
    inner_->drain(out);
    for (auto& p : held_) out.push_back(std::move(p));
    held_.clear();
  }
  void reset() override {
    inner_->reset();
    held_.clear();
  }

 private:
  std::unique_ptr<emu::decode_backend> inner_;
  size_t delay_;
  std::deque<emu::picture_out> held_;
};

// One pan-scan window as the frame-information record gives it.
struct window {
  int32_t left, top, right, bottom;
  bool operator==(const window& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// What one FillBufferDone with a picture showed the client.
struct picture {
  int64_t timestamp;
  uint32_t frame_info_type;     // eType of the first record
  std::vector<window> windows;  // num_windows entries
};

// Access unit `i` of a test stream: its pan-scan SEI has (i % 3) + 1 rectangles with left
// offset 16 x (i + 1); the first unit carries the parameter sets and an IDR slice.
bytes access_unit(size_t i, bool with_sei) {
  bytes out;
  auto add = [&out](const bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  if (i == 0) {
    add(kSps);
    add(kPps);
  }
  if (with_sei) add(panscan_sei(static_cast<uint32_t>(i % 3 + 1), static_cast<int32_t>(16 * (i + 1))));
  add(i == 0 ? idr_slice(static_cast<uint8_t>(i + 1)) : p_slice(static_cast<uint8_t>(i + 1)));
  return out;
}

std::vector<window> windows_of(size_t i) {
  return std::vector<window>(i % 3 + 1, window{static_cast<int32_t>(16 * (i + 1)), 0, 0, 0});
}

class PanScanExtradata : public InputFixture {
 protected:
  // Executing in the default input mode with frame information on, every output buffer with the
  // component, the core holding pictures back.
  void session() {
    emu::config cfg = emu::defaults();
    cfg.backend = [](uint32_t) {
      return std::unique_ptr<emu::decode_backend>(new delaying_backend(k_held_pictures));
    };
    emu::set_defaults(cfg);
    open("OMX.vexa.video.decoder.avc", true, true);
    OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill};
    ASSERT_EQ(component_->set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
    OMX_VEXA_PARAM_EXTRADATA_SWITCH on{1};
    ASSERT_EQ(component_->set_parameter(nullptr, OMX_VexaIndexParamFrameInfoExtradata, &on),
              OMX_ErrorNone);
    to_executing(false);
    sent_ = 0;
  }
  void close_session() {
    to_loaded();
    component_.reset();
    std::lock_guard<std::mutex> lock(lock_);
    pictures_.clear();
    eos_ = false;
  }
  void TearDown() override {
    if (component_ != nullptr && !headers_.empty()) close_session();
    InputFixture::TearDown();
  }

  // Sends one client buffer; the input buffers outnumber what a test sends, so none is reused.
  void send(const bytes& data, int64_t timestamp, uint32_t flags) {
    ASSERT_LT(sent_, headers_.size());
    OMX_BUFFERHEADERTYPE* h = headers_[sent_++];
    ASSERT_LE(data.size(), h->nAllocLen);
    if (!data.empty()) std::memcpy(h->pBuffer, data.data(), data.size());
    h->nOffset = 0;
    h->nFilledLen = static_cast<OMX_U32>(data.size());
    h->nTimeStamp = timestamp;
    h->nFlags = flags;
    ASSERT_EQ(component_->empty_this_buffer(nullptr, h), OMX_ErrorNone);
  }

  static OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* hdr) {
    auto* self = static_cast<PanScanExtradata*>(app);
    std::lock_guard<std::mutex> lock(self->lock_);
    if (hdr->nFilledLen != 0) {
      picture p{hdr->nTimeStamp, 0, {}};
      const size_t p0 = (static_cast<size_t>(hdr->nOffset) + hdr->nFilledLen + 3) & ~size_t{3};
      if ((hdr->nFlags & OMX_BUFFERFLAG_EXTRADATA) != 0 &&
          p0 + k.frame_info_size <= hdr->nAllocLen) {
        const uint8_t* record = hdr->pBuffer + p0;
        p.frame_info_type = static_cast<uint32_t>(get_le(record + k.type_at, 4));
        const uint8_t* panscan = record + k.fi_panscan_at;
        const uint64_t n = get_le(panscan, 4);
        for (uint64_t w = 0; w < n && w < 4; ++w) {
          const uint8_t* at = panscan + 4 + 16 * w;
          p.windows.push_back({static_cast<int32_t>(get_le(at, 4)),
                               static_cast<int32_t>(get_le(at + 4, 4)),
                               static_cast<int32_t>(get_le(at + 8, 4)),
                               static_cast<int32_t>(get_le(at + 12, 4))});
        }
      }
      self->pictures_.push_back(std::move(p));
    }
    if ((hdr->nFlags & OMX_BUFFERFLAG_EOS) != 0) self->eos_ = true;
    self->changed_.notify_all();
    return OMX_ErrorNone;
  }

  bool wait_for(size_t pictures, bool eos) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return pictures_.size() >= pictures && (!eos || eos_); });
  }
  std::vector<picture> pictures() {
    std::lock_guard<std::mutex> lock(lock_);
    return pictures_;
  }

  size_t sent_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<picture> pictures_;  // guarded by lock_
  bool eos_ = false;               // guarded by lock_
};

// Every picture keeps its own access unit's windows, the last ones too, whether the end of
// stream rides on the last access unit or on an empty buffer after it.
TEST_F(PanScanExtradata, LastPicturesOfTheStreamKeepTheirWindows) {
  constexpr size_t k_units = 5;
  for (bool empty_end : {false, true}) {
    SCOPED_TRACE(empty_end ? "end of stream on an empty buffer" : "end of stream on the last unit");
    session();
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < k_units; ++i) {
      const bool last = i + 1 == k_units;
      send(access_unit(i, true), k_interval * static_cast<int64_t>(i),
           last && !empty_end ? OMX_BUFFERFLAG_EOS : 0);
    }
    if (empty_end) send({}, k_interval * static_cast<int64_t>(k_units), OMX_BUFFERFLAG_EOS);
    ASSERT_TRUE(wait_for(k_units, true));
    const auto got = pictures();
    ASSERT_EQ(got.size(), k_units);
    for (size_t i = 0; i < k_units; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(got[i].timestamp, k_interval * static_cast<int64_t>(i));
      EXPECT_EQ(got[i].frame_info_type, k_type_frame_info);
      EXPECT_TRUE(got[i].windows == windows_of(i)) << got[i].windows.size() << " windows";
    }
    close_session();
  }
}

// An input flush while the core still holds pictures drops their records with them: the next
// stream, same timestamps and no pan-scan SEI, shows no window on any picture.
TEST_F(PanScanExtradata, InputFlushDropsTheRecordsOfThePicturesItDrops) {
  session();
  if (HasFatalFailure()) return;
  // Four access units: the framer sends the first three (the fourth waits for its end), and the
  // first picture leaves once the third is decoded, with its windows.
  for (size_t i = 0; i < 4; ++i) send(access_unit(i, true), k_interval * static_cast<int64_t>(i), 0);
  ASSERT_TRUE(wait_for(1, false));
  EXPECT_TRUE(pictures()[0].windows == windows_of(0));
  EXPECT_FALSE(peer::panscan_records(*component_).empty());
  step(OMX_CommandFlush, 0, done(OMX_CommandFlush, 0));

  constexpr size_t k_units = 3;

  for (size_t i = 0; i < k_units; ++i) {
    send(access_unit(i, false), k_interval * static_cast<int64_t>(i),
         i + 1 == k_units ? OMX_BUFFERFLAG_EOS : 0);
  }
  ASSERT_TRUE(wait_for(1 + k_units, true));
  const auto got = pictures();
  ASSERT_EQ(got.size(), 1 + k_units);
  for (size_t i = 0; i < k_units; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i) + " after the flush");
    EXPECT_EQ(got[1 + i].timestamp, k_interval * static_cast<int64_t>(i));
    EXPECT_EQ(got[1 + i].frame_info_type, k_type_frame_info);
    EXPECT_TRUE(got[1 + i].windows.empty()) << got[1 + i].windows.size() << " windows";
  }
}

}  // namespace
}  // namespace harlow::test
