// Frame assembler: real streams at many chunk sizes against the reference splitter, the
// round trip, hand-written unit tables, NAL-length streams and the refusal rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "bitstream/frame_parse.h"
#include "framing_streams.h"

namespace framing_test {
namespace {

// Loads the streams on first use and keeps them for the whole run. The function that names the
// tests needs them too, and building them inside a function avoids depending on the order in which
// globals are initialized.
const std::vector<stream>& streams() {
  static const std::vector<stream> all = all_streams();
  return all;
}

// The sizes 1 to 5 break three- and four-byte codes at different points, while the larger ones
// leave codes whole except at a chunk edge.
const size_t kChunks[] = {1, 2, 3, 4, 5, 188, 4096, 65536};

std::string hex(const bytes& b, size_t max = 24) {
  std::string s;
  // Two digits, a space and the terminating zero.
  char buf[4];
  for (size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", b[i]);
    s += buf;
  }
  if (b.size() > max) s += "...";
  return s;
}

// Compares two unit lists and names the first difference.
::testing::AssertionResult same_units(const std::vector<bytes>& got,
                                      const std::vector<bytes>& want) {
  // Contents are compared before counts, so a unit missing in the middle is reported at the index
  // where the lists part, not just as a different total.
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure() << "unit " << i << ": got " << got[i].size()
                                           << " bytes [" << hex(got[i]) << "], want "
                                           << want[i].size() << " bytes [" << hex(want[i]) << "]";
    }
  }
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " units, want " << want.size();
  }
  return ::testing::AssertionSuccess();
}

// Every 00 00 01 that no zero precedes gets a leading zero, as every H.264 unit is written.
bytes widen_h264_codes(const bytes& d) {
  bytes out;
  size_t last_code_end = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i + 2 < d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      // A zero before the code has already been copied as data and serves as its first byte, so
      // none is added. The first test covers a code at offset 0 or directly behind another code,
      // where no such zero exists, and keeps d[i - 1] from reading before the stream. AA 00 00 01
      // becomes AA 00 00 00 01.
      if (i == last_code_end || d[i - 1] != 0) out.push_back(0);
      out.insert(out.end(), {0, 0, 1});
      // Together with the loop's own increment this passes the three code bytes, so last_code_end
      // is the offset just behind the 01.
      i += 2;
      last_code_end = i + 1;
      continue;
    }
    out.push_back(d[i]);
  }
  return out;
}

// The parameters are an index into streams() and a chunk size in bytes.
class RealStreamTest : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(RealStreamTest, UnitsTimestampsAndRoundTripMatchTheReference) {
  const stream& s = streams()[std::get<0>(GetParam())];
  const size_t chunk = std::get<1>(GetParam());
  ASSERT_FALSE(s.data.empty()) << s.name << " missing: run scripts/make-test-streams.sh";
  frame_parse parser;
  ASSERT_EQ(parser.init_start_codes(s.codec), 1);

  // A unit is at most one byte longer than its part of the stream, through the widened code, so
  // even a stream that came out as a single unit would fit in this room.
  const fed result = feed_start_codes(parser, s.data, chunk, s.data.size() + 16);
  ASSERT_TRUE(result.ok) << result.failure;

  const std::vector<unit> reference = reference_split(s.codec, s.data);
  std::vector<bytes> want;
  for (const unit& u : reference) want.push_back(u.data);
  ASSERT_TRUE(same_units(result.units, want)) << s.name << " in chunks of " << chunk;

  // A unit takes the timestamp of the source holding the first byte after its (last) code.
  const size_t chunk_count = (s.data.size() + chunk - 1) / chunk;
  for (size_t k = 0; k < reference.size(); ++k) {
    // The first unit has no code and keeps the -1 set by feed. With chunks of 4, a code ending at
    // offset 8 gives 8 / 4 = 2: its last byte lies in chunk 1, but the byte after it opens chunk
    // 2.
    const int64_t expected =
        k == 0 ? -1 : static_cast<int64_t>(std::min(reference[k].code_end / chunk, chunk_count));
    ASSERT_EQ(result.timestamps[k], expected) << "unit " << k;
  }

  // The units laid end to end must give back the whole stream, so no byte may be lost, doubled or
  // moved at a chunk edge. For H.264 the comparison allows for the widened codes.
  bytes joined;
  for (const bytes& u : result.units) joined.insert(joined.end(), u.begin(), u.end());
  EXPECT_EQ(joined, s.codec == CODEC_TYPE_H264 ? widen_h264_codes(s.data) : s.data);
}

