// Real streams decoded through the IL core by the component on the emulator's libavcodec
// backend, one frame per buffer: every picture must equal libavcodec's own decoding of the file,
// in display order with its own frame's timestamp, through the output port reconfiguration,
// flushes, pause and the way back to Loaded.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/properties.h"
#include "tests/e2e/reference_decode.h"
#include "vexa_extensions.h"
#include "tools/decode/omx_decoder.h"
#include "tools/decode/picture_crop.h"
#include "tools/decode/raw_stream_slicer.h"
#include "tools/decode/stream_reader.h"

namespace {

using namespace harlow;
using namespace harlow::tools;

const std::string kData = HARLOW_TEST_DATA_DIR;
constexpr int64_t kInterval = 40000;  // microseconds between frames

// A file and the component it goes to.
struct stream_case {
  const char* path;       // under tests/data
  const char* component;  // what component_for() must pick
  uint32_t width, height;
};

const stream_case kStreams[] = {
    {"streams/h264_bframes.264", "OMX.vexa.video.decoder.avc", 176, 144},
    {"streams/mpeg4_bframes.m4v", "OMX.vexa.video.decoder.mpeg4", 176, 144},
    {"streams/h263.263", "OMX.vexa.video.decoder.h263", 176, 144},
    {"backend/divx_bframes.avi", "OMX.vexa.video.decoder.divx", 160, 96},
};

// What came out of the component.
struct received {
  std::vector<std::vector<uint8_t>> pictures;  // visible planar pictures, in arrival order
  std::vector<int64_t> timestamps;             // of each picture
  std::vector<picture_format> formats;         // of each picture
  int eos_with_picture = 0;                    // EOS buffers that also carried a picture
  int crop_failures = 0;                       // buffers too short for their format
};

// The frames of a file as the decode command sends them.
struct frames {
  std::vector<uint8_t> config;
  std::vector<std::vector<uint8_t>> data;
};

frames read_frames(const std::string& path, const char** component) {
  frames f;
  stream_reader r;
  EXPECT_TRUE(r.open(path)) << r.error();
  *component = r.info().component;
  stream_frame frame;
  while (r.next(&frame)) f.data.push_back(frame.data);
  EXPECT_TRUE(r.error().empty()) << r.error();
  f.config = r.codec_config();
  return f;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(core_.status(), OMX_ErrorNone); }

  // A decoder whose pictures land in `got_`.
  std::unique_ptr<omx_decoder> make_decoder() {
    return std::make_unique<omx_decoder>([this](const decoded_picture& p) {
      if (p.length == 0) return;
      if (p.flags & OMX_BUFFERFLAG_EOS) ++got_.eos_with_picture;
      std::vector<uint8_t> planar;
      if (!crop_to_planar(p, &planar)) {
        ++got_.crop_failures;
        return;
      }
      got_.pictures.push_back(std::move(planar));
      got_.timestamps.push_back(p.timestamp);
      got_.formats.push_back(p.format);
    });
  }

  // Sends frames [from, to) stamped base + index x interval, the configuration first when asked.
  static void send_frames(omx_decoder& d, const frames& f, size_t from, size_t to, int64_t base,
                          bool config) {
    if (config && !f.config.empty()) {
      ASSERT_TRUE(d.send(f.config.data(), f.config.size(), base, OMX_BUFFERFLAG_CODECCONFIG))
          << d.error();
    }
    for (size_t i = from; i < to; ++i) {
      ASSERT_TRUE(d.send(f.data[i].data(), f.data[i].size(),
                         base + kInterval * static_cast<int64_t>(i), OMX_BUFFERFLAG_ENDOFFRAME))
          << d.error() << " (frame " << i << ")";
    }
  }

  // Pictures [from, from + count) of `got_` are libavcodec's pictures [0, count), each with the
  // timestamp of the frame that coded it.
  void expect_reference(const std::vector<e2e::reference_picture>& ref, size_t from, size_t count,
                        int64_t base) {
    ASSERT_LE(from + count, got_.pictures.size());
    ASSERT_LE(count, ref.size());
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(got_.formats[from + i].width, ref[i].width);
      EXPECT_EQ(got_.formats[from + i].height, ref[i].height);
      EXPECT_TRUE(got_.pictures[from + i] == ref[i].planar) << "picture differs from libavcodec's";
      EXPECT_EQ(got_.timestamps[from + i], base + kInterval * static_cast<int64_t>(ref[i].frame));
    }
  }

  il_core core_;
  received got_;
};

// Every stream, start to end: the same pictures as libavcodec in the same order, one output
// port reconfiguration from the initial 1280x720, one end of stream, every buffer back at Idle.
TEST_F(EndToEndTest, EveryPictureEqualsLibavcodecInDisplayOrder) {
  for (const auto& c : kStreams) {
    SCOPED_TRACE(c.path);
    got_ = received{};
    const std::string path = kData + "/" + c.path;
    auto ref = e2e::reference_decode(path);
    ASSERT_FALSE(ref.empty());
    const char* component = nullptr;
    frames f = read_frames(path, &component);
    ASSERT_NE(component, nullptr);
    EXPECT_STREQ(component, c.component);
    ASSERT_EQ(ref.size(), f.data.size()) << "every frame of these streams codes one picture";

    auto d = make_decoder();
    ASSERT_TRUE(d->open(component)) << d->error();
    ASSERT_TRUE(d->start()) << d->error();
    const int64_t base = 5000;
    send_frames(*d, f, 0, f.data.size(), base, true);
    ASSERT_TRUE(d->finish()) << d->error();

    EXPECT_EQ(d->reconfigurations(), 1);
    EXPECT_EQ(d->format().width, c.width);
    EXPECT_EQ(d->format().height, c.height);
    EXPECT_EQ(got_.crop_failures, 0);
    EXPECT_EQ(got_.eos_with_picture, 0);
    ASSERT_EQ(got_.pictures.size(), ref.size());
    expect_reference(ref, 0, ref.size(), base);
    bool reordered = false;
    for (size_t i = 0; i < ref.size(); ++i) reordered |= ref[i].frame != i;
    EXPECT_EQ(reordered, std::string(c.path).find("bframes") != std::string::npos);

    ASSERT_TRUE(d->stop()) << d->error();
    EXPECT_EQ(d->eos_buffers(), 1);
    EXPECT_EQ(d->eos_events(), 1);
    EXPECT_EQ(d->input_count(), 0u);
    EXPECT_EQ(d->output_count(), 0u);
    OMX_STATETYPE state = OMX_StateInvalid;
    auto* comp = static_cast<OMX_COMPONENTTYPE*>(d->handle());
    ASSERT_EQ(comp->GetState(comp, &state), OMX_ErrorNone);
    EXPECT_EQ(state, OMX_StateLoaded);
    ASSERT_TRUE(d->close()) << d->error();
  }
}

