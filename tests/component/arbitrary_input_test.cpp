// The default input mode through the component: how streams are cut into the frames the driver
// receives at their ends and starts (end of stream on data or on an empty buffer, start codes or
// length prefixes, no internal buffer free, a second stream without a flush), codec
// configuration, VC-1's first-buffer test, H.264 timestamps and pan-scan keying, and what a
// unit larger than an input buffer does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component/extradata_flags.h"
#include "tests/bitstream/framing_streams.h"
#include "tests/component/arbitrary_fixture.h"
#include "tests/component/h264_units.h"
#include "vexa_extensions.h"

namespace {

using namespace harlow::test;
using namespace harlow::test::h264_units;
using bytes = std::vector<uint8_t>;
using peer = omx_vdec_input_peer;

const char* const kAvc = "OMX.vexa.video.decoder.avc";
const char* const kMpeg4 = "OMX.vexa.video.decoder.mpeg4";
const char* const kH263 = "OMX.vexa.video.decoder.h263";
const char* const kVc1 = "OMX.vexa.video.decoder.vc1";

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Units in start-code form as a length-prefixed stream with `size`-byte lengths.
bytes length_prefixed(const bytes& annexb, unsigned size) {
  return framing_test::to_length_prefixed(framing_test::split_nal_units(annexb), size);
}

// An AVC decoder configuration record (ISO/IEC 14496-15) holding one SPS and one PPS, given in
// start-code form, with `size`-byte NAL length fields.
bytes avcc_record(const bytes& sps, const bytes& pps, unsigned size) {
  const bytes s(sps.begin() + 4, sps.end());  // the units without their start codes
  const bytes p(pps.begin() + 4, pps.end());
  auto append_unit = [](bytes& out, const bytes& unit) {
    out.push_back(static_cast<uint8_t>(unit.size() >> 8));  // 16-bit length, big-endian
    out.push_back(static_cast<uint8_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  };
  // Version 1; the SPS's profile, constraint flags and level; the length size less one; one SPS.
  bytes r = {0x01, s[1], s[2], s[3], static_cast<uint8_t>(0xFC | (size - 1)), 0xE1};
  append_unit(r, s);
  r.push_back(0x01);  // one PPS
  append_unit(r, p);
  return r;
}

// --- MPEG-4 Part 2 and H.263 units ---

const bytes kVos = {0, 0, 1, 0xB0, 0x01};
const bytes kVo = {0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00};
const bytes kVol = {0, 0, 1, 0x20, 0x00, 0x86, 0x84, 0x00, 0x67};
bytes vop(uint8_t tag, size_t n = 12) {
  bytes out = {0, 0, 1, 0xB6, tag};
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(0x40 + (i * 7 + tag) % 0x3F));
  return out;
}
bytes h263_picture(uint8_t tag, size_t n = 12) {
  bytes out = {0, 0, 0x80, 0x02, tag};
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(0x40 + (i * 5 + tag) % 0x3F));
  return out;
}

// One expected driver frame.
driver_frame frame(bytes data, int64_t ts, uint32_t flags = 0) { return {std::move(data), ts, flags}; }

// Each piece as its own client buffer, timed as given; `eos` on the last one.
std::vector<client_buffer> buffers(const std::vector<std::pair<bytes, int64_t>>& pieces,
                                   bool eos_on_last = false) {
  std::vector<client_buffer> out;
  for (const auto& p : pieces) out.push_back({p.first, p.second, 0});
  if (eos_on_last && !out.empty()) out.back().flags |= OMX_BUFFERFLAG_EOS;
  return out;
}
client_buffer empty_eos(int64_t ts) { return {{}, ts, OMX_BUFFERFLAG_EOS}; }

// Re-slices buffers into `chunk`-byte pieces, each timed as the buffer its last byte came from,
// the flags of a buffer on the last piece cut from it.
std::vector<client_buffer> rechunk(const std::vector<client_buffer>& in, size_t chunk) {
  std::vector<client_buffer> out;
  bytes pending;
  for (const client_buffer& b : in) {
    if (b.data.empty()) {
      out.push_back(b);
      continue;
    }
    for (size_t at = 0; at < b.data.size(); at += chunk) {
      const size_t n = std::min(chunk, b.data.size() - at);
      client_buffer piece;
      piece.data = slice(b.data, at, n);
      piece.timestamp = b.timestamp;
      piece.flags = at + n == b.data.size() ? b.flags : 0;
      out.push_back(std::move(piece));
    }
  }
  return out;
}