// Range leaves out its end, so the indices are 0 to 10, one for each of the ten files and the VC-1
// stream in all_streams. The bound has to follow when that list changes. With eight chunk sizes
// this makes 88 tests.
INSTANTIATE_TEST_SUITE_P(
    AllStreams, RealStreamTest,
    ::testing::Combine(::testing::Range<size_t>(0, 11), ::testing::ValuesIn(kChunks)),
    [](const ::testing::TestParamInfo<RealStreamTest::ParamType>& info) {
      std::string name = streams()[std::get<0>(info.param)].name;
      // Test names may hold only letters, digits and underscores, so h264_default.264 at chunk
      // size 188 is named h264_default_264_chunk188.
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name + "_chunk" + std::to_string(std::get<1>(info.param));
    });

// The reference splitter agrees with the frame boundaries that ffprobe reports: H.263 pictures
// one for one, MPEG-4 pictures after the header unit (each packet holds exactly one boundary
// code), and every H.264 packet starts at a NAL unit.
TEST(ReferenceSplitter, AgreesWithTheToolsPacketLists) {
  for (const stream& s : streams()) {
    // The VC-1 stream is generated in memory and has no packet list to compare with.
    if (s.codec == CODEC_TYPE_VC1) continue;
    const std::vector<size_t> packets = packet_positions(s.name);
    ASSERT_FALSE(packets.empty()) << s.name;
    if (s.codec == CODEC_TYPE_H264) {
      std::vector<size_t> starts;
      // The units come in stream order, which leaves starts sorted as binary_search requires. The
      // check goes one way only: a packet may hold several NAL units, so starts that open no
      // packet are accepted.
      for (const nal& n : split_nal_units(s.data)) starts.push_back(n.code_start);
      for (size_t p : packets) {
        EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), p)) << s.name << " @" << p;
      }
      continue;
    }
    const std::vector<unit> units = reference_split(s.codec, s.data);
    ASSERT_EQ(units.size(), packets.size() + 1) << s.name;
    // Follows the stream offset of unit k by adding up unit lengths. That works because units of
    // these codecs are cut unchanged; H.264 units, whose codes may grow, were handled above.
    size_t start = units[0].data.size();
    for (size_t k = 1; k < units.size(); ++k) {
      // The boundary of unit k must fall into packet k - 1, which reaches to the next packet or,
      // for the last one, to the end of the stream. It may lie behind the packet's first byte,
      // because other data can precede the boundary code.
      const size_t next = k < packets.size() ? packets[k] : s.data.size();
      EXPECT_GE(start, packets[k - 1]) << s.name << " unit " << k;
      EXPECT_LT(start, next) << s.name << " unit " << k;
      start += units[k].data.size();
    }
  }
}

// The first entry of units is whatever precedes the first boundary, so it is empty when the input
// opens with a boundary code.
struct unit_case {
  const char* what;
  codec_type codec;
  bytes input;
  std::vector<bytes> units;
};

const bytes kZero10(10, 0);