// A flush halfway: whatever came out before it is the start of libavcodec's pictures, every
// buffer comes back, and the stream sent again from its first frame decodes in full.
TEST_F(EndToEndTest, FlushHalfwayThenTheWholeStreamAgain) {
  for (const auto& c : {kStreams[0], kStreams[1]}) {
    SCOPED_TRACE(c.path);
    got_ = received{};
    const std::string path = kData + "/" + c.path;
    auto ref = e2e::reference_decode(path);
    const char* component = nullptr;
    frames f = read_frames(path, &component);
    ASSERT_FALSE(ref.empty());

    auto d = make_decoder();
    ASSERT_TRUE(d->open(component)) << d->error();
    ASSERT_TRUE(d->start()) << d->error();
    send_frames(*d, f, 0, f.data.size() / 2, 0, true);
    ASSERT_TRUE(d->flush()) << d->error();
    EXPECT_EQ(d->inputs_with_component(), 0u);
    size_t before = got_.pictures.size();
    EXPECT_LT(before, f.data.size() / 2 + 1);
    expect_reference(ref, 0, before, 0);

    // The first frame carries the stream headers again; the configuration buffer is sent once
    // in a component's life (MPEG-4 hardware takes stream headers only in front of a picture).
    const int64_t base = 10000000;
    send_frames(*d, f, 0, f.data.size(), base, false);
    ASSERT_TRUE(d->finish()) << d->error();
    ASSERT_EQ(got_.pictures.size(), before + ref.size());
    expect_reference(ref, before, ref.size(), base);
    EXPECT_EQ(d->eos_buffers(), 1);
    EXPECT_EQ(d->eos_events(), 1);
    ASSERT_TRUE(d->stop()) << d->error();
    ASSERT_TRUE(d->close()) << d->error();
  }
}

// Pause halfway and resume: nothing is lost or changed.
TEST_F(EndToEndTest, PauseHalfwayLosesNothing) {
  const auto& c = kStreams[0];
  const std::string path = kData + "/" + c.path;
  auto ref = e2e::reference_decode(path);
  const char* component = nullptr;
  frames f = read_frames(path, &component);
  ASSERT_FALSE(ref.empty());

  auto d = make_decoder();
  ASSERT_TRUE(d->open(component)) << d->error();
  ASSERT_TRUE(d->start()) << d->error();
  send_frames(*d, f, 0, f.data.size() / 2, 0, true);
  ASSERT_TRUE(d->pause()) << d->error();
  OMX_STATETYPE state = OMX_StateInvalid;
  auto* comp = static_cast<OMX_COMPONENTTYPE*>(d->handle());
  ASSERT_EQ(comp->GetState(comp, &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StatePause);
  ASSERT_TRUE(d->resume()) << d->error();
  send_frames(*d, f, f.data.size() / 2, f.data.size(), 0, false);
  ASSERT_TRUE(d->finish()) << d->error();
  ASSERT_EQ(got_.pictures.size(), ref.size());
  expect_reference(ref, 0, ref.size(), 0);
  EXPECT_EQ(d->eos_events(), 1);
  ASSERT_TRUE(d->stop()) << d->error();
  ASSERT_TRUE(d->close()) << d->error();
}

// H.264 in MP4: avcC configuration and length-prefixed samples reach the component in Annex B.
TEST_F(EndToEndTest, Mp4SampleDecodesLikeLibavcodec) {
  const std::string path = std::string(HARLOW_SAMPLE_DIR) + "/testsrc-320x240.mp4";
  auto ref = e2e::reference_decode(path);
  const char* component = nullptr;
  frames f = read_frames(path, &component);
  ASSERT_FALSE(ref.empty());
  ASSERT_FALSE(f.config.empty());
  EXPECT_EQ(f.config[0], 0);
  auto d = make_decoder();
  ASSERT_TRUE(d->open(component)) << d->error();
  ASSERT_TRUE(d->start()) << d->error();
  send_frames(*d, f, 0, f.data.size(), 0, true);
  ASSERT_TRUE(d->finish()) << d->error();
  ASSERT_EQ(got_.pictures.size(), ref.size());
  expect_reference(ref, 0, ref.size(), 0);
  ASSERT_TRUE(d->stop()) << d->error();
  ASSERT_TRUE(d->close()) << d->error();
}

// The debug timestamp check ("zorc.dec.debug.ts"), through the IL core: every picture's
// timestamp is compared with the smallest input timestamp still pending, and a mismatch is
// logged. The B-frame stream goes out in display order, so stamps in display order come back
// in order and stamps in stream order do not.
const char kTimestampCheckFailed[] = "\n ERROR in omx_vdec::async_message_process timestamp Check";

size_t timestamp_check_failures() {
  size_t n = 0;
  for (const auto& line : harlow::log::captured()) n += line.text == kTimestampCheckFailed;
  return n;
}

// Stamps for the frames of `ref`'s stream: base + interval x (the frame's place in display
// order), or x (its place in the stream) when `stream_order`.
std::vector<int64_t> stamps(const std::vector<e2e::reference_picture>& ref, int64_t base,
                            bool stream_order) {
  std::vector<int64_t> out(ref.size());
  for (size_t k = 0; k < ref.size(); ++k) {
    const size_t frame = static_cast<size_t>(ref[k].frame);
    out[frame] = base + kInterval * static_cast<int64_t>(stream_order ? frame : k);
  }
  return out;
}

class DebugTimestampTest : public EndToEndTest {
 protected:
  void TearDown() override { harlow::props::set("zorc.dec.debug.ts", nullptr); }

  // Frames [from, to) with their stamps; the stream carries its headers in band, so no
  // configuration buffer (which would hold a stamp of its own) goes first.
  static void send_stamped(omx_decoder& d, const frames& f, size_t from, size_t to,
                           const std::vector<int64_t>& ts) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_TRUE(d.send(f.data[i].data(), f.data[i].size(), ts[i], OMX_BUFFERFLAG_ENDOFFRAME))
          << d.error() << " (frame " << i << ")";
    }
  }
  static bool ascending(const std::vector<int64_t>& v) {
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] <= v[i - 1]) return false;
    return true;
  }
};