std::string show(const std::vector<driver_frame>& frames) {
  std::string s;
  for (const driver_frame& f : frames) {
    char hex[4];
    s += "[";
    for (size_t i = 0; i < f.data.size() && i < 48; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", f.data[i]);
      s += hex;
    }
    s += " " + std::to_string(f.data.size()) + " bytes ts " +
         (f.timestamp == k_no_ts ? std::string("none") : std::to_string(f.timestamp)) +
         " flags " + std::to_string(f.flags) + "] ";
  }
  return s;
}

class ArbitraryInput : public ArbitraryFixture {
 protected:
  // Feeds the buffers and waits until every one is back and `eos` end-of-stream frames (and at
  // least `frames` frames) reached the driver.
  void feed(const std::vector<client_buffer>& in, size_t eos = 1, size_t at_least = 0) {
    ASSERT_TRUE(send_all(in));
    // Every buffer back first: while the driver holds its messages, waiting lets them through.
    ASSERT_TRUE(wait_all_back()) << show(frames());
    ASSERT_TRUE(eos == 0 || wait_eos_frames(eos)) << show(frames());
    ASSERT_TRUE(at_least == 0 || wait_frames(at_least)) << show(frames());
  }
  void expect_frames(const std::vector<driver_frame>& want) {
    const auto got = frames();
    EXPECT_EQ(got, want) << "got " << show(got) << "\nwant " << show(want);
  }
};

// --- End of stream ---

// H.264 access units: [AUD SPS PPS IDR] [AUD P] [AUD P later-slice] [AUD P], timed 0, 10, 20,
// 30 (the delimiter travels at the tail of the unit before it).
struct h264_stream {
  std::vector<bytes> units;  // access units as the client sends them
  std::vector<driver_frame> frames;  // as the driver must get them; the last one without EOS
};

h264_stream four_access_units() {
  h264_stream s;
  s.units = {cat({kAud, kSps, kPps, idr_slice(1)}), cat({kAud, p_slice(2)}),
             cat({kAud, p_slice(3), later_slice(3)}), cat({kAud, p_slice(4)})};
  s.frames = {frame(cat({kAud, kSps, kPps, idr_slice(1), kAud}), 0),
              frame(cat({p_slice(2), kAud}), 10), frame(cat({p_slice(3), later_slice(3), kAud}), 20),
              frame(p_slice(4), 30)};
  return s;
}

struct eos_case {
  const char* what;
  bool length_prefixed;    // NAL length 4 instead of start codes
  bool eos_on_empty;       // an empty buffer ends the stream, else the last data buffer
  bool no_free_buffer;     // two internal buffers, held by the driver until the client waits
  size_t chunk;            // client buffer size (0: one access unit per buffer)
};

const eos_case kEosCases[] = {
    {"start codes, EOS on data", false, false, false, 0},
    {"start codes, empty EOS", false, true, false, 0},
    {"length prefixes, EOS on data", true, false, false, 0},
    {"length prefixes, empty EOS", true, true, false, 0},
    {"start codes, EOS on data, none free", false, false, true, 0},
    {"start codes, empty EOS, none free", false, true, true, 0},
    {"length prefixes, EOS on data, none free", true, false, true, 0},
    {"length prefixes, empty EOS, none free", true, true, true, 0},
    {"start codes, EOS on data, 3-byte buffers", false, false, false, 3},
    {"length prefixes, empty EOS, 3-byte buffers, none free", true, true, true, 3},
};