// Of the ten zeros before the 01, a four-byte code takes the last three. The other seven stay
// behind AA in the unit before, which is what zero_run_head spells out.
std::vector<unit_case> unit_cases() {
  bytes zero_run = {0xAA};
  zero_run.insert(zero_run.end(), kZero10.begin(), kZero10.end());
  zero_run.insert(zero_run.end(), {0x01, 0x65});
  bytes zero_run_head = {0xAA};
  zero_run_head.insert(zero_run_head.end(), 7, 0x00);
  // 00 00 01 at the end of the input is a complete code for H.264 and opens a unit, but for MPEG-4
  // it lacks its fourth byte and stays data. An extra zero in front of a code joins it only for
  // H.264; the H.263 and VC-1 cases leave it in the unit before.
  return {
      {"h264 three- and four-byte codes", CODEC_TYPE_H264,
       {0xAA, 0, 0, 1, 0x65, 0xBB, 0, 0, 0, 1, 0x41, 0xCC},
       {{0xAA}, {0, 0, 0, 1, 0x65, 0xBB}, {0, 0, 0, 1, 0x41, 0xCC}}},
      {"h264 00 00 00 00 01", CODEC_TYPE_H264, {0xAA, 0, 0, 0, 0, 1, 0x65},
       {{0xAA, 0}, {0, 0, 0, 1, 0x65}}},
      {"h264 zero run", CODEC_TYPE_H264, zero_run, {zero_run_head, {0, 0, 0, 1, 0x65}}},
      {"h264 00 00 05 is data", CODEC_TYPE_H264, {0xAA, 0, 0, 5, 0xBB}, {{0xAA, 0, 0, 5, 0xBB}}},
      {"h264 stream opening with a code", CODEC_TYPE_H264, {0, 0, 0, 1, 0x09, 0x10},
       {{}, {0, 0, 0, 1, 0x09, 0x10}}},
      {"h264 partial code at end of stream", CODEC_TYPE_H264, {0, 0, 1, 0x65, 0xAA, 0, 0},
       {{}, {0, 0, 0, 1, 0x65, 0xAA, 0, 0}}},
      {"h264 code at end of stream", CODEC_TYPE_H264, {0, 0, 1, 0x65, 0xAA, 0, 0, 1},
       {{}, {0, 0, 0, 1, 0x65, 0xAA}, {0, 0, 0, 1}}},
      {"h263 picture codes", CODEC_TYPE_H263, {0xAA, 0, 0, 0x82, 0xBB, 0, 0, 0, 0x80, 0xCC},
       {{0xAA}, {0, 0, 0x82, 0xBB, 0}, {0, 0, 0x80, 0xCC}}},
      {"h263 00 00 84 is data", CODEC_TYPE_H263, {0xAA, 0, 0, 0x84, 0xBB}, {{0xAA, 0, 0, 0x84, 0xBB}}},
      {"vc1 frames and fields", CODEC_TYPE_VC1,
       {0, 0, 1, 0x0F, 0x11, 0, 0, 1, 0x0E, 0x22, 0, 0, 1, 0x0D, 0x33, 0, 0, 1, 0x0C, 0x44,
        0, 0, 1, 0x0B, 0x55},
       {{0, 0, 1, 0x0F, 0x11, 0, 0, 1, 0x0E, 0x22}, {0, 0, 1, 0x0D, 0x33},
        {0, 0, 1, 0x0C, 0x44, 0, 0, 1, 0x0B, 0x55}}},
      {"vc1 code at end of stream", CODEC_TYPE_VC1, {0, 0, 1, 0x0D, 0xAA, 0, 0, 1, 0x0D},
       {{}, {0, 0, 1, 0x0D, 0xAA}, {0, 0, 1, 0x0D}}},
      {"vc1 00 00 00 01 0D", CODEC_TYPE_VC1, {0xAA, 0, 0, 0, 1, 0x0D, 0xBB},
       {{0xAA, 0}, {0, 0, 1, 0x0D, 0xBB}}},
      {"mpeg4 headers, pictures and a second VOL", CODEC_TYPE_MPEG4,
       {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x02,   // VOS VO VOL
        0, 0, 1, 0xB6, 0x10, 0, 0, 1, 0xB6, 0x11,                  // VOP1 VOP2
        0, 0, 1, 0x21, 0x03, 0, 0, 1, 0xB6, 0x12,                  // VOL2 VOP3
        0, 0, 1, 0xB6, 0x13},                                      // VOP4
       {{0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x02},
        {0, 0, 1, 0xB6, 0x10},
        {0, 0, 1, 0xB6, 0x11},
        {0, 0, 1, 0x21, 0x03, 0, 0, 1, 0xB6, 0x12},
        {0, 0, 1, 0xB6, 0x13}}},
      {"mpeg4 partial code at end of stream", CODEC_TYPE_MPEG4, {0, 0, 1, 0xB6, 0xAA, 0, 0, 1},
       {{}, {0, 0, 1, 0xB6, 0xAA, 0, 0, 1}}},
  };
}

// Every case at every chunk size up to its length, so each code is split every possible way.
TEST(FrameAssemblerUnits, HandWrittenCasesAtEveryChunkSize) {
  for (const unit_case& c : unit_cases()) {
    for (size_t chunk = 1; chunk <= c.input.size(); ++chunk) {
      frame_parse parser;
      ASSERT_EQ(parser.init_start_codes(c.codec), 1);
      // The longest case is shorter than 64 bytes, so room plays no part here. Each run has its
      // own parser, so held bytes cannot carry over from one chunk size to the next.
      const fed result = feed_start_codes(parser, c.input, chunk, 64);
      ASSERT_TRUE(result.ok) << c.what << ", chunk " << chunk << ": " << result.failure;
      EXPECT_TRUE(same_units(result.units, c.units)) << c.what << ", chunk " << chunk;
    }
  }
}