TEST_F(DebugTimestampTest, LogsPicturesThatLeaveTheOrderOfThePendingStamps) {
  struct check_case {
    const char* property;
    bool stream_order;  // stamps in stream order: pictures come back out of order
    bool logged;        // the check reports mismatches
  };
  const check_case cases[] = {
      {"1", false, false},
      {"1", true, true},
      {"0", true, false},  // the check is off
  };
  const std::string path = kData + "/" + kStreams[0].path;
  auto ref = e2e::reference_decode(path);
  const char* component = nullptr;
  frames f = read_frames(path, &component);
  ASSERT_EQ(ref.size(), f.data.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("property ") + c.property +
                 (c.stream_order ? ", stream order" : ", display order"));
    got_ = received{};
    harlow::props::set("zorc.dec.debug.ts", c.property);
    harlow::log::clear_capture();
    const int64_t base = 5000;
    auto ts = stamps(ref, base, c.stream_order);
    auto d = make_decoder();
    ASSERT_TRUE(d->open(component)) << d->error();
    EXPECT_TRUE(harlow::log::captured_contains(std::string("zorc.dec.debug.ts value is ") +
                                               c.property));
    ASSERT_TRUE(d->start()) << d->error();
    send_stamped(*d, f, 0, f.data.size(), ts);
    // The end of stream is stamped after every picture, so it is the last one pending.
    ASSERT_TRUE(d->finish(base + kInterval * static_cast<int64_t>(f.data.size()))) << d->error();
    ASSERT_EQ(got_.pictures.size(), ref.size());
    for (size_t k = 0; k < ref.size(); ++k) {
      EXPECT_TRUE(got_.pictures[k] == ref[k].planar) << "picture " << k;
      EXPECT_EQ(got_.timestamps[k], ts[ref[k].frame]) << "picture " << k;
    }
    EXPECT_EQ(ascending(got_.timestamps), !c.stream_order);
    if (c.logged) {
      EXPECT_GT(timestamp_check_failures(), 0u);
    } else {
      EXPECT_EQ(timestamp_check_failures(), 0u);
    }
    ASSERT_TRUE(d->stop()) << d->error();
    ASSERT_TRUE(d->close()) << d->error();
  }
}

// A flush halfway leaves stamps of frames whose pictures never came; the flush forgets them,
// so the stream sent again, stamped later than all of them, is checked clean.
TEST_F(DebugTimestampTest, AFlushForgetsTheStampsOfFramesThatNeverCameBack) {
  const std::string path = kData + "/" + kStreams[0].path;
  auto ref = e2e::reference_decode(path);
  const char* component = nullptr;
  frames f = read_frames(path, &component);
  ASSERT_EQ(ref.size(), f.data.size());
  harlow::props::set("zorc.dec.debug.ts", "1");
  harlow::log::clear_capture();
  auto d = make_decoder();
  ASSERT_TRUE(d->open(component)) << d->error();
  ASSERT_TRUE(d->start()) << d->error();
  const size_t half = f.data.size() / 2;
  send_stamped(*d, f, 0, half, stamps(ref, 0, false));
  ASSERT_TRUE(d->flush()) << d->error();
  const size_t before = got_.pictures.size();
  ASSERT_LT(before, half) << "some frames sent before the flush never came back";
  EXPECT_EQ(timestamp_check_failures(), 0u);

  const int64_t base = 10000000;
  send_stamped(*d, f, 0, f.data.size(), stamps(ref, base, false));
  ASSERT_TRUE(d->finish(base + kInterval * static_cast<int64_t>(f.data.size()))) << d->error();
  ASSERT_EQ(got_.pictures.size(), before + ref.size());
  EXPECT_EQ(got_.timestamps[before], base);
  EXPECT_EQ(timestamp_check_failures(), 0u);
}