// Every case twice in a row without a flush: the second stream is framed like the first, and
// the last access unit always goes out on its own with the end of stream.
TEST_F(ArbitraryInput, EndOfStreamMatrix) {
  for (const eos_case& k : kEosCases) {
    SCOPED_TRACE(k.what);
    prepare_component(kAvc, true, 0, 0, k.no_free_buffer ? 2 : 0);
    if (k.length_prefixed) {
      ASSERT_EQ(set_nal_size(*component_, 4), OMX_ErrorNone);
    }
    run_component();
    if (k.no_free_buffer) hold_driver();
    const h264_stream s = four_access_units();
    std::vector<driver_frame> want;
    for (int stream = 0; stream < 2; ++stream) {
      const int64_t base = stream * 1000;
      std::vector<client_buffer> in;
      for (size_t i = 0; i < s.units.size(); ++i) {
        const bytes data = k.length_prefixed ? length_prefixed(s.units[i], 4) : s.units[i];
        in.push_back({data, base + static_cast<int64_t>(i) * 10, 0});
      }
      if (k.eos_on_empty) {
        in.push_back(empty_eos(base + 99));
      } else {
        in.back().flags = OMX_BUFFERFLAG_EOS;
      }
      if (k.chunk != 0) in = rechunk(in, k.chunk);
      for (driver_frame f : s.frames) {
        f.timestamp += base;
        want.push_back(f);
      }
      want.back().flags = VDEC_FRAME_FLAG_EOS;
      ASSERT_NO_FATAL_FAILURE(feed(in, static_cast<size_t>(stream) + 1));
    }
    if (k.no_free_buffer) let_driver_go();
    expect_frames(want);
    EXPECT_EQ(hardware_errors(), 0u);
    to_loaded();
    component_.reset();
  }
}

// The last access unit of a stream ending on a data buffer is judged like every other: it never
// shares a decode buffer (and a timestamp) with the one before.
TEST_F(ArbitraryInput, LastAccessUnitOnTheEndOfStreamBufferGoesOutOnItsOwn) {
  start_component(kAvc, true);
  const bytes tail = cat({p_slice(2), p_slice(3)});  // two pictures in the last buffer
  feed({{cat({kSps, kPps, idr_slice(1)}), 100, 0}, {tail, 200, OMX_BUFFERFLAG_EOS}});
  expect_frames({frame(cat({kSps, kPps, idr_slice(1)}), 100), frame(p_slice(2), 200),
                 frame(p_slice(3), 200, VDEC_FRAME_FLAG_EOS)});
}

// An empty buffer without end of stream has nothing to frame: it comes back in its turn and the
// stream goes on as without it.
TEST_F(ArbitraryInput, EmptyBufferWithoutEndOfStreamComesBackInItsTurn) {
  for (const char* name : {kAvc, kMpeg4}) {
    SCOPED_TRACE(name);
    start_component(name, true);
    const bool avc = name == kAvc;
    const bytes a = avc ? cat({kSps, kPps, idr_slice(1)}) : cat({kVos, kVo, kVol, vop(1)});
    const bytes b = avc ? p_slice(2) : vop(2);
    const bytes c = avc ? p_slice(3) : vop(3);
    feed({{a, 0, 0}, {{}, 5, 0}, {b, 10, 0}, {{}, 15, 0}, {{}, 16, 0}, {c, 20, OMX_BUFFERFLAG_EOS}});
    expect_frames({frame(a, 0), frame(b, 10), frame(c, 20, VDEC_FRAME_FLAG_EOS)});
    const auto back = returned();
    ASSERT_EQ(back.size(), sent_.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].header, sent_[i]) << i;
    EXPECT_EQ(hardware_errors(), 0u);
    to_loaded();
    component_.reset();
  }
}

// A second stream whose buffers carry no timestamps never takes the first stream's last one.
TEST_F(ArbitraryInput, SecondStreamDoesNotInheritTheFirstStreamsTimestamp) {
  start_component(kAvc, true);
  feed({{cat({kSps, kPps, idr_slice(1)}), 100, 0}, {p_slice(2), 200, OMX_BUFFERFLAG_EOS}});
  feed({{cat({kSps, kPps, idr_slice(3)}), k_no_ts, 0}, {p_slice(4), k_no_ts, 0},
        empty_eos(k_no_ts)},
       2);
  expect_frames({frame(cat({kSps, kPps, idr_slice(1)}), 100),
                 frame(p_slice(2), 200, VDEC_FRAME_FLAG_EOS),
                 frame(cat({kSps, kPps, idr_slice(3)}), k_no_ts),
                 frame(p_slice(4), k_no_ts, VDEC_FRAME_FLAG_EOS)});
}