// A source and destination pair over local memory.
struct headers {
  bytes src_mem, dst_mem;
  OMX_BUFFERHEADERTYPE src{}, dst{};
  // room becomes nAllocLen, the limit the parser is told. The memory reaches at least 16 bytes
  // further and is filled with 0xEE, so a write past the limit shows up in guard_intact;
  // dst_capacity extends that zone for longer overruns. The headers point into this object's own
  // vectors, so a copy would still refer to the original's memory.
  headers(const bytes& input, size_t room, size_t dst_capacity = 0) : src_mem(input) {
    dst_mem.assign(std::max(room, dst_capacity) + 16, 0xEE);
    src.pBuffer = src_mem.empty() ? nullptr : src_mem.data();
    src.nAllocLen = static_cast<OMX_U32>(src_mem.size());
    src.nFilledLen = static_cast<OMX_U32>(src_mem.size());
    dst.pBuffer = dst_mem.data();
    dst.nAllocLen = static_cast<OMX_U32>(room);
  }
  bytes written() const {
    return bytes(dst_mem.begin() + dst.nOffset, dst_mem.begin() + dst.nOffset + dst.nFilledLen);
  }
  // Bytes behind the destination's nAllocLen still hold their fill pattern.
  bool guard_intact() const {
    return std::all_of(dst_mem.begin() + dst.nAllocLen, dst_mem.end(),
                       [](uint8_t b) { return b == 0xEE; });
  }
  // Replaces the source only. The destination keeps its bytes and length, so a unit can grow over
  // several refills. pBuffer is set again because the assignment may move the vector's memory.
  void refill(const bytes& input, OMX_TICKS ts, OMX_U32 flags = 0) {
    src_mem = input;
    src.pBuffer = src_mem.empty() ? nullptr : src_mem.data();
    src.nAllocLen = static_cast<OMX_U32>(src_mem.size());
    src.nFilledLen = static_cast<OMX_U32>(src_mem.size());
    src.nOffset = 0;
    src.nTimeStamp = ts;
    src.nFlags = flags;
  }
};

TEST(FrameAssemblerStartCodes, SplitCodeTakesTheTimestampOfTheSourceAfterIt) {
  // 1+3, 2+2 and 3+1 splits of 00 00 01 B6, with and without payload behind the code.
  for (size_t split = 1; split <= 3; ++split) {
    for (bool payload_follows : {true, false}) {
      frame_parse parser;
      ASSERT_EQ(parser.init_start_codes(CODEC_TYPE_MPEG4), 1);
      const bytes code = {0, 0, 1, 0xB6};
      headers h(bytes{0xAA}, 32);
      unsigned long partial = 9;
      ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
      h.refill(bytes{0xAB, code[0]}, 1);
      // Bytes added by hand need both lengths raised, and pBuffer is renewed below because
      // push_back may move the memory. With split = 3 this source is AB 00 00 01, and B6 is left
      // for the next one.
      if (split >= 2) h.src_mem.push_back(code[1]), h.src.nFilledLen = h.src.nAllocLen = 3;
      if (split >= 3) h.src_mem.push_back(code[2]), h.src.nFilledLen = h.src.nAllocLen = 4;
      h.src.pBuffer = h.src_mem.data();
      while (h.src.nFilledLen > 0) ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
      bytes rest(code.begin() + split, code.end());
      if (payload_follows) rest.push_back(0x77);
      h.refill(rest, 2, 0x10);
      // The completed code closes the unit before it. It is not written in this call, so the
      // caller can empty the destination before the new unit begins.
      ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
      ASSERT_EQ(partial, 0u);
      EXPECT_EQ(h.written(), (bytes{0xAA, 0xAB}));
      h.dst.nFilledLen = 0;
      // With no payload behind it, the code uses up this source and stays held. The new unit then
      // takes timestamp and flags from the next source, which brings the first byte after the
      // code.
      if (!payload_follows) {
        EXPECT_EQ(h.src.nFilledLen, 0u);
        h.refill(bytes{0x78}, 3, 0x20);
      }
      ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
      EXPECT_EQ(h.dst.nTimeStamp, payload_follows ? 2 : 3) << "split " << split;
      EXPECT_EQ(h.dst.nFlags, payload_follows ? 0x10u : 0x20u);
      EXPECT_EQ(h.written(), (bytes{0, 0, 1, 0xB6, payload_follows ? uint8_t{0x77} : uint8_t{0x78}}));
    }
  }
}

TEST(FrameAssemblerStartCodes, RoomLimitsPerRow) {
  const struct {
    codec_type codec;
    uint32_t room;
    int result;
  } cases[] = {
      {CODEC_TYPE_H263, 3, 1},  {CODEC_TYPE_H263, 2, -1}, {CODEC_TYPE_MPEG4, 3, -1},
      {CODEC_TYPE_MPEG4, 4, 1}, {CODEC_TYPE_H264, 3, -1}, {CODEC_TYPE_VC1, 3, -1},
  };
  // Even for plain data the destination needs room for a code as it would be written: three bytes
  // are enough for H.263 and too few for the other codecs.
  for (const auto& c : cases) {
    frame_parse parser;
    ASSERT_EQ(parser.init_start_codes(c.codec), 1);
    headers h(bytes{0x11, 0x22, 0x33, 0x44, 0x55}, c.room);
    // Neither 0 nor 1, so a refused call can be seen to leave it alone.
    unsigned long partial = 7;
    EXPECT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), c.result)
        << "codec " << c.codec << " room " << c.room;
    if (c.result == -1) {
      EXPECT_EQ(partial, 7u);
      EXPECT_EQ(h.src.nFilledLen, 5u);
      EXPECT_EQ(h.dst.nFilledLen, 0u);
    } else {
      EXPECT_EQ(partial, 1u);
      // Five bytes are offered, so the accepted calls fill the destination exactly and the unit
      // remains open.
      EXPECT_EQ(h.dst.nFilledLen, c.room);
    }
  }
}