// A stream larger than the 720p hardware, when the client did not set its size first: the
// stream's headers give one hardware error, no picture comes out, and the component still
// goes back to Loaded.
TEST_F(EndToEndTest, StreamBeyondTheHardwareIsAHardwareErrorWithoutPictures) {
  const char* component = nullptr;
  frames f = read_frames(kData + "/backend/h264_1920x1080.264", &component);
  ASSERT_EQ(f.data.size(), 3u);
  auto d = make_decoder();
  ASSERT_TRUE(d->open(component)) << d->error();
  ASSERT_TRUE(d->start()) << d->error();
  bool ok = true;
  for (size_t i = 0; ok && i < f.data.size(); ++i)
    ok = d->send(f.data[i].data(), f.data[i].size(), kInterval * static_cast<int64_t>(i), 0);
  if (ok) ok = d->finish();
  EXPECT_FALSE(ok);
  EXPECT_NE(d->error().find("0x80001009"), std::string::npos) << d->error();
  EXPECT_TRUE(got_.pictures.empty());
  ASSERT_TRUE(d->stop()) << d->error();
  ASSERT_TRUE(d->close()) << d->error();
}

template <typename T>
void init_omx_record(T* r, OMX_U32 port) {
  std::memset(r, 0, sizeof(*r));
  r->nSize = sizeof(*r);
  r->nVersion.s.nVersionMajor = 1;
  r->nVersion.s.nVersionMinor = 1;
  r->nPortIndex = port;
}

// A client written straight against the IL core, for the command sequences media frameworks
// send that harlow-decode does not: its callbacks only record, the test thread decides.
class raw_client {
 public:
  ~raw_client() {
    if (handle_ != nullptr) OMX_FreeHandle(handle_);
  }

  // A handle on the component in frame mode.
  bool open(const char* name) {
    OMX_CALLBACKTYPE cb = {on_event, on_buffer<&raw_client::free_inputs_>,
                           on_buffer<&raw_client::filled_>};
    if (OMX_GetHandle(&handle_, const_cast<OMX_STRING>(name), this, &cb) != OMX_ErrorNone)
      return false;
    comp = static_cast<OMX_COMPONENTTYPE*>(handle_);
    OMX_VEXA_PARAM_FRAMEPACKINGTYPE packing;
    init_omx_record(&packing, 0);
    packing.nFramePackingFormat = OMX_VEXA_FramePacking_OnlyOneCompleteFrame;
    return comp->SetParameter(handle_, OMX_VexaIndexParamFramePackingFormat, &packing) ==
           OMX_ErrorNone;
  }
  OMX_PARAM_PORTDEFINITIONTYPE port(OMX_U32 index) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    init_omx_record(&def, index);
    EXPECT_EQ(comp->GetParameter(handle_, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    return def;
  }
  std::vector<OMX_BUFFERHEADERTYPE*> allocate(OMX_U32 index) {
    const OMX_PARAM_PORTDEFINITIONTYPE def = port(index);
    std::vector<OMX_BUFFERHEADERTYPE*> all(def.nBufferCountActual);
    for (auto& b : all) {
      EXPECT_EQ(comp->AllocateBuffer(handle_, &b, index, nullptr, def.nBufferSize),
                OMX_ErrorNone);
      if (index == 0) {
        std::lock_guard<std::mutex> lock(lock_);
        free_inputs_.push_back(b);
      }
    }
    return all;
  }
  // Sends the command and waits for its completion, handing nothing else.
  bool command(OMX_COMMANDTYPE cmd, OMX_U32 param) {
    if (comp->SendCommand(handle_, cmd, param, nullptr) != OMX_ErrorNone) return false;
    return wait([&] { return take(OMX_EventCmdComplete, cmd, static_cast<uint32_t>(param)); });
  }
  // One frame in the next free input buffer (the caller knows one is free).
  OMX_ERRORTYPE send(const std::vector<uint8_t>& bytes, int64_t timestamp, uint32_t flags) {
    OMX_BUFFERHEADERTYPE* b;
    {
      std::lock_guard<std::mutex> lock(lock_);
      b = free_inputs_.front();
      free_inputs_.pop_front();
    }
    if (!bytes.empty()) std::memcpy(b->pBuffer, bytes.data(), bytes.size());
    b->nFilledLen = static_cast<OMX_U32>(bytes.size());
    b->nOffset = 0;
    b->nTimeStamp = timestamp;
    b->nFlags = flags;
    return comp->EmptyThisBuffer(handle_, b);
  }

  // Waits (generously) until `done` holds, with the lock held while it is asked.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(lock_);
    return wake_.wait_for(lock, std::chrono::seconds(20), done);
  }
  // Takes the event if it came; with the lock held.
  bool take(OMX_EVENTTYPE e, uint32_t d1, uint32_t d2) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->type == e && it->data1 == d1 && it->data2 == d2) {
        events_.erase(it);
        return true;
      }
    }
    return false;
  }

  OMX_COMPONENTTYPE* comp = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<component_event> events_;           // guarded by lock_
  std::deque<OMX_BUFFERHEADERTYPE*> free_inputs_;  // guarded by lock_
  std::deque<OMX_BUFFERHEADERTYPE*> filled_;       // guarded by lock_

 private:
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR) {
    auto* self = static_cast<raw_client*>(app);
    std::lock_guard<std::mutex> lock(self->lock_);
    self->events_.push_back({e, static_cast<uint32_t>(d1), static_cast<uint32_t>(d2)});
    self->wake_.notify_all();
    return OMX_ErrorNone;
  }
  // EmptyBufferDone and FillBufferDone: the buffer joins its queue.
  template <std::deque<OMX_BUFFERHEADERTYPE*> raw_client::*queue>
  static OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* self = static_cast<raw_client*>(app);
    std::lock_guard<std::mutex> lock(self->lock_);
    (self->*queue).push_back(h);
    self->wake_.notify_all();
    return OMX_ErrorNone;
  }

  OMX_HANDLETYPE handle_ = nullptr;
};