// After an end of stream the next stream's headers travel with its first picture, and a stream
// that opens with a picture start code is framed at once although every internal buffer is free.
TEST_F(ArbitraryInput, StartCodeStreamsAfterAnEndOfStreamStartAsAfterAFlush) {
  start_component(kMpeg4, true);
  for (int stream = 0; stream < 2; ++stream) {
    const int64_t base = stream * 1000;
    feed({{cat({kVos, kVo, kVol, vop(1)}), base, 0}, {vop(2), base + 10, OMX_BUFFERFLAG_EOS}},
         static_cast<size_t>(stream) + 1);
  }
  expect_frames({frame(cat({kVos, kVo, kVol, vop(1)}), 0), frame(vop(2), 10, VDEC_FRAME_FLAG_EOS),
                 frame(cat({kVos, kVo, kVol, vop(1)}), 1000),
                 frame(vop(2), 1010, VDEC_FRAME_FLAG_EOS)});
  to_loaded();
  component_.reset();

  recorder_->clear();
  start_component(kH263, true);
  for (int stream = 0; stream < 2; ++stream) {
    const int64_t base = stream * 1000;
    feed({{h263_picture(1), base, 0}, {h263_picture(2), base + 10, OMX_BUFFERFLAG_EOS}},
         static_cast<size_t>(stream) + 1);
  }
  expect_frames({frame(h263_picture(1), 0), frame(h263_picture(2), 10, VDEC_FRAME_FLAG_EOS),
                 frame(h263_picture(1), 1000), frame(h263_picture(2), 1010, VDEC_FRAME_FLAG_EOS)});
  EXPECT_EQ(hardware_errors(), 0u);
}

// An empty buffer ending a start-code stream goes to the driver in an internal buffer of its own
// that carries the end-of-stream buffer's timestamp, also when that internal buffer was used
// before.
TEST_F(ArbitraryInput, EmptyEndOfStreamFrameCarriesItsBuffersTimestamp) {
  start_component(kMpeg4, true, 0, 0, 2);
  std::vector<client_buffer> in = {{cat({kVos, kVo, kVol, vop(0)}), 0, 0}};
  std::vector<driver_frame> want = {frame(cat({kVos, kVo, kVol, vop(0)}), 0)};
  for (uint8_t i = 1; i < 6; ++i) {
    in.push_back({vop(i), i * 10, 0});
    want.push_back(frame(vop(i), i * 10));
  }
  in.push_back(empty_eos(777));
  want.push_back(frame({}, 777, VDEC_FRAME_FLAG_EOS));
  feed(in);
  expect_frames(want);
}

// --- Codec configuration ---

// Configuration bytes given through the configuration index stand in front of the stream's
// first frame, after every end of stream again; a buffer flagged as codec configuration is
// stream bytes like any other.
TEST_F(ArbitraryInput, CodecConfigurationOpensTheFirstFrameOfEachStream) {
  // avc: an avcC record with 4-byte lengths, which also makes the stream length-prefixed.
  prepare_component(kAvc, true);
  ASSERT_EQ(set_codec_config(*component_, avcc_record(kSps, kPps, 4)), OMX_ErrorNone);
  run_component();
  for (int stream = 0; stream < 2; ++stream) {
    feed({{length_prefixed(idr_slice(1), 4), stream * 100, 0},
          {length_prefixed(p_slice(2), 4), stream * 100 + 10, OMX_BUFFERFLAG_EOS}},
         static_cast<size_t>(stream) + 1);
  }
  expect_frames({frame(cat({kSps, kPps, idr_slice(1)}), 0), frame(p_slice(2), 10, 1),
                 frame(cat({kSps, kPps, idr_slice(1)}), 100), frame(p_slice(2), 110, 1)});
  to_loaded();
  component_.reset();

  recorder_->clear();
  prepare_component(kMpeg4, true);
  ASSERT_EQ(set_codec_config(*component_, cat({kVos, kVo, kVol})), OMX_ErrorNone);
  run_component();
  feed({{vop(1), 0, 0}, {vop(2), 10, OMX_BUFFERFLAG_EOS}});
  expect_frames({frame(cat({kVos, kVo, kVol, vop(1)}), 0), frame(vop(2), 10, 1)});
  to_loaded();
  component_.reset();

  recorder_->clear();
  start_component(kMpeg4, true);
  feed({{cat({kVos, kVo, kVol}), 0, OMX_BUFFERFLAG_CODECCONFIG}, {vop(1), 5, 0},
        {vop(2), 10, OMX_BUFFERFLAG_EOS}});
  expect_frames({frame(cat({kVos, kVo, kVol, vop(1)}), 5), frame(vop(2), 10, 1)});
}