TEST(FrameAssemblerStartCodes, EmptySource) {
  frame_parse parser;
  ASSERT_EQ(parser.init_start_codes(CODEC_TYPE_H264), 1);
  headers h(bytes{}, 16);
  unsigned long partial = 5;
  // A source without data is refused unless it carries the end-of-stream flag. With the flag it
  // closes the current unit, even when that unit is empty and pBuffer is null.
  EXPECT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), -1);
  EXPECT_EQ(partial, 5u);
  h.src.nFlags = OMX_BUFFERFLAG_EOS;
  h.src.nTimeStamp = 42;
  EXPECT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(h.dst.nFilledLen, 0u);
  // No start code opened this unit, so it does not take the 42 from the source.
  EXPECT_EQ(h.dst.nTimeStamp, 0);
}

TEST(FrameAssemblerStartCodes, HeldBytesGoIntoTheLastUnitAtEndOfStream) {
  frame_parse parser;
  ASSERT_EQ(parser.init_start_codes(CODEC_TYPE_VC1), 1);
  headers h(bytes{0x11, 0x00, 0x00, 0x01}, 16);
  unsigned long partial = 1;
  ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  // After 00 00 01 the next byte decides whether a VC-1 frame begins, so these three bytes are
  // held back and only 0x11 is written.
  EXPECT_EQ(partial, 1u);
  EXPECT_EQ(h.written(), bytes{0x11});
  h.refill(bytes{}, 5, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(h.written(), (bytes{0x11, 0x00, 0x00, 0x01}));
  // Nothing is held any more: a new stream's first byte is plain data.
  h.dst.nFilledLen = 0;
  // If 00 00 01 were still held, this 0x0D would complete a frame code instead of being copied as
  // data.
  h.refill(bytes{0x0D, 0x22}, 6);
  ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(h.written(), (bytes{0x0D, 0x22}));

  // The same on a source that carries data and end of stream.
  frame_parse second;
  ASSERT_EQ(second.init_start_codes(CODEC_TYPE_H264), 1);
  headers g(bytes{0x11, 0x00, 0x00}, 16);
  g.src.nFlags = OMX_BUFFERFLAG_EOS;
  ASSERT_EQ(second.parse_sc_frame(&g.src, &g.dst, &partial), 1);
  // The held zeros go out in the same call, but the unit is not reported as complete, unlike with
  // the empty end-of-stream source above.
  EXPECT_EQ(partial, 1u);
  EXPECT_EQ(g.written(), (bytes{0x11, 0x00, 0x00}));
}

// A complete code held at end of stream goes out whole or not at all: the H.264 three-byte code
// is written as 00 00 00 01 and needs four bytes of room, not three.
TEST(FrameAssemblerStartCodes, HeldCodeAtEndOfStreamNeedsRoomForWhatIsWritten) {
  const struct {
    const char* what;
    codec_type codec;
    bytes input;  // 0xAA, then a complete code that stays held
    uint32_t room;
    int result;
    bytes code_out;  // what the end-of-stream call writes when it succeeds
  } cases[] = {
      {"H.264 three-byte code, room 3", CODEC_TYPE_H264, {0xAA, 0, 0, 1}, 3, -1, {}},
      {"H.264 three-byte code, room 4", CODEC_TYPE_H264, {0xAA, 0, 0, 1}, 4, 1, {0, 0, 0, 1}},
      {"H.264 four-byte code, room 3", CODEC_TYPE_H264, {0xAA, 0, 0, 0, 1}, 3, -1, {}},
      {"H.264 four-byte code, room 4", CODEC_TYPE_H264, {0xAA, 0, 0, 0, 1}, 4, 1, {0, 0, 0, 1}},
      {"H.263 code, room 2", CODEC_TYPE_H263, {0xAA, 0, 0, 0x80}, 2, -1, {}},
      {"H.263 code, room 3", CODEC_TYPE_H263, {0xAA, 0, 0, 0x80}, 3, 1, {0, 0, 0x80}},
      {"MPEG-4 code, room 3", CODEC_TYPE_MPEG4, {0xAA, 0, 0, 1, 0xB6}, 3, -1, {}},
      {"MPEG-4 code, room 4", CODEC_TYPE_MPEG4, {0xAA, 0, 0, 1, 0xB6}, 4, 1, {0, 0, 1, 0xB6}},
      {"VC-1 code, room 3", CODEC_TYPE_VC1, {0xAA, 0, 0, 1, 0x0D}, 3, -1, {}},
      {"VC-1 code, room 4", CODEC_TYPE_VC1, {0xAA, 0, 0, 1, 0x0D}, 4, 1, {0, 0, 1, 0x0D}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frame_parse parser;
    ASSERT_EQ(parser.init_start_codes(c.codec), 1);
    headers h(c.input, 32);
    unsigned long partial = 1;
    // This call closes the unit AA when it meets the code, and the code itself stays held because
    // nothing follows it.
    ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
    ASSERT_EQ(partial, 0u);
    ASSERT_EQ(h.written(), bytes{0xAA});
    // The next destination has only `room` bytes left.
    h.dst.nFilledLen = h.dst.nAllocLen - c.room;
    const OMX_U32 filled = h.dst.nFilledLen;
    h.refill(bytes{}, 9, OMX_BUFFERFLAG_EOS);
    partial = 7;
    EXPECT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), c.result);
    EXPECT_TRUE(h.guard_intact());
    ASSERT_LE(h.dst.nFilledLen, h.dst.nAllocLen);
    if (c.result == -1) {
      EXPECT_EQ(partial, 7u);
      // A code written in part would show up here as a changed length.
      EXPECT_EQ(h.dst.nFilledLen, filled);
    } else {
      EXPECT_EQ(partial, 0u);
      const bytes w = h.written();
      EXPECT_EQ(bytes(w.begin() + filled, w.end()), c.code_out);
    }
  }
}