// The layout of the output port's pictures.
picture_format format_of(const OMX_PARAM_PORTDEFINITIONTYPE& out) {
  return {static_cast<uint32_t>(out.format.video.nFrameWidth),
          static_cast<uint32_t>(out.format.video.nFrameHeight),
          static_cast<uint32_t>(out.format.video.nStride),
          static_cast<uint32_t>(out.format.video.nSliceHeight)};
}

// The tests of a client written straight against the IL core.
class RawClientTest : public EndToEndTest {
 protected:
  // Sends frames [sent, end) stamped base + index x interval as input buffers come back, then
  // an empty end-of-stream buffer, giving every output buffer back until the end of stream
  // came; the pictures land in `got_`.
  void feed_to_the_end(raw_client& client, const frames& f, size_t sent, int64_t base,
                       const picture_format& format) {
    bool eos = false;
    while (!eos) {
      OMX_BUFFERHEADERTYPE* done = nullptr;
      ASSERT_TRUE(client.wait([&] {
        if (!client.filled_.empty()) {
          done = client.filled_.front();
          client.filled_.pop_front();
        }
        return done != nullptr || (sent <= f.data.size() && !client.free_inputs_.empty());
      })) << got_.pictures.size() << " pictures";
      if (done == nullptr) {
        const bool last = sent == f.data.size();
        const std::vector<uint8_t> none;
        ASSERT_EQ(client.send(last ? none : f.data[sent],
                              base + kInterval * static_cast<int64_t>(sent),
                              last ? OMX_BUFFERFLAG_EOS : OMX_BUFFERFLAG_ENDOFFRAME),
                  OMX_ErrorNone);
        ++sent;
        continue;
      }
      eos = (done->nFlags & OMX_BUFFERFLAG_EOS) != 0;
      if (done->nFilledLen > 0) {
        decoded_picture p;
        p.data = done->pBuffer + done->nOffset;
        p.length = done->nFilledLen;
        p.format = format;
        std::vector<uint8_t> planar;
        ASSERT_TRUE(crop_to_planar(p, &planar));
        got_.pictures.push_back(std::move(planar));
        got_.timestamps.push_back(done->nTimeStamp);
        got_.formats.push_back(format);
      }
      if (!eos) {
        ASSERT_EQ(client.comp->FillThisBuffer(client.comp, done), OMX_ErrorNone);
      }
    }
  }