// --- VC-1 ---

// The advanced-profile stream is framed at every slicing, its first four bytes gathered over as
// many buffers as it takes and read behind the buffer's offset.
TEST_F(ArbitraryInput, Vc1AdvancedProfileAtEverySlicing) {
  const bytes stream = framing_test::make_vc1_stream(12, 60, 3);
  const auto units = framing_test::reference_split(CODEC_TYPE_VC1, stream);
  ASSERT_GE(units.size(), 3u);
  std::vector<bytes> want = {cat({units[0].data, units[1].data})};
  for (size_t i = 2; i < units.size(); ++i) want.push_back(units[i].data);
  for (size_t chunk : {1, 2, 3, 5, 64, 4096}) {
    SCOPED_TRACE(chunk);
    start_component(kVc1, true);
    auto in = chunked(stream, chunk, [](size_t, size_t, size_t) { return int64_t{0}; });
    for (client_buffer& b : in) b.offset = 3;
    in.back().flags = OMX_BUFFERFLAG_EOS;
    feed(in);
    const auto got = frames();
    ASSERT_EQ(got.size(), want.size()) << show(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].data, want[i]) << "frame " << i;
    EXPECT_EQ(hardware_errors(), 0u);
    to_loaded();
    component_.reset();
  }
}

struct vc1_start_case {
  const char* what;
  bytes first;  // the stream's first bytes
  bool framed;  // advanced profile: framing goes on
};

// The first four stream bytes decide; a refused start is reported once and, after a flush, a
// valid stream is framed.
TEST_F(ArbitraryInput, Vc1FirstBytesTable) {
  const vc1_start_case cases[] = {
      {"sequence header start code", {0, 0, 1, 0x0F}, true},
      {"frame start code", {0, 0, 1, 0x0D}, true},
      {"simple/main sequence layer (0xC5 on top)", {0x12, 0x00, 0x00, 0xC5}, false},
      {"zeros", {0, 0, 0, 0}, false},
      {"bit 0 of the third byte only", {0xFF, 0xFF, 0x01, 0x00}, true},
  };
  const bytes rest = framing_test::make_vc1_stream(3, 40, 5);
  for (const vc1_start_case& k : cases) {
    SCOPED_TRACE(k.what);
    start_component(kVc1, true);
    std::vector<client_buffer> in;
    for (uint8_t b : k.first) in.push_back({{b}, 0, 0});  // one byte per buffer
    in.push_back({bytes(rest.begin() + 4, rest.end()), 0, OMX_BUFFERFLAG_EOS});
    ASSERT_TRUE(send_all(in));
    if (k.framed) {
      ASSERT_TRUE(wait_eos_frames(1));
      ASSERT_TRUE(wait_all_back());
      EXPECT_EQ(hardware_errors(), 0u);
      const auto got = frames();
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(bytes(got[0].data.begin(), got[0].data.begin() + 4), k.first);
    } else {
      ASSERT_TRUE(eventually([&] { return hardware_errors() == 1; }));
      flush_input();
      ASSERT_TRUE(wait_all_back());
      EXPECT_TRUE(frames().empty());
      feed(chunked(rest, 7, [](size_t, size_t, size_t) { return int64_t{0}; }), 0);
      feed({empty_eos(5)});
      EXPECT_EQ(hardware_errors(), 1u);
      EXPECT_FALSE(frames().empty());
    }
    to_loaded();
    component_.reset();
  }
}

// With configuration the profile is the configuration's, and its bytes open the first frame.
TEST_F(ArbitraryInput, Vc1ConfigurationOpensTheFirstFrame) {
  const bytes stream = framing_test::make_vc1_stream(3, 40, 9);
  const auto units = framing_test::reference_split(CODEC_TYPE_VC1, stream);
  // The advanced profile's sequence header start code: the advanced profile.
  const bytes config = {0, 0, 1, 0x0F, 0xCA, 0x86};
  prepare_component(kVc1, true);
  ASSERT_EQ(set_codec_config(*component_, config), OMX_ErrorNone);
  run_component();
  // The stream after its headers: frames only.
  bytes frames_only;
  for (size_t i = 1; i < units.size(); ++i) {
    frames_only.insert(frames_only.end(), units[i].data.begin(), units[i].data.end());
  }
  feed({{frames_only, 0, OMX_BUFFERFLAG_EOS}});
  const auto got = frames();
  ASSERT_EQ(got.size(), units.size() - 1);
  EXPECT_EQ(got[0].data, cat({config, units[1].data}));
}