TEST(FrameAssemblerStartCodes, UnitLongerThanTheDestination) {
  frame_parse parser;
  ASSERT_EQ(parser.init_start_codes(CODEC_TYPE_H264), 1);
  headers h(bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8);
  unsigned long partial = 0;
  // Eight of the ten bytes fit. The call still succeeds, with partial at 1 and the last two bytes
  // left in the source.
  ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 1u);
  EXPECT_EQ(h.dst.nFilledLen, 8u);
  EXPECT_EQ(h.src.nFilledLen, 2u);
  // Held zeros keep their room: the destination is left with 2 bytes free, and then refuses.
  frame_parse second;
  ASSERT_EQ(second.init_start_codes(CODEC_TYPE_H264), 1);
  headers g(bytes{1, 2, 3, 4, 5, 6, 0, 0, 9}, 8);
  ASSERT_EQ(second.parse_sc_frame(&g.src, &g.dst, &partial), 1);
  EXPECT_EQ(partial, 1u);
  EXPECT_EQ(g.written(), (bytes{1, 2, 3, 4, 5, 6}));
  // Six bytes are written and two are free, just what the two zeros need. Nothing more can be
  // added, so the call is refused instead of returning 1 without progress.
  EXPECT_EQ(second.parse_sc_frame(&g.src, &g.dst, &partial), -1);
}

// A run of zeros split over sources never writes past the destination's room.
TEST(FrameAssemblerStartCodes, ZeroRunAcrossSourcesStaysInsideTheRoom) {
  for (codec_type codec : {CODEC_TYPE_H264, CODEC_TYPE_MPEG4, CODEC_TYPE_H263, CODEC_TYPE_VC1}) {
    frame_parse parser;
    ASSERT_EQ(parser.init_start_codes(codec), 1);
    // The parser is told 6 bytes, but the memory spans 64 + 16. That is more than the 42 bytes fed
    // in, so an overrun would hit the fill pattern and not memory outside the vector.
    headers h(bytes{0xAA, 0x00}, 6, 64);
    unsigned long partial = 1;
    ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
    h.refill(bytes(40, 0x00), 1);
    int result = 1;
    // The limit of 50 calls keeps the test from hanging if the parser stops making progress.
    for (int calls = 0; calls < 50 && result == 1 && h.src.nFilledLen > 0; ++calls) {
      result = parser.parse_sc_frame(&h.src, &h.dst, &partial);
      ASSERT_LE(h.dst.nFilledLen, h.dst.nAllocLen);
      ASSERT_TRUE(h.guard_intact()) << "codec " << codec;
    }
    // Zeros alone complete no unit, so partial stays 1. The run must end in a refusal or with at
    // most 3 of the 6 bytes still free.
    EXPECT_EQ(partial, 1u);
    EXPECT_TRUE(result == -1 || h.dst.nFilledLen + 3 >= h.dst.nAllocLen) << "codec " << codec;
  }
}