  // Executing to Idle, then to Loaded with every buffer freed.
  static void back_to_loaded(raw_client& client, const std::vector<OMX_BUFFERHEADERTYPE*>& inputs,
                             const std::vector<OMX_BUFFERHEADERTYPE*>& outputs) {
    ASSERT_TRUE(client.command(OMX_CommandStateSet, OMX_StateIdle));
    ASSERT_EQ(client.comp->SendCommand(client.comp, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
              OMX_ErrorNone);
    for (auto* b : inputs) ASSERT_EQ(client.comp->FreeBuffer(client.comp, 0, b), OMX_ErrorNone);
    for (auto* b : outputs) ASSERT_EQ(client.comp->FreeBuffer(client.comp, 1, b), OMX_ErrorNone);
    ASSERT_TRUE(client.wait([&] { return client.take(OMX_EventCmdComplete, 0, OMX_StateLoaded); }));
  }

  // Loaded to Idle with the buffers of both ports (or only the input port's), then Executing.
  static void to_executing(raw_client& client, std::vector<OMX_BUFFERHEADERTYPE*>* inputs,
                           std::vector<OMX_BUFFERHEADERTYPE*>* outputs) {
    ASSERT_EQ(client.comp->SendCommand(client.comp, OMX_CommandStateSet, OMX_StateIdle, nullptr),
              OMX_ErrorNone);
    *inputs = client.allocate(0);
    if (outputs) *outputs = client.allocate(1);
    ASSERT_TRUE(client.wait([&] { return client.take(OMX_EventCmdComplete, 0, OMX_StateIdle); }));
    ASSERT_TRUE(client.command(OMX_CommandStateSet, OMX_StateExecuting));
  }
};

// A client that keeps its output port disabled until it hears the stream's geometry, as some
// media frameworks do: the settings change comes from the input alone, and once the port is
// enabled with buffers of that size every picture comes out.
TEST_F(RawClientTest, OutputPortEnabledOnlyAfterTheStreamsGeometry) {
  const stream_case& c = kStreams[0];
  const std::string path = kData + "/" + c.path;
  auto ref = e2e::reference_decode(path);
  const char* name = nullptr;
  frames f = read_frames(path, &name);
  ASSERT_EQ(ref.size(), f.data.size());
  raw_client client;
  ASSERT_TRUE(client.open(name));
  ASSERT_TRUE(client.command(OMX_CommandPortDisable, 1));
  std::vector<OMX_BUFFERHEADERTYPE*> inputs, outputs;
  to_executing(client, &inputs, nullptr);

  // Frames, each as an input buffer comes back; the geometry comes with no output buffer.
  size_t sent = 0;
  bool settings = false;
  while (!settings && sent < f.data.size()) {
    ASSERT_TRUE(client.wait([&] {
      settings = client.take(OMX_EventPortSettingsChanged, 1, 0);
      return settings || !client.free_inputs_.empty();
    })) << "no settings change and no input buffer back after " << sent << " frames";
    if (!settings) {
      ASSERT_EQ(client.send(f.data[sent], kInterval * static_cast<int64_t>(sent),
                            OMX_BUFFERFLAG_ENDOFFRAME),
                OMX_ErrorNone);
      ++sent;
    }
  }
  ASSERT_TRUE(settings) << "the stream's geometry came only after the whole stream";

  const OMX_PARAM_PORTDEFINITIONTYPE out = client.port(1);
  EXPECT_EQ(out.format.video.nFrameWidth, c.width);
  EXPECT_EQ(out.format.video.nFrameHeight, c.height);
  ASSERT_EQ(client.comp->SendCommand(client.comp, OMX_CommandPortEnable, 1, nullptr),
            OMX_ErrorNone);
  outputs = client.allocate(1);
  ASSERT_TRUE(client.wait([&] { return client.take(OMX_EventCmdComplete, OMX_CommandPortEnable, 1); }));
  for (auto* b : outputs) ASSERT_EQ(client.comp->FillThisBuffer(client.comp, b), OMX_ErrorNone);

  // The rest of the stream, then its end; every picture is libavcodec's.
  feed_to_the_end(client, f, sent, 0, format_of(out));
  ASSERT_EQ(got_.pictures.size(), ref.size());
  expect_reference(ref, 0, ref.size(), 0);
  back_to_loaded(client, inputs, outputs);
}

// A seek as a media framework sends it: pause, flush port 0, flush port 1, resume, in either
// order of the two flushes. A picture decoded before it but still waiting for an output buffer
// never comes out afterwards: the first picture after the seek is the stream's first again.
TEST_F(RawClientTest, SeekWithSeparateFlushesLeavesNoPictureFromBefore) {
  // H.263: every frame is a picture at once, so one input buffer back means one picture waits.
  const stream_case& c = kStreams[2];
  const std::string path = kData + "/" + c.path;
  auto ref = e2e::reference_decode(path);
  const char* name = nullptr;
  frames f = read_frames(path, &name);
  ASSERT_EQ(ref.size(), f.data.size());
  for (const OMX_U32 first : {0u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "port " << first << " flushed first");
    got_ = received{};
    raw_client client;
    ASSERT_TRUE(client.open(name));
    // The stream's size first, so no reconfiguration comes between.
    OMX_PARAM_PORTDEFINITIONTYPE in = client.port(0);
    in.format.video.nFrameWidth = c.width;
    in.format.video.nFrameHeight = c.height;
    ASSERT_EQ(client.comp->SetParameter(client.comp, OMX_IndexParamPortDefinition, &in),
              OMX_ErrorNone);
    std::vector<OMX_BUFFERHEADERTYPE*> inputs, outputs;
    to_executing(client, &inputs, &outputs);
    const picture_format format = format_of(client.port(1));

    // No output buffer given: three frames go in, and once the first is back its picture
    // waits for an output buffer (the hardware takes no more frames meanwhile).
    size_t sent = 0;
    for (; sent < 3; ++sent) {
      ASSERT_EQ(client.send(f.data[sent], kInterval * static_cast<int64_t>(sent),
                            OMX_BUFFERFLAG_ENDOFFRAME),
                OMX_ErrorNone);
    }
    ASSERT_TRUE(client.wait([&] { return client.free_inputs_.size() > inputs.size() - sent; }));

    ASSERT_TRUE(client.command(OMX_CommandStateSet, OMX_StatePause));
    ASSERT_TRUE(client.command(OMX_CommandFlush, first));
    ASSERT_TRUE(client.command(OMX_CommandFlush, 1 - first));
    ASSERT_TRUE(client.command(OMX_CommandStateSet, OMX_StateExecuting));
    ASSERT_TRUE(client.wait([&] { return client.free_inputs_.size() == inputs.size(); }));
    {
      std::lock_guard<std::mutex> lock(client.lock_);
      EXPECT_TRUE(client.filled_.empty()) << "no output buffer was given";
    }

    // The whole stream again, from its first frame, stamped anew.
    const int64_t base = 10000000;
    for (auto* b : outputs) ASSERT_EQ(client.comp->FillThisBuffer(client.comp, b), OMX_ErrorNone);
    feed_to_the_end(client, f, 0, base, format);
    ASSERT_EQ(got_.pictures.size(), ref.size());
    expect_reference(ref, 0, ref.size(), base);
    back_to_loaded(client, inputs, outputs);
  }
}

// The conversion of avcC records and length-prefixed samples, including malformed ones.
TEST(AnnexBConversion, ConvertsAndRefusesOverruns) {
  const std::vector<uint8_t> avcc = {1, 0x64, 0, 0x1e, 0xff, 0xe1, 0, 3, 0x67, 0xaa, 0xbb,
                                     1, 0, 2, 0x68, 0xcc};
  std::vector<uint8_t> out;
  ASSERT_EQ(avcc_to_annexb(avcc.data(), avcc.size(), &out), 4);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0xaa, 0xbb, 0, 0, 0, 1, 0x68, 0xcc}));
  for (size_t cut = 0; cut < avcc.size(); ++cut) {
    std::vector<uint8_t> untouched = {9};
    EXPECT_EQ(avcc_to_annexb(avcc.data(), cut, &untouched), 0) << "cut at " << cut;
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
  }
  const std::vector<uint8_t> sample = {0, 0, 0, 2, 0x65, 0x11, 0, 0, 0, 1, 0x41};
  ASSERT_TRUE(sample_to_annexb(sample.data(), sample.size(), 4, &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x11, 0, 0, 0, 1, 0x41}));
  EXPECT_FALSE(sample_to_annexb(sample.data(), sample.size() - 1, 4, &out));
  EXPECT_FALSE(sample_to_annexb(sample.data(), 3, 4, &out));
  const std::vector<uint8_t> short_lengths = {0, 1, 0x09, 0, 2, 0x41, 0x42};
  ASSERT_TRUE(sample_to_annexb(short_lengths.data(), short_lengths.size(), 2, &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x41, 0x42}));
}

}  // namespace