// --- H.264 timestamps and pan-scan records ---

// With stream timing on, an access unit without a timestamp of its own gets one from the VUI's
// fixed frame rate: num_units_in_tick 1, time_scale 50 and no pic_struct give 2 / 50 s per
// access unit, however many slices it has.
TEST_F(ArbitraryInput, DerivedTimestampsAdvanceOncePerPicture) {
  const bytes data = framing_test::read_stream("h264_slices.264");
  const auto starts = framing_test::packet_positions("h264_slices.264");
  ASSERT_GT(starts.size(), 4u);
  start_component(kAvc, true, 0, 0x7F000015 /* stream timing */);
  std::vector<client_buffer> in;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
    in.push_back({bytes(data.begin() + static_cast<long>(starts[k]),
                        data.begin() + static_cast<long>(end)),
                  k == 0 ? 0 : k_no_ts, 0});
  }
  in.back().flags = OMX_BUFFERFLAG_EOS;
  feed(in);
  const auto got = frames();
  ASSERT_EQ(got.size(), starts.size());
  size_t multi_slice = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].timestamp, static_cast<int64_t>(k) * 40000) << "access unit " << k;
    size_t slices = 0;
    for (const auto& n : framing_test::split_nal_units(got[k].data)) {
      const uint8_t type = n.payload.empty() ? 0 : n.payload[0] & 0x1F;
      slices += type == 1 || type == 5;
    }
    multi_slice += slices > 1;
  }
  EXPECT_GT(multi_slice, 0u) << "the stream must have pictures of several slices";
}

// Each access unit's pan-scan record is keyed with that unit's timestamp before the next unit's
// SEI is read. An end of stream keeps them (its pictures have yet to come out of the driver, and
// this one gives none back); an input flush empties the pool.
TEST_F(ArbitraryInput, PanScanRecordsAreKeyedPerAccessUnitKeptPastTheEndDroppedByAFlush) {
  start_component(kAvc, true, 0, 0x7F000013 /* frame information */);
  const std::vector<std::pair<bytes, int64_t>> aus = {
      {cat({kSps, kPps, panscan_sei(1, 11), idr_slice(1)}), 0},
      {cat({panscan_sei(2, 22), p_slice(2)}), 40000},
      {cat({panscan_sei(3, 33), p_slice(3)}), 80000},
      {kAud, 90000},  // ends the last slice
  };
  feed(buffers(aus), 0, 2);
  const int64_t ts[] = {0, 40000, 80000};
  auto expect_keyed = [&] {
    const auto records = peer::panscan_records(*component_);
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(records[i].start_ts, ts[i]) << i;
      EXPECT_EQ(records[i].count, i + 1) << i;
      EXPECT_EQ(records[i].left0, static_cast<int32_t>(11 * (i + 1))) << i;
    }
  };
  expect_keyed();
  feed({empty_eos(100000)});
  {
    SCOPED_TRACE("after the end of stream");
    expect_keyed();
  }

  feed(buffers({{cat({panscan_sei(1, 44), idr_slice(4)}), 0}, {p_slice(5), 10}}), 0);
  flush_input();
  EXPECT_TRUE(peer::panscan_records(*component_).empty());
}

// --- Units larger than an internal buffer ---

struct oversize_case {
  const char* what;
  const char* name;
  bool length_prefixed;
};