TEST(FrameAssemblerStartCodes, RefusalsChangeNothing) {
  frame_parse unset;
  headers h(bytes{0, 0, 1}, 16);
  unsigned long partial = 3;
  EXPECT_EQ(unset.parse_sc_frame(&h.src, &h.dst, &partial), -1);  // no row selected
  frame_parse parser;
  ASSERT_EQ(parser.init_start_codes(CODEC_TYPE_H264), 1);
  EXPECT_EQ(parser.parse_sc_frame(nullptr, &h.dst, &partial), -1);
  EXPECT_EQ(parser.parse_sc_frame(&h.src, nullptr, &partial), -1);
  EXPECT_EQ(parser.parse_sc_frame(&h.src, &h.dst, nullptr), -1);
  // The copy shares the buffer of h.src and differs in one field, so the refusal has a single
  // cause.
  OMX_BUFFERHEADERTYPE bad = h.src;
  bad.nOffset = 2;  // claims 3 bytes behind offset 2 of a 3-byte buffer
  EXPECT_EQ(parser.parse_sc_frame(&bad, &h.dst, &partial), -1);
  OMX_BUFFERHEADERTYPE bad_dst = h.dst;
  // One more than the 16 bytes in nAllocLen.
  bad_dst.nFilledLen = 17;
  EXPECT_EQ(parser.parse_sc_frame(&h.src, &bad_dst, &partial), -1);
  // Checked once for all the calls above: none of them may have changed partial or the lengths in
  // h.
  EXPECT_EQ(partial, 3u);
  EXPECT_EQ(h.src.nFilledLen, 3u);
  EXPECT_EQ(h.dst.nFilledLen, 0u);
}