// The default input mode: every stream's bytes in buffers of a few sizes, each buffer timed as
// the frame its last byte belongs to. The pictures are libavcodec's, in display order, with one
// end of stream; where every start code and the byte after it arrive in a buffer of their own
// frame (buffers of at most five bytes), each picture also keeps its frame's timestamp.
TEST_F(EndToEndTest, DefaultInputModeInAnySlicingGivesLibavcodecsPictures) {
  const size_t kChunks[] = {3, 188, 4096, 65536};
  for (const auto& c : kStreams) {
    const std::string path = kData + "/" + c.path;
    if (std::string(c.path).find(".avi") != std::string::npos) continue;  // a container
    auto ref = e2e::reference_decode(path);
    ASSERT_FALSE(ref.empty());
    std::vector<uint8_t> bytes;
    {
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      int ch;
      while ((ch = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(ch));
      std::fclose(f);
    }
    stream_reader r;
    ASSERT_TRUE(r.open(path)) << r.error();
    std::vector<int64_t> starts;  // file offset of each frame
    stream_frame frame;
    while (r.next(&frame)) starts.push_back(frame.position);
    ASSERT_EQ(starts.size(), ref.size());
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(c.path) + " chunk " + std::to_string(chunk));
      got_ = received{};
      auto d = make_decoder();
      ASSERT_TRUE(d->open(c.component, false)) << d->error();
      ASSERT_TRUE(d->start()) << d->error();
      const int64_t base = 7000;
      size_t k = 0;
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        while (k + 1 < starts.size() && starts[k + 1] <= static_cast<int64_t>(at + n - 1)) ++k;
        ASSERT_TRUE(d->send(bytes.data() + at, n, base + kInterval * static_cast<int64_t>(k), 0))
            << d->error();
      }
      ASSERT_TRUE(d->finish()) << d->error();
      ASSERT_EQ(got_.pictures.size(), ref.size());
      for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_TRUE(got_.pictures[i] == ref[i].planar) << "picture " << i << " differs";
        if (chunk <= 5) {
          EXPECT_EQ(got_.timestamps[i], base + kInterval * static_cast<int64_t>(ref[i].frame))
              << "picture " << i;
        }
      }
      EXPECT_EQ(d->eos_buffers(), 1);
      EXPECT_EQ(d->eos_events(), 1);
      ASSERT_TRUE(d->stop()) << d->error();
      EXPECT_EQ(d->input_count(), 0u);
      ASSERT_TRUE(d->close()) << d->error();
    }
  }
}

namespace {

// The bytes of a file.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t block[4096];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return bytes;
}

// One buffer of a bare stream: bytes and timestamp.
struct raw_buffer {
  std::vector<uint8_t> data;
  int64_t timestamp;
  bool operator==(const raw_buffer& o) const { return data == o.data && timestamp == o.timestamp; }
};

// The whole file in memory, cut into `chunk`-byte buffers, each timed as the last frame that
// starts at or before its last byte (0 before any frame); a frame of unknown position (-1) and
// every frame after it time nothing.
std::vector<raw_buffer> whole_file_buffers(const std::vector<uint8_t>& bytes, size_t chunk,
                                           const std::vector<std::pair<int64_t, int64_t>>& starts) {
  std::vector<raw_buffer> out;
  size_t known = 0;  // frames before the first of unknown position
  while (known < starts.size() && starts[known].first >= 0) ++known;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    const int64_t last = static_cast<int64_t>(at + n - 1);
    int64_t ts = starts.empty() ? 0 : starts[0].second;
    for (size_t k = 1; k < known && starts[k].first <= last; ++k) ts = starts[k].second;
    out.push_back({std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                        bytes.begin() + static_cast<long>(at + n)),
                   ts});
  }
  return out;
}

// The frames of a list of (position, timestamp) starts, one per call; `*next` counts the calls
// that gave one.
raw_stream_slicer::frame_source frames_from(const std::vector<std::pair<int64_t, int64_t>>& starts,
                                            size_t* next) {
  return [&starts, next](int64_t* position, int64_t* timestamp) {
    if (*next == starts.size()) return false;
    *position = starts[*next].first;
    *timestamp = starts[*next].second;
    ++*next;
    return true;
  };
}

// What the slicer hands out for a file and a list of frame starts.
std::vector<raw_buffer> sliced(const std::string& path, size_t chunk, size_t read_size,
                               const std::vector<std::pair<int64_t, int64_t>>& starts,
                               size_t* asked = nullptr) {
  size_t next = 0;
  raw_stream_slicer slicer(chunk, frames_from(starts, &next), read_size);
  std::vector<raw_buffer> out;
  EXPECT_TRUE(slicer.open(path)) << slicer.error();
  const uint8_t* data = nullptr;
  size_t n = 0;
  int64_t ts = 0;
  while (slicer.next(&data, &n, &ts)) out.push_back({std::vector<uint8_t>(data, data + n), ts});
  EXPECT_TRUE(slicer.error().empty()) << slicer.error();
  if (asked != nullptr) *asked = next;
  return out;
}

// A file written for one test and removed after it.
class RawStreamSlicerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harlow-slicer-test-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void write(const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  std::string path_;
};

}  // namespace