// One hardware error, the framing frozen with its pair (nothing more reaches the driver or comes
// back) until a flush gives every buffer back; then a stream is framed again.
TEST_F(ArbitraryInput, OversizeUnitFreezesFramingUntilAFlush) {
  const oversize_case cases[] = {
      {"h264 start codes", kAvc, false},
      {"h264 length prefixes", kAvc, true},
      {"mpeg4", kMpeg4, false},
  };
  constexpr uint32_t kInput = 4096;
  for (const oversize_case& k : cases) {
    SCOPED_TRACE(k.what);
    prepare_component(k.name, true, kInput);
    if (k.length_prefixed) {
      ASSERT_EQ(set_nal_size(*component_, 4), OMX_ErrorNone);
    }
    run_component();
    const bool avc = k.name == kAvc;
    auto stream_bytes = [&](const bytes& b) { return k.length_prefixed ? length_prefixed(b, 4) : b; };
    const bytes head = avc ? cat({kSps, kPps, idr_slice(1)}) : cat({kVos, kVo, kVol, vop(1)});
    const bytes big = avc ? h264_nal(0x41, bytes(2 * kInput, 0x5A)) : vop(2, 2 * kInput);
    const bytes next = avc ? p_slice(3) : vop(3);
    std::vector<client_buffer> in = chunked(
        stream_bytes(cat({head, big, next, next})), 1500,
        [](size_t i, size_t, size_t) { return static_cast<int64_t>(i); });
    ASSERT_TRUE(send_all(in));
    ASSERT_TRUE(eventually([&] { return hardware_errors() == 1; }));
    const size_t back_before_flush = returned().size();
    const size_t frames_before_flush = frames().size();
    EXPECT_LT(back_before_flush, in.size());
    flush_input();
    ASSERT_TRUE(wait_all_back());
    EXPECT_EQ(frames().size(), frames_before_flush);
    const auto back = returned();
    ASSERT_EQ(back.size(), sent_.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].header, sent_[i]) << i;

    const size_t sent = frames().size();
    feed({{stream_bytes(head), 500, 0}, {stream_bytes(next), 510, OMX_BUFFERFLAG_EOS}});
    const auto got = frames();
    ASSERT_EQ(got.size(), sent + 2);
    EXPECT_EQ(got[sent].timestamp, 500);
    EXPECT_EQ(got[sent + 1].timestamp, 510);
    EXPECT_EQ(hardware_errors(), 1u);
    to_loaded();
    component_.reset();
  }
}

// --- Port disable and enable ---

// The input port's buffers released and made again: H.264 framing goes on with the new ones.
TEST_F(ArbitraryInput, H264FramingAfterTheInputPortWasDisabledAndEnabled) {
  start_component(kAvc, true);
  feed({{cat({kSps, kPps, idr_slice(1)}), 0, 0}, {p_slice(2), 10, OMX_BUFFERFLAG_EOS}});
  // The driver drops at the flush what it has not decoded yet: the first stream is decoded
  // before it.
  expect_frames({frame(cat({kSps, kPps, idr_slice(1)}), 0), frame(p_slice(2), 10, 1)});
  // The client has every buffer back while the driver may still hold the last internal one: a
  // flush first, so none is freed under the driver.
  flush_input();
  size_t before = events().size();
  ASSERT_EQ(command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
  for (OMX_BUFFERHEADERTYPE* h : headers_) ASSERT_EQ(component_->free_buffer(nullptr, 0, h), OMX_ErrorNone);
  ASSERT_TRUE(wait_event(done(OMX_CommandPortDisable, 0), before));
  before = events().size();
  ASSERT_EQ(command(OMX_CommandPortEnable, 0), OMX_ErrorNone);
  for (OMX_BUFFERHEADERTYPE*& h : headers_) {
    ASSERT_EQ(component_->allocate_buffer(nullptr, &h, 0, this, 100), OMX_ErrorNone);
  }
  ASSERT_TRUE(wait_event(done(OMX_CommandPortEnable, 0), before));
  free_.assign(headers_.begin(), headers_.end());
  {
    std::lock_guard<std::mutex> lock(events_lock_);
    returned_.clear();
  }
  taken_ = 0;
  sent_.clear();
  feed({{cat({kSps, kPps, idr_slice(3)}), 20, 0}, {p_slice(4), 30, OMX_BUFFERFLAG_EOS}}, 2);
  expect_frames({frame(cat({kSps, kPps, idr_slice(1)}), 0), frame(p_slice(2), 10, 1),
                 frame(cat({kSps, kPps, idr_slice(3)}), 20), frame(p_slice(4), 30, 1)});
  EXPECT_EQ(hardware_errors(), 0u);
}

}  // namespace