TEST(FrameAssemblerSetup, InitRefusals) {
  frame_parse parser;
  EXPECT_EQ(parser.init_start_codes(static_cast<codec_type>(4)), -1);
  // A length field has one to four bytes, so 0 and 5 lie just outside the accepted range.
  EXPECT_EQ(parser.init_nal_length(0), -1);
  EXPECT_EQ(parser.init_nal_length(5), -1);
  EXPECT_EQ(parser.init_nal_length(4), 1);
  ASSERT_EQ(parser.init_start_codes(CODEC_TYPE_H264), 1);

  // While bytes of a start code are held the row cannot change; flush drops them.
  headers h(bytes{0xAA, 0x00, 0x00}, 16);
  unsigned long partial = 1;
  // AA is written and the two zeros are held, which is the state that blocks the change of row.
  ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(parser.init_start_codes(CODEC_TYPE_VC1), -1);
  parser.flush();
  EXPECT_EQ(parser.init_start_codes(CODEC_TYPE_VC1), 1);
  // Had the zeros survived the flush, these bytes would complete 00 00 01 0D, a VC-1 frame code.
  // AA is still in the output because flush works on the parser and leaves the destination alone.
  h.refill(bytes{0x01, 0x0D}, 1);
  ASSERT_EQ(parser.parse_sc_frame(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(h.written(), (bytes{0xAA, 0x01, 0x0D}));  // the dropped zeros are gone
}

TEST(FrameAssemblerNalLength, LengthSizeTwo) {
  frame_parse parser;
  ASSERT_EQ(parser.init_nal_length(2), 1);
  // 00 05 announces five payload bytes, and the unit is complete once they are copied. The length
  // field is replaced by a four-byte start code, whatever its own size.
  headers h(bytes{0x00, 0x05, 1, 2, 3, 4, 5}, 32);
  h.src.nTimeStamp = 9;
  unsigned long partial = 1;
  ASSERT_EQ(parser.parse_h264_nallength(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(h.written(), (bytes{0, 0, 0, 1, 1, 2, 3, 4, 5}));
  EXPECT_EQ(h.dst.nTimeStamp, 9);

  // A length field split 1+1: refused for a size change in between (mend of partial reads).
  h.dst.nFilledLen = 0;
  h.refill(bytes{0x00}, 10);
  ASSERT_EQ(parser.parse_h264_nallength(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 1u);
  // Half of a two-byte field has been read, so a new size would misread the rest of it.
  EXPECT_EQ(parser.init_nal_length(4), -1);
  h.refill(bytes{0x02, 0xA1, 0xA2}, 11);
  ASSERT_EQ(parser.parse_h264_nallength(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(h.written(), (bytes{0, 0, 0, 1, 0xA1, 0xA2}));
  // The timestamp comes from the source that completes the length field and brings the payload,
  // not from the one with the field's first byte.
  EXPECT_EQ(h.dst.nTimeStamp, 11);
  // With no field or payload in progress the size may change again.
  EXPECT_EQ(parser.init_nal_length(4), 1);
}

TEST(FrameAssemblerNalLength, ZeroLengthAndFullDestination) {
  frame_parse parser;
  ASSERT_EQ(parser.init_nal_length(2), 1);
  headers h(bytes{0x00, 0x00, 0x00, 0x06, 1, 2, 3, 4, 5, 6}, 8);
  unsigned long partial = 1;
  // A length of zero is a complete unit made of the start code alone. The call stops there and
  // leaves the second unit in the source.
  ASSERT_EQ(parser.parse_h264_nallength(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(h.written(), (bytes{0, 0, 0, 1}));
  h.dst.nFilledLen = 0;
  ASSERT_EQ(parser.parse_h264_nallength(&h.src, &h.dst, &partial), 1);
  EXPECT_EQ(partial, 1u);  // 4 bytes of payload fit, 2 are left
  EXPECT_EQ(h.written(), (bytes{0, 0, 0, 1, 1, 2, 3, 4}));
  EXPECT_EQ(parser.init_nal_length(3), -1);  // payload in progress
  // The destination is still full, so nothing can be copied. The call is refused and the two
  // remaining bytes stay in the source.
  EXPECT_EQ(parser.parse_h264_nallength(&h.src, &h.dst, &partial), -1);
  EXPECT_EQ(h.src.nFilledLen, 2u);

  frame_parse unset;
  headers g(bytes{0x00, 0x01, 0x65}, 8);
  EXPECT_EQ(unset.parse_h264_nallength(&g.src, &g.dst, &partial), -1);  // no size set
  headers empty(bytes{}, 8);
  empty.src.nFlags = OMX_BUFFERFLAG_EOS;
  // Unlike parse_sc_frame, this call refuses an empty source even when it carries the
  // end-of-stream flag.
  EXPECT_EQ(parser.parse_h264_nallength(&empty.src, &empty.dst, &partial), -1);
}

// Real H.264 streams converted to length prefixes give the same units as their start-code form.
TEST(FrameAssemblerNalLength, RealStreamsAtEveryLengthSize) {
  for (const stream& s : streams()) {
    if (s.codec != CODEC_TYPE_H264) continue;
    const std::vector<nal> units = split_nal_units(s.data);
    std::vector<bytes> want;
    // split_nal_units leaves out whatever precedes the first code, and length-prefixed input has
    // no such leading unit either, so the two lists match one to one.
    for (const nal& n : units) {
      want.push_back({0, 0, 0, 1});
      want.back().insert(want.back().end(), n.payload.begin(), n.payload.end());
    }
    // Size 1 is left out because one byte cannot express a payload above 255 bytes; OneByteLengths
    // covers it with payloads that fit.
    for (unsigned size = 2; size <= 4; ++size) {
      const bytes prefixed = to_length_prefixed(units, size);
      for (size_t chunk : kChunks) {
        frame_parse parser;
        ASSERT_EQ(parser.init_nal_length(size), 1);
        const fed result = feed_nal_lengths(parser, prefixed, chunk, s.data.size() + 16);
        ASSERT_TRUE(result.ok) << s.name << ": " << result.failure;
        ASSERT_TRUE(same_units(result.units, want)) << s.name << " size " << size << " chunk " << chunk;
      }
    }
  }
}

TEST(FrameAssemblerNalLength, OneByteLengths) {
  std::vector<nal> units;
  // Gives 16 units with lengths 0, 17 and so on up to 255, the largest value one byte can hold.
  // The 0 for code_start is a filler that to_length_prefixed does not read.
  for (size_t len = 0; len < 256; len += 17) units.push_back({bytes(len, static_cast<uint8_t>(len)), 0});
  units.push_back({bytes(255, 0x65), 0});
  const bytes prefixed = to_length_prefixed(units, 1);
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{188}}) {
    frame_parse parser;
    ASSERT_EQ(parser.init_nal_length(1), 1);
    // The longest unit takes 4 + 255 = 259 bytes, so a room of 300 never fills up.
    const fed result = feed_nal_lengths(parser, prefixed, chunk, 300);
    ASSERT_TRUE(result.ok) << result.failure;
    // A mismatch has to stop the test here, because the loop below indexes result.units by the
    // expected count.
    ASSERT_EQ(result.units.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      // Built by size rather than by insert: GCC 12 misreads the insert into a 4-byte vector.
      bytes want(4 + units[i].payload.size(), 0);
      want[3] = 1;
      std::copy(units[i].payload.begin(), units[i].payload.end(), want.begin() + 4);
      EXPECT_EQ(result.units[i], want) << "unit " << i << " chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace framing_test