// Every pair of buffer and read sizes gives the buffers of the whole file in memory: the bytes
// in order, every buffer but the last full, each timed as the frame its last byte belongs to; a
// frame of unknown position holds the timing where it stands; the frames are asked for only as
// far as the bytes have gone.
TEST_F(RawStreamSlicerTest, BuffersAreThoseOfTheWholeFileWhateverTheReadSize) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  write(bytes);
  using starts = std::vector<std::pair<int64_t, int64_t>>;
  struct frames_case {
    const char* what;
    starts frames;
  };
  const frames_case cases[] = {
      {"none", {}},
      {"first frame after the first bytes", {{10, 500}, {250, 600}, {251, 700}, {999, 800}}},
      {"frame at 0", {{0, 1}, {100, 2}, {400, 3}, {401, 4}, {700, 5}}},
      {"unknown position", {{0, 1}, {100, 2}, {-1, 3}, {600, 4}}},
  };
  const size_t chunks[] = {1, 3, 100, 999, 1000, 4096};
  const size_t reads[] = {1, 7, 64, 65536};
  for (const frames_case& c : cases) {
    for (size_t chunk : chunks) {
      const auto expected = whole_file_buffers(bytes, chunk, c.frames);
      ASSERT_EQ(expected.size(), (bytes.size() + chunk - 1) / chunk);
      for (size_t read : reads) {
        SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk) + ", read " +
                     std::to_string(read));
        EXPECT_TRUE(sliced(path_, chunk, read, c.frames) == expected);
      }
    }
  }
  // Frames far beyond the first buffer are not asked for before it goes out.
  size_t asked = 0;
  (void)sliced(path_, 1000, 65536, {{0, 1}, {10, 2}, {20, 3}}, &asked);
  EXPECT_EQ(asked, 3u);
  const starts late = {{0, 1}, {500, 2}, {600, 3}, {700, 4}};
  size_t next = 0;
  raw_stream_slicer slicer(100, frames_from(late, &next));
  ASSERT_TRUE(slicer.open(path_));
  const uint8_t* data = nullptr;
  size_t n = 0;
  int64_t ts = 0;
  ASSERT_TRUE(slicer.next(&data, &n, &ts));
  EXPECT_EQ(ts, 1);
  EXPECT_EQ(next, 2u) << "the first buffer needs the frame at 0 and the one after it only";
}

TEST_F(RawStreamSlicerTest, MissingFileIsAnError) {
  raw_stream_slicer slicer(100, [](int64_t*, int64_t*) { return false; });
  EXPECT_FALSE(slicer.open(path_ + ".missing"));
  EXPECT_NE(slicer.error().find("cannot read"), std::string::npos) << slicer.error();
  const uint8_t* data = nullptr;
  size_t n = 0;
  int64_t ts = 0;
  EXPECT_FALSE(slicer.next(&data, &n, &ts));
}

// A bare stream read as it goes, with the demuxer's frames, against the whole file in memory,
// through the component: the same buffers, and the same pictures (libavcodec's) with the same
// timestamps, whatever the buffer and read sizes.
TEST_F(EndToEndTest, RawStreamReadAsItGoesGivesThePicturesAndTimestampsOfTheWholeFile) {
  struct sizes {
    size_t chunk, read;
  };
  const sizes pairs[] = {{3, 1}, {188, 7}, {4096, 100}, {65536, 65536}};
  for (const auto& c : kStreams) {
    if (std::string(c.path).find(".avi") != std::string::npos) continue;  // a container
    const std::string path = kData + "/" + c.path;
    auto ref = e2e::reference_decode(path);
    ASSERT_FALSE(ref.empty());
    const std::vector<uint8_t> bytes = file_bytes(path);
    std::vector<std::pair<int64_t, int64_t>> starts;
    {
      stream_reader r;
      ASSERT_TRUE(r.open(path)) << r.error();
      stream_frame frame;
      while (r.next(&frame)) starts.emplace_back(frame.position, frame.timestamp);
    }
    ASSERT_EQ(starts.size(), ref.size());
    for (const sizes& s : pairs) {
      SCOPED_TRACE(std::string(c.path) + " chunk " + std::to_string(s.chunk) + " read " +
                   std::to_string(s.read));
      const auto whole = whole_file_buffers(bytes, s.chunk, starts);
      // The streamed road asks the demuxer itself, as the decode command does.
      stream_reader r;
      ASSERT_TRUE(r.open(path)) << r.error();
      stream_frame frame;
      raw_stream_slicer slicer(s.chunk, [&](int64_t* position, int64_t* timestamp) {
        if (!r.next(&frame)) return false;
        *position = frame.position;
        *timestamp = frame.timestamp;
        return true;
      }, s.read);
      ASSERT_TRUE(slicer.open(path)) << slicer.error();
      std::vector<raw_buffer> streamed;
      received road[2];
      for (int pass = 0; pass < 2; ++pass) {
        got_ = received{};
        auto d = make_decoder();
        ASSERT_TRUE(d->open(c.component, false)) << d->error();
        ASSERT_TRUE(d->start()) << d->error();
        if (pass == 0) {
          for (const raw_buffer& b : whole) {
            ASSERT_TRUE(d->send_bytes(b.data.data(), b.data.size(), s.chunk, b.timestamp, 0))
                << d->error();
          }
        } else {
          const uint8_t* data = nullptr;
          size_t n = 0;
          int64_t ts = 0;
          while (slicer.next(&data, &n, &ts)) {
            streamed.push_back({std::vector<uint8_t>(data, data + n), ts});
            ASSERT_TRUE(d->send_bytes(data, n, s.chunk, ts, 0)) << d->error();
          }
          ASSERT_TRUE(slicer.error().empty()) << slicer.error();
          ASSERT_TRUE(r.error().empty()) << r.error();
        }
        ASSERT_TRUE(d->finish()) << d->error();
        ASSERT_TRUE(d->stop()) << d->error();
        ASSERT_TRUE(d->close()) << d->error();
        road[pass] = got_;
      }
      EXPECT_TRUE(streamed == whole) << "the buffers differ from the whole file's";
      ASSERT_EQ(road[1].pictures.size(), ref.size());
      for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_TRUE(road[1].pictures[i] == ref[i].planar) << "picture " << i << " differs";
      }
      EXPECT_TRUE(road[1].pictures == road[0].pictures);
      EXPECT_EQ(road[1].timestamps, road[0].timestamps);
    }
  }
}
