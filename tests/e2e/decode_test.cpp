// Real streams decoded through the IL core by the component on the emulator's libavcodec
// backend, one frame per buffer: every picture must equal libavcodec's own decoding of the file,
// in display order with its own frame's timestamp, through the output port reconfiguration,
// flushes, pause and the way back to Loaded.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/reference_decode.h"
#include "tools/decode/omx_decoder.h"
#include "tools/decode/picture_crop.h"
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
