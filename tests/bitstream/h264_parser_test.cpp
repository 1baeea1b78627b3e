// h264_stream_parser: bit reader, NAL header, SPS/VUI/HRD, the SEI walk, the four SEI messages,
// the derived timestamps and the frame-packing read-back, on hand-built units.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/h264_stream_parser.h"
#include "bitstream/panscan_handler.h"
#include "h264_bit_writer.h"
#include "platform/log.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr OMX_TICKS kMissing = INT64_MAX;  // the largest value: no timestamp

// --- Bit reader --------------------------------------------------------------------------------

class BitReader : public ::testing::Test {
 protected:
  void start(const bytes& b, bool removal = true) {
    data = b;
    // parse_nal is the only way to set emulation removal; type 0 on data without a start code
    // leaves it set and reads nothing the test cares about.
    const uint8_t none[] = {0xFF};
    p.parse_nal(none, 1, 99, removal);
    p.init_bitstream(data.data(), static_cast<OMX_U32>(data.size()));
  }
  h264_stream_parser p;
  bytes data;
};

TEST_F(BitReader, ReadsAcrossRefillsAndRightAlignsAtTheEnd) {
  start({0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(p.extract_bits(4), 0x1u);
  EXPECT_EQ(p.extract_bits(32), 0x23456789u);  // 28 held bits and 4 from the refill
  EXPECT_EQ(p.extract_bits(0), 0u);
  EXPECT_EQ(p.extract_bits(8), 0xAu);  // only four bits left: right-aligned
  EXPECT_FALSE(p.more_data());
  EXPECT_EQ(p.extract_bits(16), 0u);
}

TEST_F(BitReader, RefusesMoreThan32Bits) {
  start({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  harlow::log::clear_capture();
  EXPECT_EQ(p.extract_bits(33), 0u);
  EXPECT_TRUE(harlow::log::captured_contains("ERROR: extract_bits limit to 32 bits!"));
  EXPECT_EQ(p.extract_bits(8), 0xFFu);  // nothing was consumed
}

TEST_F(BitReader, SignedFixedWidth) {
  struct {
    uint8_t byte;
    uint32_t n;
    int32_t want;
  } cases[] = {{0xF8, 5, -1}, {0x78, 5, 15}, {0x80, 1, -1}, {0x00, 3, 0}, {0x80, 8, -128}};
  for (const auto& c : cases) {
    start({c.byte, 0, 0, 0});
    EXPECT_EQ(p.iv(c.n), c.want) << "byte " << int(c.byte) << " n " << c.n;
  }
  start({0x80, 0, 0, 0});
  EXPECT_EQ(p.iv(32), INT32_MIN);
}

TEST_F(BitReader, EmulationPreventionIsDroppedOnlyWhenAsked) {
  start({0x00, 0x00, 0x03, 0x01}, true);
  EXPECT_EQ(p.extract_bits(24), 0x000001u);
  EXPECT_EQ(p.emulation_count(), 1u);
  start({0x00, 0x00, 0x03, 0x01}, false);
  EXPECT_EQ(p.extract_bits(32), 0x00000301u);
  EXPECT_EQ(p.emulation_count(), 0u);
}

TEST_F(BitReader, ExpGolombCodes) {
  struct {
    uint64_t value;
  } cases[] = {{0}, {1}, {2}, {3}, {254}, {65535}, {0x7FFFFFFF}, {0xFFFFFFFEull}};
  for (const auto& c : cases) {
    h264_bit_writer w;
    w.ue(c.value).u(8, 0xA5);
    start(w.data());
    EXPECT_EQ(p.uev(), c.value);
    EXPECT_EQ(p.extract_bits(8), 0xA5u) << "value " << c.value;
  }
  struct {
    int64_t value;
  } signed_cases[] = {{0}, {1}, {-1}, {2}, {-2}, {INT32_MAX}, {-static_cast<int64_t>(INT32_MAX)}};
  for (const auto& c : signed_cases) {
    h264_bit_writer w;
    w.se(c.value).u(8, 0x5A);
    start(w.data());
    EXPECT_EQ(p.sev(), c.value);
    EXPECT_EQ(p.extract_bits(8), 0x5Au) << "value " << c.value;
  }
}

TEST_F(BitReader, ExpGolombWithoutA32BitValueGivesTheSentinel) {
  // 32 zeros and a 1: no 32-bit value has this prefix.
  start({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(p.uev(), h264_stream_parser::k_ue_invalid);
  start({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(p.sev(), INT32_MAX);
  // Only zeros: the unit is read to its end and the read ends there.
  start({0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(p.uev(), h264_stream_parser::k_ue_invalid);
  EXPECT_FALSE(p.more_data());
  // A prefix cut by the end of the data ends at the end.
  start({0x00, 0x00});
  EXPECT_EQ(p.uev(), 0xFFFFu);
  EXPECT_FALSE(p.more_data());
}

TEST_F(BitReader, ReportsAReadPastTheEnd) {
  enum kind { BITS, UE, SE, IV };
  struct read {
    kind k;
    uint32_t n;
    int64_t value;
    bool overrun;  // after this read
  };
  struct {
    const char* what;
    bytes in;
    std::vector<read> reads;
  } cases[] = {
      {"exactly to the end across a refill", {0x12, 0x34, 0x56, 0x78, 0x9A},
       {{BITS, 4, 0x1, false}, {BITS, 32, 0x23456789, false}, {BITS, 4, 0xA, false}}},
      {"a read that ends past the data", {0x12, 0x34, 0x56, 0x78, 0x9A},
       {{BITS, 32, 0x12345678, false}, {BITS, 16, 0x9A, true}}},
      {"sticky", {0xFF}, {{BITS, 9, 0xFF, true}, {BITS, 0, 0, true}}},
      {"too wide a read is refused, not past the end", {0xFF},
       {{BITS, 33, 0, false}, {BITS, 8, 0xFF, false}}},
      {"ue whose 1 bit is missing", {0x00, 0x00}, {{UE, 0, 0xFFFF, true}}},
      {"ue whose value bits are cut", {0x01}, {{UE, 0, 127, true}}},
      {"se at the end", {0xA0}, {{SE, 0, 0, false}, {SE, 0, 1, false}, {SE, 0, 8, true}}},
      {"iv past the end", {0xF0}, {{IV, 4, -1, false}, {IV, 8, 0, true}}},
      {"a dropped emulation byte is no data", {0x00, 0x00, 0x03},
       {{BITS, 16, 0, false}, {BITS, 1, 0, true}}},
  };
  for (const auto& c : cases) {
    start(c.in);
    EXPECT_FALSE(p.overrun()) << c.what;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      const read& r = c.reads[i];
      int64_t got = 0;
      if (r.k == BITS) got = p.extract_bits(r.n);
      if (r.k == UE) got = p.uev();
      if (r.k == SE) got = p.sev();
      if (r.k == IV) got = p.iv(r.n);
      EXPECT_EQ(got, r.value) << c.what << ", read " << i;
      EXPECT_EQ(p.overrun(), r.overrun) << c.what << ", read " << i;
    }
    // Starting the reader again clears the mark.
    p.init_bitstream(data.data(), static_cast<OMX_U32>(data.size()));
    EXPECT_FALSE(p.overrun()) << c.what;
  }
}

// --- NAL header --------------------------------------------------------------------------------

TEST(H264NalHeader, StartCodesAndHeader) {
  struct {
    bytes in;
    OMX_U32 count;
    OMX_U32 type;
    const char* log;  // expected message, or null for none of the three
  } cases[] = {
      {{0x00, 0x00, 0x01, 0x67}, 4, 7, nullptr},
      {{0x00, 0x00, 0x00, 0x01, 0x06}, 5, 6, nullptr},
      {{0x12, 0x00, 0x00, 0x00, 0x01, 0x67}, 6, 7,
       "-->WARNING: Startcode was found after the first 4 bytes!"},
      {{0x00, 0x00, 0x01, 0xE7}, 4, 7, "WARNING: forbidden_zero_bit should be zero!"},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, 5, 0, "ERROR in get_nal_unit_type: Start code not found!"},
      // A short read must not pass for 00 00 01.
      {{0x00, 0x01}, 3, 0, "ERROR in get_nal_unit_type: Start code not found!"},
      // A start code without its header byte gives no type.
      {{0x00, 0x00, 0x01}, 3, 0, nullptr},
  };
  for (const auto& c : cases) {
    h264_stream_parser p;
    harlow::log::clear_capture();
    p.init_bitstream(c.in.data(), static_cast<OMX_U32>(c.in.size()));
    OMX_U32 type = 99;
    EXPECT_EQ(p.get_nal_unit_type(&type), c.count);
    EXPECT_EQ(type, c.type);
    if (c.log != nullptr) {
      EXPECT_TRUE(harlow::log::captured_contains(c.log)) << c.log;
    } else {
      EXPECT_FALSE(harlow::log::captured_contains("WARNING"));
      EXPECT_FALSE(harlow::log::captured_contains("ERROR"));
    }
  }
}

// --- SPS, VUI, HRD -----------------------------------------------------------------------------

struct hrd_config {
  uint64_t cpb_cnt_minus1 = 0;
  uint32_t initial_len = 24, removal_len = 24, output_len = 24, time_offset_len = 24;
  uint32_t bit_rate_scale = 2, cpb_size_scale = 3;
  uint32_t base = 1000;  // entry i codes bit rate base + i and CPB size base + 1000 + i (minus1)
};

struct vui_config {
  bool timing = true;
  uint32_t num_units_in_tick = 1, time_scale = 60;
  bool fixed = true;
  bool nal_hrd = false, vcl_hrd = false;
  hrd_config nal, vcl;
  bool low_delay = false;
  bool pic_struct = false;
};

void write_hrd(h264_bit_writer& w, const hrd_config& h) {
  w.ue(h.cpb_cnt_minus1).u(4, h.bit_rate_scale).u(4, h.cpb_size_scale);
  for (uint64_t i = 0; i <= h.cpb_cnt_minus1 && i < 40; ++i) {
    w.ue(h.base + i).ue(h.base + 1000 + i).u(1, i & 1);
  }
  w.u(5, h.initial_len - 1).u(5, h.removal_len - 1).u(5, h.output_len - 1).u(5, h.time_offset_len);
}

// The syntax of an SPS of `profile_idc`, with a scaling matrix of eight absent lists when
// `scaling`, and the VUI `vui` when given; the RBSP trailing bits are not written yet.
h264_bit_writer sps_syntax(const vui_config* vui, uint32_t profile_idc = 66, bool scaling = false) {
  h264_bit_writer w;
  w.u(8, profile_idc).u(8, 0).u(8, 30).ue(0);
  if (profile_idc == 100) {
    w.ue(1).ue(0).ue(0).u(1, 0).u(1, scaling ? 1 : 0);
    if (scaling) w.u(8, 0);  // eight seq_scaling_list_present_flag
  }
  w.ue(0).ue(2);                          // log2_max_frame_num_minus4, pic_order_cnt_type 2
  w.ue(1).u(1, 0).ue(10).ue(8).u(1, 1);  // refs, gaps, size, frame_mbs_only
  w.u(1, 1).u(1, 0).u(1, vui != nullptr ? 1 : 0);
  if (vui != nullptr) {
    w.u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // aspect, overscan, video signal, chroma loc
    w.u(1, vui->timing);
    if (vui->timing) w.u(32, vui->num_units_in_tick).u(32, vui->time_scale).u(1, vui->fixed);
    w.u(1, vui->nal_hrd);
    if (vui->nal_hrd) write_hrd(w, vui->nal);
    w.u(1, vui->vcl_hrd);
    if (vui->vcl_hrd) write_hrd(w, vui->vcl);
    if (vui->nal_hrd || vui->vcl_hrd) w.u(1, vui->low_delay);
    w.u(1, vui->pic_struct).u(1, 0);
  }
  return w;
}

bytes make_sps(const vui_config* vui, uint32_t profile_idc = 66, bool scaling = false) {
  return h264_nal(0x67, sps_syntax(vui, profile_idc, scaling).trailing().data());
}

// One SEI message: type and size coded as 0xFF bytes plus a final byte, then the payload.
bytes sei_message(uint32_t type, const bytes& payload) {
  bytes out;
  for (; type >= 255; type -= 255) out.push_back(0xFF);
  out.push_back(static_cast<uint8_t>(type));
  size_t size = payload.size();
  for (; size >= 255; size -= 255) out.push_back(0xFF);
  out.push_back(static_cast<uint8_t>(size));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bytes sei_unit(const std::vector<bytes>& messages) {
  bytes rbsp;
  for (const bytes& m : messages) rbsp.insert(rbsp.end(), m.begin(), m.end());
  rbsp.push_back(0x80);
  return h264_nal(0x06, rbsp);
}

class Parser : public ::testing::Test {
 protected:
  // Feeds a unit as the component does with stream timing on: once for SPS, once for SEI.
  void feed(const bytes& unit) {
    p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 7, true);
    p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
  }
  h264_stream_parser p;
};

TEST_F(Parser, HighProfileScalingMatrixThenVuiTiming) {
  vui_config v;
  feed(make_sps(&v, 100, true));
  EXPECT_EQ(p.vui().timing_info_present_flag, 1);
  EXPECT_EQ(p.vui().num_units_in_tick, 1u);
  EXPECT_EQ(p.vui().time_scale, 60u);
  EXPECT_EQ(p.vui().fixed_frame_rate_flag, 1);
}

TEST_F(Parser, BaselineProfileAndHrdRecords) {
  vui_config v;
  v.num_units_in_tick = 1001;
  v.time_scale = 60000;
  v.fixed = false;
  v.nal_hrd = true;
  v.nal.cpb_cnt_minus1 = 2;
  v.nal.removal_len = 13;
  v.vcl_hrd = true;
  v.vcl.output_len = 7;
  v.vcl.time_offset_len = 0;
  v.low_delay = true;
  v.pic_struct = true;
  feed(make_sps(&v));
  const h264_vui_param& s = p.vui();
  EXPECT_EQ(s.num_units_in_tick, 1001u);
  EXPECT_EQ(s.time_scale, 60000u);
  ASSERT_EQ(s.nal_hrd_parameters_present_flag, 1);
  EXPECT_EQ(s.nal_hrd_parameters.cpb_cnt, 3u);
  EXPECT_EQ(s.nal_hrd_parameters.bit_rate_scale, 2);
  EXPECT_EQ(s.nal_hrd_parameters.cpb_size_scale, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.nal_hrd_parameters.bit_rate_value[i], 1001 + i);
    EXPECT_EQ(s.nal_hrd_parameters.cpb_size_value[i], 2001 + i);
    EXPECT_EQ(s.nal_hrd_parameters.cbr_flag[i], i & 1);
  }
  EXPECT_EQ(s.nal_hrd_parameters.cpb_removal_delay_length, 13);
  ASSERT_EQ(s.vcl_hrd_parameters_present_flag, 1);
  EXPECT_EQ(s.vcl_hrd_parameters.cpb_cnt, 1u);
  EXPECT_EQ(s.vcl_hrd_parameters.dpb_output_delay_length, 7);
  EXPECT_EQ(s.vcl_hrd_parameters.time_offset_length, 0);
  EXPECT_EQ(s.low_delay_hrd_flag, 1);
  EXPECT_EQ(s.pic_struct_present_flag, 1);
}

TEST_F(Parser, ALaterSequenceKeepsOnlyWhatItCarries) {
  vui_config v;
  v.nal_hrd = true;
  v.pic_struct = true;
  feed(make_sps(&v));
  vui_config no_timing;
  no_timing.timing = false;
  feed(make_sps(&no_timing));
  EXPECT_EQ(p.vui().timing_info_present_flag, 0);
  EXPECT_EQ(p.vui().num_units_in_tick, 1u);  // kept for a later VUI
  EXPECT_EQ(p.vui().time_scale, 60u);
  EXPECT_EQ(p.vui().nal_hrd_parameters_present_flag, 0);
  EXPECT_EQ(p.vui().pic_struct_present_flag, 0);

  // An SPS without any VUI must not inherit the earlier sequence's timing either.
  feed(make_sps(&v));
  ASSERT_EQ(p.vui().timing_info_present_flag, 1);
  feed(make_sps(nullptr));
  EXPECT_EQ(p.vui().timing_info_present_flag, 0);
  EXPECT_EQ(p.vui().nal_hrd_parameters_present_flag, 0);
  EXPECT_EQ(p.vui().pic_struct_present_flag, 0);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), kMissing);
}

TEST_F(Parser, CpbCountAboveTheLimitGivesUpTheHrd) {
  for (uint64_t minus1 : {32ull, 0xFFFFFFFEull, 0xFFFFFFFFull}) {
    h264_stream_parser q;
    vui_config v;
    v.nal_hrd = true;
    v.nal.cpb_cnt_minus1 = minus1;
    v.pic_struct = true;
    const bytes sps = make_sps(&v);
    q.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
    EXPECT_EQ(q.vui().timing_info_present_flag, 1);
    EXPECT_EQ(q.vui().nal_hrd_parameters_present_flag, 0) << minus1;
    EXPECT_EQ(q.vui().nal_hrd_parameters.cpb_cnt, 0u);
    EXPECT_EQ(q.vui().pic_struct_present_flag, 0);
  }
}

TEST_F(Parser, ScalingListDeltasAtTheExtremesAreHarmless) {
  // A High-profile SPS whose one present list carries the largest deltas se(v) can code; the
  // unsigned arithmetic keeps them defined (UBSan checks it) and the VUI after is still read.
  h264_bit_writer w;
  w.u(8, 100).u(8, 0).u(8, 30).ue(0).ue(1).ue(0).ue(0).u(1, 0).u(1, 1);
  // List 0: the two deltas wrap to scales 7 and 8; -8 then gives next scale 0, which ends it.
  w.u(1, 1).se(INT32_MAX).se(-static_cast<int64_t>(INT32_MAX)).se(-8);
  w.u(7, 0);
  w.ue(0).ue(2).ue(1).u(1, 0).ue(10).ue(8).u(1, 1).u(1, 1).u(1, 0).u(1, 1);
  w.u(4, 0).u(1, 1).u(32, 1).u(32, 25).u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0).trailing();
  feed(h264_nal(0x67, w.data()));
  EXPECT_EQ(p.vui().time_scale, 25u);
}

TEST_F(Parser, OnlyTheRequestedTypeIsParsed) {
  ASSERT_NE(p.panscan(), nullptr);
  const bytes sei = sei_unit({sei_message(5, bytes(20, 0x11))});
  p.parse_nal(sei.data(), static_cast<OMX_U32>(sei.size()), 7, true);
  EXPECT_EQ(p.panscan()->populated_head(), nullptr);  // no new-sequence mark
  vui_config v;
  const bytes sps = make_sps(&v);
  p.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 6, true);
  EXPECT_EQ(p.vui().timing_info_present_flag, 0);
  p.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
  EXPECT_EQ(p.vui().timing_info_present_flag, 1);
  ASSERT_NE(p.panscan()->populated_head(), nullptr);
  EXPECT_EQ(p.panscan()->populated_head()->rect_id, PANSCAN_RECT_NONE);
}

TEST_F(Parser, RawVuiBehindAMarker) {
  h264_bit_writer w;
  w.u(5, 0).u(1, 1);  // marker
  w.u(4, 0).u(1, 1).u(32, 2).u(32, 100).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).trailing();
  const bytes raw = w.data();
  p.parse_nal(raw.data(), static_cast<OMX_U32>(raw.size()), 14, true);
  EXPECT_EQ(p.vui().num_units_in_tick, 2u);
  EXPECT_EQ(p.vui().time_scale, 100u);
}

TEST_F(Parser, TruncatedSpsLeavesLaterValuesAtZero) {
  vui_config v;
  const bytes sps = make_sps(&v);
  for (size_t len = 1; len < sps.size(); ++len) {
    h264_stream_parser q;
    const bytes cut(sps.begin(), sps.begin() + static_cast<long>(len));
    q.parse_nal(cut.data(), static_cast<OMX_U32>(cut.size()), 7, true);
    EXPECT_LE(q.vui().time_scale, 60u);
    if (q.vui().timing_info_present_flag == 0) {
      EXPECT_EQ(q.vui().fixed_frame_rate_flag, 0);
    }
  }
}

// --- SEI messages ------------------------------------------------------------------------------

// Payload of a picture-timing SEI: delays when the HRD lengths are given, then pic_struct and
// clock timestamps when `pic_struct` is not negative.
struct clock_ts {
  uint32_t n_frames = 0, seconds = 0, minutes = 0, hours = 0, field_based = 0;
  int32_t time_offset = 0;
};

bytes pic_timing(const hrd_config* hrd, uint32_t cpb_removal_delay, int pic_struct,
                 const std::vector<const clock_ts*>& clocks = {}, uint32_t time_offset_len = 24) {
  h264_bit_writer w;
  if (hrd != nullptr) w.u(hrd->removal_len, cpb_removal_delay).u(hrd->output_len, 3);
  if (pic_struct >= 0) {
    w.u(4, static_cast<uint32_t>(pic_struct));
    for (const clock_ts* c : clocks) {
      w.u(1, c != nullptr);
      if (c == nullptr) continue;
      w.u(2, 0).u(1, c->field_based).u(5, 0).u(1, 1).u(1, 0).u(1, 0).u(8, c->n_frames);
      w.u(6, c->seconds).u(6, c->minutes).u(5, c->hours);
      if (time_offset_len) w.u(time_offset_len, static_cast<uint32_t>(c->time_offset));
    }
  }
  w.trailing();
  return sei_message(1, w.data());
}

bytes buffering_period(uint32_t length, const std::vector<uint32_t>& delays) {
  h264_bit_writer w;
  w.ue(0);
  for (uint32_t d : delays) w.u(length, d).u(length, d + 1);
  w.trailing();
  return sei_message(0, w.data());
}

// Frame-packing payloads as the SEI writer makes them (RBSP without the SEI header).
const bytes kFramePackType3 = {0x81, 0x81, 0x00, 0x00, 0x00, 0x01, 0x20, 0x80};
const bytes kFramePackId1 = {0x40, 0x60, 0x40, 0x00, 0x00, 0x00, 0x48, 0x80};

TEST_F(Parser, SeveralMessagesInOneUnit) {
  vui_config v;
  v.fixed = false;
  v.nal_hrd = true;
  v.nal.removal_len = 13;
  v.nal.output_len = 7;
  v.nal.initial_len = 20;
  v.pic_struct = true;
  feed(make_sps(&v));
  feed(sei_unit({buffering_period(20, {121499}), pic_timing(&v.nal, 2, 0, {nullptr}),
                 sei_message(45, bytes(kFramePackType3.begin(), kFramePackType3.end() - 1))}));
  EXPECT_TRUE(p.buf_period_valid());
  EXPECT_EQ(p.initial_cpb_removal_delays()[0], 121499u);
  EXPECT_EQ(p.initial_cpb_removal_delay_offsets()[0], 121500u);
  EXPECT_TRUE(p.pic_timing_seen());
  EXPECT_EQ(p.pic_timing().cpb_removal_delay, 2u);
  EXPECT_EQ(p.pic_timing().dpb_output_delay, 3u);
  EXPECT_EQ(p.pic_timing().NumClockTS, 1u);
  OMX_VEXA_FRAME_PACK_ARRANGEMENT fp{};
  ASSERT_TRUE(p.get_frame_pack_data(&fp));
  EXPECT_EQ(fp.frame_packing_arrangement_type, 3u);
  EXPECT_EQ(fp.content_interpretation_type, 1u);
  EXPECT_EQ(fp.frame_packing_arrangement_repetition_period, 1u);
}

TEST_F(Parser, LongTypesAndSizesAreSkippedWhole) {
  vui_config v;
  v.pic_struct = true;
  feed(make_sps(&v));
  for (size_t size : {254u, 255u, 256u, 300u, 510u, 700u}) {
    h264_stream_parser q;
    const bytes sps = make_sps(&v);
    q.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
    // Type 515 (FF FF 05) with a payload that would read as a picture timing if misplaced.
    bytes filler(size, 0x10);
    const bytes unit = sei_unit({sei_message(515, filler), pic_timing(nullptr, 0, 7, {nullptr, nullptr})});
    q.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
    EXPECT_TRUE(q.pic_timing_seen()) << size;
    EXPECT_EQ(q.pic_timing().pic_struct, 7) << size;
    EXPECT_EQ(q.pic_timing().NumClockTS, 2u) << size;
  }
}

TEST_F(Parser, EmulationBytesDoNotShiftTheNextMessage) {
  vui_config v;
  v.pic_struct = true;
  feed(make_sps(&v));
  // A skipped payload full of zero runs: the unit carries an 03 after every second zero, inside the
  // payload and in the look-ahead across its end. The next message must still be found.
  bytes skipped(40, 0x00);
  skipped[39] = 0x01;
  const bytes pt = pic_timing(nullptr, 0, 8, {nullptr, nullptr, nullptr});
  const bytes unit = sei_unit({sei_message(5, skipped), pt, sei_message(5, bytes(6, 0))});
  int escapes = 0;
  for (size_t i = 2; i < unit.size(); ++i) escapes += unit[i] == 3 && unit[i - 1] == 0 && unit[i - 2] == 0;
  ASSERT_GE(escapes, 10);
  p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
  EXPECT_EQ(p.pic_timing().pic_struct, 8);
  EXPECT_EQ(p.pic_timing().NumClockTS, 3u);

  // A message whose own payload carries an escape is read as its de-emulated bytes.
  h264_stream_parser q;
  q.parse_nal(make_sps(&v).data(), static_cast<OMX_U32>(make_sps(&v).size()), 7, true);
  const clock_ts zero_clock;  // all-zero fields give 00 00 runs inside the payload
  const bytes unit2 = sei_unit({pic_timing(nullptr, 0, 0, {&zero_clock}), sei_message(5, bytes(3, 0))});
  q.parse_nal(unit2.data(), static_cast<OMX_U32>(unit2.size()), 6, true);
  EXPECT_EQ(q.pic_timing().clock_timestamp_flag, 1);
  EXPECT_EQ(q.pic_timing().n_frames, 0u);
  EXPECT_EQ(q.pic_timing().time_offset, 0);
}

TEST_F(Parser, CutAndOversizedMessagesStayInsideTheUnit) {
  vui_config v;
  v.pic_struct = true;
  feed(make_sps(&v));
  // Size 200 announced, 3 bytes present.
  const bytes unit = h264_nal(0x06, {0x01, 0xC8, 0x70, 0x00, 0x80});
  p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
  EXPECT_TRUE(p.pic_timing_seen());
  EXPECT_EQ(p.pic_timing().pic_struct, 7);
  // Sizes that never end.
  const bytes ffs = h264_nal(0x06, bytes(64, 0xFF));
  p.parse_nal(ffs.data(), static_cast<OMX_U32>(ffs.size()), 6, true);
  // A unit of header bytes only.
  for (size_t len = 0; len < 8; ++len) {
    const bytes tiny(unit.begin(), unit.begin() + static_cast<long>(len < unit.size() ? len : unit.size()));
    p.parse_nal(tiny.data(), static_cast<OMX_U32>(tiny.size()), 6, true);
  }
}

TEST_F(Parser, InvalidPicStructLogsAndFallsBackToAFrame) {
  vui_config v;
  v.pic_struct = true;
  feed(make_sps(&v));
  p.process_ts_with_sei_vui(0);
  harlow::log::clear_capture();
  feed(sei_unit({pic_timing(nullptr, 0, 9, {})}));
  EXPECT_TRUE(harlow::log::captured_contains("sei_picture_timing: pic_struct invalid!"));
  EXPECT_EQ(p.pic_timing().NumClockTS, 0u);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 33333);
  EXPECT_TRUE(harlow::log::captured_contains("process_ts_with_sei_vui: pic_struct invalid!"));
}

TEST_F(Parser, PanScanRectangles) {
  feed(make_sps(nullptr));
  ASSERT_NE(p.panscan(), nullptr);
  h264_bit_writer w;
  w.ue(7).u(1, 0).ue(2);
  for (int i = 0; i < 3; ++i) w.se(-16 * i).se(16 * i).se(-i).se(i + 100);
  w.ue(4).trailing();
  feed(sei_unit({sei_message(2, w.data())}));
  const panscan_record* rec = p.panscan()->populated_tail();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->rect_id, 7u);
  EXPECT_EQ(rec->count, 3u);
  EXPECT_EQ(rec->repetition, 8u);
  p.update_panscan_data(1000);
  OMX_VEXA_PANSCAN ps{};
  p.fill_pan_scan_data(&ps, 1000);
  ASSERT_EQ(ps.num_windows, 3u);
  EXPECT_EQ(ps.window[2].left_offset, -32);
  EXPECT_EQ(ps.window[2].right_offset, 32);
  EXPECT_EQ(ps.window[2].top_offset, -2);
  EXPECT_EQ(ps.window[2].bottom_offset, 102);

  struct {
    const char* log;
    bytes payload;
  } refused[] = {
      {"sei_pan_scan: ERROR: Invalid num of rect [4]!", h264_bit_writer().ue(1).u(1, 0).ue(3).trailing().data()},
      {"sei_pan_scan: ERROR: Invalid rect_id[256]!", h264_bit_writer().ue(256).trailing().data()},
      {"sei_pan_scan: ERROR: Invalid num of rect [0]!",
       h264_bit_writer().ue(1).u(1, 0).u(32, 0).u(1, 1).u(32, 0).trailing().data()},
  };
  for (const auto& r : refused) {
    harlow::log::clear_capture();
    feed(sei_unit({sei_message(2, r.payload)}));
    EXPECT_TRUE(harlow::log::captured_contains(r.log)) << r.log;
    ASSERT_NE(p.panscan()->populated_tail(), nullptr);
    EXPECT_EQ(p.panscan()->populated_tail()->rect_id, PANSCAN_RECT_NONE);
  }
}

// --- Frame packing -----------------------------------------------------------------------------

// The eighteen SEI fields of a record, in syntax order.
std::vector<uint32_t> fields_of(const OMX_VEXA_FRAME_PACK_ARRANGEMENT& fp) {
  std::vector<uint32_t> out(18);
  std::memcpy(out.data(), &fp.frame_packing_arrangement_id, 18 * sizeof(uint32_t));
  return out;
}

TEST_F(Parser, FramePackingBeforeAnySeiIsCancelled) {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT fp;
  std::memset(&fp, 0x5A, sizeof(fp));
  ASSERT_TRUE(p.get_frame_pack_data(&fp));
  EXPECT_EQ(fp.nSize, static_cast<OMX_U32>(0x5A5A5A5A5A5A5A5Aull));  // caller's header words kept
  EXPECT_EQ(fp.nPortIndex, static_cast<OMX_U32>(0x5A5A5A5A5A5A5A5Aull));
  const std::vector<uint32_t> fields = fields_of(fp);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(fields[i], i == 1 ? 1u : 0u) << i;
  EXPECT_FALSE(p.get_frame_pack_data(nullptr));
}

TEST_F(Parser, FramePackingByteVectors) {
  // The 16-byte unit of the type-3 arrangement as the writer makes it.
  const bytes unit = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, 0x81,
                      0x81, 0x00, 0x00, 0x03, 0x00, 0x01, 0x20, 0x80};
  feed(unit);
  OMX_VEXA_FRAME_PACK_ARRANGEMENT fp{};
  p.get_frame_pack_data(&fp);
  const uint32_t want[18] = {0, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(fields_of(fp), std::vector<uint32_t>(want, want + 18));

  feed(h264_nal(0x06, [] {
    bytes r = {0x2D, 0x07};
    r.insert(r.end(), kFramePackId1.begin(), kFramePackId1.end());
    return r;
  }()));
  p.get_frame_pack_data(&fp);
  EXPECT_EQ(fp.frame_packing_arrangement_id, 1u);
  EXPECT_EQ(fp.frame_packing_arrangement_type, 3u);
  EXPECT_EQ(fp.content_interpretation_type, 1u);
  EXPECT_EQ(fp.frame_packing_arrangement_repetition_period, 1u);

  // Cancelled: only id, cancel flag and extension flag change.
  fp.frame_packing_arrangement_extension_flag = 7;
  feed({0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x01, 0xD0, 0x80});
  p.get_frame_pack_data(&fp);
  EXPECT_EQ(fp.frame_packing_arrangement_id, 0u);
  EXPECT_EQ(fp.frame_packing_arrangement_cancel_flag, 1u);
  EXPECT_EQ(fp.frame_packing_arrangement_extension_flag, 0u);
  EXPECT_EQ(fp.frame_packing_arrangement_type, 3u);
  EXPECT_EQ(fp.content_interpretation_type, 1u);
  EXPECT_EQ(fp.frame_packing_arrangement_repetition_period, 1u);
}

TEST_F(Parser, FramePackingCopiesAreWholeWhileTheStreamUpdatesThem) {
  // Two arrangements that differ in every field the reader checks.
  h264_bit_writer a, b;
  a.ue(5).u(1, 0).u(7, 4).u(1, 0).u(6, 1).u(6, 0).u(16, 0).u(8, 0).ue(1).u(1, 0).trailing();
  b.ue(9).u(1, 0).u(7, 3).u(1, 0).u(6, 2).u(6, 0x3F).u(16, 0xFFFF).u(8, 0xFF).ue(7).u(1, 1).trailing();
  const bytes ua = sei_unit({sei_message(45, a.data())});
  const bytes ub = sei_unit({sei_message(45, b.data())});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      OMX_VEXA_FRAME_PACK_ARRANGEMENT fp{};
      p.get_frame_pack_data(&fp);
      const uint32_t id = fp.frame_packing_arrangement_id;
      const bool whole_a = id == 5 && fp.frame_packing_arrangement_type == 4 &&
                           fp.frame_packing_arrangement_repetition_period == 1 &&
                           fp.frame1_grid_position_y == 0;
      const bool whole_b = id == 9 && fp.frame_packing_arrangement_type == 3 &&
                           fp.frame_packing_arrangement_repetition_period == 7 &&
                           fp.frame1_grid_position_y == 15;
      const bool initial = id == 0 && fp.frame_packing_arrangement_cancel_flag == 1;
      if (!whole_a && !whole_b && !initial) torn.fetch_add(1);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const bytes& u = (i & 1) ? ub : ua;
    p.parse_nal(u.data(), static_cast<OMX_U32>(u.size()), 6, true);
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// --- Derived timestamps ------------------------------------------------------------------------

TEST_F(Parser, FixedFrameRateAdvancesOneFramePerMissingTimestamp) {
  vui_config v;
  feed(make_sps(&v));
  EXPECT_EQ(p.process_ts_with_sei_vui(0), 0);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 33333);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 66666);
  EXPECT_EQ(p.process_ts_with_sei_vui(500000), 500000);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 533333);
}

TEST_F(Parser, FixedFrameRateWithoutAnyTimestampStaysMissing) {
  vui_config v;
  feed(make_sps(&v));
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), kMissing);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), kMissing);
}

TEST_F(Parser, FrameDoublingPicStructDoublesTheStep) {
  vui_config v;
  v.pic_struct = true;
  feed(make_sps(&v));
  EXPECT_EQ(p.process_ts_with_sei_vui(0), 0);
  feed(sei_unit({pic_timing(nullptr, 0, 7, {nullptr, nullptr})}));
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 66666);
}

TEST_F(Parser, ClockTimestamp) {
  vui_config v;
  v.time_scale = 50;
  v.pic_struct = true;
  feed(make_sps(&v));
  struct {
    int32_t time_offset;
    OMX_TICKS want;
  } cases[] = {{0, 3400000}, {-20, 3000000}, {-1000, 3000000 - 19600000}};
  for (const auto& c : cases) {
    clock_ts ct;
    ct.seconds = 3;
    ct.n_frames = 10;
    ct.field_based = 1;
    ct.time_offset = c.time_offset;
    feed(sei_unit({pic_timing(nullptr, 0, 0, {&ct})}));
    EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), c.want) << c.time_offset;
    EXPECT_EQ(p.process_ts_with_sei_vui(123), c.want) << "the clock replaces a present timestamp";
  }
}

TEST_F(Parser, BufferingPeriodAnchorPlusRemovalDelay) {
  vui_config v;
  v.fixed = false;
  v.time_scale = 50;
  v.nal_hrd = true;
  feed(make_sps(&v));
  feed(sei_unit({buffering_period(24, {9000})}));
  EXPECT_EQ(p.process_ts_with_sei_vui(1000), 1000);
  feed(sei_unit({pic_timing(&v.nal, 2, -1)}));
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 41000);
  // No picture timing since: the unit's own timestamp.
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), kMissing);
  feed(sei_unit({pic_timing(&v.nal, 6, -1)}));
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 121000);
}

TEST_F(Parser, UnusableClockMeansNoDerivedTimestamp) {
  struct {
    uint32_t num_units_in_tick, time_scale;
  } cases[] = {{1, 0}, {0, 60}, {0, 0}};
  for (const auto& c : cases) {
    h264_stream_parser q;
    vui_config v;
    v.num_units_in_tick = c.num_units_in_tick;
    v.time_scale = c.time_scale;
    v.pic_struct = true;
    const bytes sps = make_sps(&v);
    q.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
    EXPECT_EQ(q.process_ts_with_sei_vui(0), 0);
    EXPECT_EQ(q.process_ts_with_sei_vui(kMissing), kMissing);
    clock_ts ct;
    const bytes sei = sei_unit({pic_timing(nullptr, 0, 0, {&ct})});
    q.parse_nal(sei.data(), static_cast<OMX_U32>(sei.size()), 6, true);
    EXPECT_EQ(q.process_ts_with_sei_vui(kMissing), kMissing);
  }
}

TEST_F(Parser, ExtremeTermsNeverTurnIntoTheMissingValue) {
  // Largest removal delay and tick over a 1 Hz clock: about 1.8e25 us, beyond any timestamp.
  vui_config v;
  v.fixed = false;
  v.num_units_in_tick = 0xFFFFFFFF;
  v.time_scale = 1;
  v.nal_hrd = true;
  v.nal.removal_len = 32;
  feed(make_sps(&v));
  feed(sei_unit({buffering_period(24, {1})}));
  EXPECT_EQ(p.process_ts_with_sei_vui(0), 0);
  feed(sei_unit({pic_timing(&v.nal, 0xFFFFFFFF, -1)}));
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), kMissing);  // no value, not a wrapped one

  // A fixed-rate step that would land exactly on the missing value.
  h264_stream_parser q;
  vui_config f;
  f.num_units_in_tick = 1;
  f.time_scale = 2000000;  // one frame = 1 us
  const bytes sps = make_sps(&f);
  q.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
  EXPECT_EQ(q.process_ts_with_sei_vui(INT64_MAX - 2), INT64_MAX - 2);
  EXPECT_EQ(q.process_ts_with_sei_vui(kMissing), INT64_MAX - 1);
  EXPECT_EQ(q.process_ts_with_sei_vui(kMissing), kMissing);
  EXPECT_EQ(q.process_ts_with_sei_vui(kMissing), kMissing);

  // Negative running values truncate toward zero like the exact sum.
  EXPECT_EQ(q.calculate_fixed_fps_ts(-100, 2), -100);
  h264_stream_parser r;
  vui_config third;
  third.time_scale = 3;  // 2/3 s per frame
  const bytes sps3 = make_sps(&third);
  r.parse_nal(sps3.data(), static_cast<OMX_U32>(sps3.size()), 7, true);
  EXPECT_EQ(r.process_ts_with_sei_vui(-1000000), -1000000);
  EXPECT_EQ(r.process_ts_with_sei_vui(kMissing), -333333);  // -1000000 + 666666.67
  EXPECT_EQ(r.process_ts_with_sei_vui(kMissing), 333333);
}

// --- Units cut short ----------------------------------------------------------------------------

// The stored VUI equals what `want` codes (HRD entries as write_hrd codes them).
void expect_vui(const h264_vui_param& got, const vui_config& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.timing_info_present_flag, want.timing ? 1 : 0);
  EXPECT_EQ(got.num_units_in_tick, want.num_units_in_tick);
  EXPECT_EQ(got.time_scale, want.time_scale);
  EXPECT_EQ(got.fixed_frame_rate_flag, want.fixed ? 1 : 0);
  EXPECT_EQ(got.pic_struct_present_flag, want.pic_struct ? 1 : 0);
  if (want.nal_hrd || want.vcl_hrd) {
    EXPECT_EQ(got.low_delay_hrd_flag, want.low_delay ? 1 : 0);
  }
  const struct {
    bool present;
    uint8_t got_present;
    const h264_hrd_param& got;
    const hrd_config& want;
  } hrds[] = {
      {want.nal_hrd, got.nal_hrd_parameters_present_flag, got.nal_hrd_parameters, want.nal},
      {want.vcl_hrd, got.vcl_hrd_parameters_present_flag, got.vcl_hrd_parameters, want.vcl},
  };
  for (const auto& h : hrds) {
    ASSERT_EQ(h.got_present, h.present ? 1 : 0);
    if (!h.present) continue;
    ASSERT_EQ(h.got.cpb_cnt, h.want.cpb_cnt_minus1 + 1);
    EXPECT_EQ(h.got.bit_rate_scale, h.want.bit_rate_scale);
    EXPECT_EQ(h.got.cpb_size_scale, h.want.cpb_size_scale);
    for (uint32_t i = 0; i < h.got.cpb_cnt; ++i) {
      EXPECT_EQ(h.got.bit_rate_value[i], h.want.base + i + 1) << i;
      EXPECT_EQ(h.got.cpb_size_value[i], h.want.base + 1000 + i + 1) << i;
      EXPECT_EQ(h.got.cbr_flag[i], i & 1) << i;
    }
    EXPECT_EQ(h.got.initial_cpb_removal_delay_length, h.want.initial_len);
    EXPECT_EQ(h.got.cpb_removal_delay_length, h.want.removal_len);
    EXPECT_EQ(h.got.dpb_output_delay_length, h.want.output_len);
    EXPECT_EQ(h.got.time_offset_length, h.want.time_offset_len);
  }
}

// The sequence the parser holds before the cut one arrives.
vui_config first_sequence() {
  vui_config a;
  a.num_units_in_tick = 1001;
  a.time_scale = 60000;
  a.fixed = false;
  a.nal_hrd = true;
  a.nal.cpb_cnt_minus1 = 1;
  a.nal.initial_len = 20;
  a.nal.removal_len = 13;
  a.nal.output_len = 7;
  a.nal.time_offset_len = 5;
  a.nal.bit_rate_scale = 9;
  a.nal.cpb_size_scale = 4;
  a.nal.base = 500;
  a.low_delay = true;
  a.pic_struct = true;
  return a;
}

// A sequence that differs from first_sequence() in every stored value.
vui_config second_sequence() {
  vui_config b;
  b.num_units_in_tick = 1;
  b.time_scale = 50;
  b.fixed = true;
  b.nal_hrd = true;
  b.nal.cpb_cnt_minus1 = 2;
  b.nal.base = 70000;
  b.vcl_hrd = true;
  b.vcl.output_len = 3;
  b.vcl.time_offset_len = 0;
  b.vcl.base = 9;
  b.low_delay = false;
  b.pic_struct = false;
  return b;
}

// A High-profile SPS with scaling flags, VUI timing and both HRD records, cut after every byte of
// its RBSP: as long as a field of it lies beyond the cut, the earlier sequence's values stay
// exactly; once its last field is inside, it is taken whole.
TEST(ParserCutUnits, SpsCutAnywhereKeepsThePreviousSequence) {
  const vui_config a = first_sequence();
  const vui_config b = second_sequence();
  const h264_bit_writer syntax = sps_syntax(&b, 100, true);
  const size_t syntax_bits = syntax.bits();
  const bytes rbsp = h264_bit_writer(syntax).trailing().data();
  int dropped = 0, taken = 0;
  for (size_t len = 0; len <= rbsp.size(); ++len) {
    h264_stream_parser p;
    const bytes first = make_sps(&a);
    p.parse_nal(first.data(), static_cast<OMX_U32>(first.size()), 7, true);
    expect_vui(p.vui(), a, "first sequence");
    const bytes cut = h264_nal(0x67, bytes(rbsp.begin(), rbsp.begin() + static_cast<long>(len)));
    p.parse_nal(cut.data(), static_cast<OMX_U32>(cut.size()), 7, true);
    const bool whole = len * 8 >= syntax_bits;
    expect_vui(p.vui(), whole ? b : a, "second sequence cut to " + std::to_string(len) + " bytes");
    (whole ? taken : dropped) += 1;
  }
  EXPECT_GT(dropped, 20);
  EXPECT_GE(taken, 1);
}

// Bare VUI parameters (the type-14 entry) padded so that the clock terms start on a byte: cuts
// right before a field, where the old reader would have read the whole field as zeros.
TEST(ParserCutUnits, VuiEndingBeforeAFieldIsNotTakenAsZeros) {
  const vui_config a = first_sequence();
  vui_config v;
  v.num_units_in_tick = 2;
  v.time_scale = 100;
  v.fixed = true;
  v.pic_struct = true;
  h264_bit_writer w;
  w.u(2, 0).u(1, 1);                  // padding, marker
  w.u(4, 0).u(1, 1);                  // aspect, overscan, video signal, chroma loc; timing
  w.u(32, v.num_units_in_tick);       // bytes 1-4
  w.u(32, v.time_scale);              // bytes 5-8
  w.u(1, 1).u(1, 0).u(1, 0).u(1, 1);  // fixed_frame_rate_flag, no HRD, pic_struct_present_flag
  w.u(1, 0).trailing();               // bitstream_restriction_flag
  const bytes raw = w.data();
  ASSERT_EQ(raw.size(), 10u);
  struct {
    const char* what;
    size_t kept;  // bytes of `raw`
    bool taken;
  } cases[] = {
      {"only the flags before the clock", 1, false},
      {"time_scale missing", 5, false},
      {"time_scale half there", 7, false},
      {"the flags after the clock missing", 9, false},
      {"whole", 10, true},
  };
  for (const auto& c : cases) {
    h264_stream_parser p;
    const bytes first = make_sps(&a);
    p.parse_nal(first.data(), static_cast<OMX_U32>(first.size()), 7, true);
    p.parse_nal(raw.data(), static_cast<OMX_U32>(c.kept), 14, true);
    expect_vui(p.vui(), c.taken ? v : a, c.what);
  }
}

// A cut SPS changes no timestamp: the earlier sequence's fixed frame rate goes on.
TEST(ParserCutUnits, TimestampsFollowTheLastWholeSequence) {
  vui_config a;  // 1/60 s ticks, fixed frame rate: a frame is 33333 us
  vui_config b;
  b.time_scale = 50;  // a frame would be 40000 us
  const h264_bit_writer syntax = sps_syntax(&b);
  const bytes rbsp = h264_bit_writer(syntax).trailing().data();
  ASSERT_GT(syntax.bits(), (rbsp.size() - 1) * 8);  // the last byte holds syntax
  h264_stream_parser p;
  const bytes first = make_sps(&a);
  p.parse_nal(first.data(), static_cast<OMX_U32>(first.size()), 7, true);
  EXPECT_EQ(p.process_ts_with_sei_vui(0), 0);
  const bytes cut = h264_nal(0x67, bytes(rbsp.begin(), rbsp.end() - 1));
  p.parse_nal(cut.data(), static_cast<OMX_U32>(cut.size()), 7, true);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 33333);
  const bytes whole = h264_nal(0x67, rbsp);
  p.parse_nal(whole.data(), static_cast<OMX_U32>(whole.size()), 7, true);
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 73333);
}

// One SEI message kind: an SPS that sets up its syntax, a first message and a second that differs
// from it in every stored value, and the check of which of the two the parser holds.
struct sei_cut_kind {
  const char* what;
  uint32_t payload_type;
  vui_config vui;
  h264_bit_writer first, second;  // payload syntax, without the alignment bits
  // `second` tells which message the parser must hold; `tail` and `records` are the pan-scan
  // pool's newest record and record count from before the second message.
  std::function<void(h264_stream_parser&, bool second, const panscan_record* tail, size_t records)>
      check;
};

size_t records_in_use(const h264_stream_parser& p) {
  size_t n = 0;
  for (const panscan_record* r = p.panscan()->populated_head(); r != nullptr; r = r->next) ++n;
  return n;
}

std::vector<sei_cut_kind> sei_cut_kinds() {
  std::vector<sei_cut_kind> kinds;

  {  // Buffering period over a NAL HRD of two entries with 24-bit delays.
    sei_cut_kind k{"buffering period", 0, {}, {}, {}, {}};
    k.vui.nal_hrd = true;
    k.vui.nal.cpb_cnt_minus1 = 1;
    k.first.ue(3).u(24, 1000).u(24, 1001).u(24, 2000).u(24, 2001);
    k.second.ue(4).u(24, 3000).u(24, 3001).u(24, 4000).u(24, 4001);
    k.check = [](h264_stream_parser& p, bool second, const panscan_record*, size_t) {
      const uint32_t want_delays[2][2] = {{1000, 2000}, {3000, 4000}};
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.initial_cpb_removal_delays()[i], want_delays[second][i]) << i;
        EXPECT_EQ(p.initial_cpb_removal_delay_offsets()[i], want_delays[second][i] + 1) << i;
      }
      EXPECT_TRUE(p.buf_period_valid());
    };
    kinds.push_back(std::move(k));
  }

  {  // Picture timing with delays, pic_struct and full clock timestamps.
    sei_cut_kind k{"picture timing", 1, {}, {}, {}, {}};
    k.vui.nal_hrd = true;
    k.vui.nal.removal_len = 13;
    k.vui.nal.output_len = 7;
    k.vui.nal.time_offset_len = 5;
    k.vui.pic_struct = true;
    auto clock = [](h264_bit_writer& w, uint32_t field_based, uint32_t n_frames, uint32_t s,
                    uint32_t m, uint32_t h, int32_t offset) {
      w.u(1, 1).u(2, 1).u(1, field_based).u(5, 0).u(1, 1).u(1, 0).u(1, 0).u(8, n_frames);
      w.u(6, s).u(6, m).u(5, h).u(5, static_cast<uint32_t>(offset) & 0x1F);
    };
    k.first.u(13, 2).u(7, 3).u(4, 0);  // cpb_removal_delay, dpb_output_delay, pic_struct 0
    clock(k.first, 1, 10, 3, 1, 0, 4);
    k.second.u(13, 5).u(7, 6).u(4, 3);  // pic_struct 3: two clock timestamps
    clock(k.second, 0, 99, 59, 58, 17, -3);
    clock(k.second, 0, 20, 7, 2, 1, -5);
    k.check = [](h264_stream_parser& p, bool second, const panscan_record*, size_t) {
      const h264_pic_timing& t = p.pic_timing();
      EXPECT_EQ(p.pic_timing_seen(), second);
      EXPECT_EQ(t.cpb_removal_delay, second ? 5u : 2u);
      EXPECT_EQ(t.dpb_output_delay, second ? 6u : 3u);
      EXPECT_EQ(t.pic_struct, second ? 3 : 0);
      EXPECT_EQ(t.NumClockTS, second ? 2u : 1u);
      EXPECT_EQ(t.clock_timestamp_flag, 1);
      EXPECT_EQ(t.ct_type, 1);
      EXPECT_EQ(t.nuit_field_based_flag, second ? 0u : 1u);
      EXPECT_EQ(t.full_timestamp_flag, 1);
      EXPECT_EQ(t.n_frames, second ? 20u : 10u);
      EXPECT_EQ(t.seconds_value, second ? 7u : 3u);
      EXPECT_EQ(t.minutes_value, second ? 2u : 1u);
      EXPECT_EQ(t.hours_value, second ? 1u : 0u);
      EXPECT_EQ(t.time_offset, second ? -5 : 4);
    };
    kinds.push_back(std::move(k));
  }

  {  // Pan-scan rectangles: two, then three.
    sei_cut_kind k{"pan-scan rectangles", 2, {}, {}, {}, {}};
    k.first.ue(7).u(1, 0).ue(1).se(-16).se(16).se(-1).se(100).se(-32).se(32).se(-2).se(101).ue(4);
    k.second.ue(9).u(1, 0).ue(2);
    for (int i = 0; i < 3; ++i) k.second.se(300 + i).se(-300 - i).se(40 + i).se(-40 - i);
    k.second.ue(1);
    k.check = [](h264_stream_parser& p, bool second, const panscan_record* tail, size_t records) {
      const panscan_record* rec = p.panscan()->populated_tail();
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(records_in_use(p), second ? records + 1 : records);
      if (!second) {
        ASSERT_EQ(rec, tail);
        EXPECT_EQ(rec->rect_id, 7u);
        ASSERT_EQ(rec->count, 2u);
        const int32_t want[2][4] = {{-16, 16, -1, 100}, {-32, 32, -2, 101}};
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(rec->left[i], want[i][0]);
          EXPECT_EQ(rec->right[i], want[i][1]);
          EXPECT_EQ(rec->top[i], want[i][2]);
          EXPECT_EQ(rec->bottom[i], want[i][3]);
        }
        EXPECT_EQ(rec->repetition, 8u);
        EXPECT_EQ(rec->start_ts, 1000);
      } else {
        EXPECT_NE(rec, tail);
        EXPECT_EQ(rec->rect_id, 9u);
        ASSERT_EQ(rec->count, 3u);
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(rec->left[i], 300 + i);
          EXPECT_EQ(rec->right[i], -300 - i);
          EXPECT_EQ(rec->top[i], 40 + i);
          EXPECT_EQ(rec->bottom[i], -40 - i);
        }
        EXPECT_EQ(rec->repetition, 1u);
      }
    };
    kinds.push_back(std::move(k));
  }

  {  // Frame packing with grid positions.
    sei_cut_kind k{"frame packing", 45, {}, {}, {}, {}};
    k.first.ue(5).u(1, 0).u(7, 4).u(1, 0).u(6, 1);
    k.first.u(1, 1).u(1, 0).u(1, 1).u(1, 0).u(1, 1).u(1, 0);
    k.first.u(4, 1).u(4, 2).u(4, 3).u(4, 4).u(8, 0).ue(1).u(1, 0);
    k.second.ue(9).u(1, 0).u(7, 3).u(1, 0).u(6, 2);
    k.second.u(1, 0).u(1, 1).u(1, 0).u(1, 1).u(1, 0).u(1, 1);
    k.second.u(4, 5).u(4, 6).u(4, 7).u(4, 8).u(8, 0).ue(7).u(1, 1);
    k.check = [](h264_stream_parser& p, bool second, const panscan_record*, size_t) {
      const uint32_t want[2][18] = {{5, 0, 4, 0, 1, 1, 0, 1, 0, 1, 0, 1, 2, 3, 4, 0, 1, 0},
                                    {9, 0, 3, 0, 2, 0, 1, 0, 1, 0, 1, 5, 6, 7, 8, 0, 7, 1}};
      OMX_VEXA_FRAME_PACK_ARRANGEMENT fp{};
      ASSERT_TRUE(p.get_frame_pack_data(&fp));
      EXPECT_EQ(fields_of(fp), std::vector<uint32_t>(want[second], want[second] + 18));
    };
    kinds.push_back(std::move(k));
  }
  return kinds;
}

// Every kind of SEI message the parser stores, its second message cut after every payload byte,
// once by a payload size that is too small and once by a unit that ends inside the payload: the
// first message's values stay exactly until the second is whole.
TEST(ParserCutUnits, SeiMessageCutAnywhereKeepsThePreviousMessage) {
  for (const sei_cut_kind& k : sei_cut_kinds()) {
    const size_t second_bits = k.second.bits();
    const bytes first_payload = h264_bit_writer(k.first).trailing().data();
    const bytes second_payload = h264_bit_writer(k.second).trailing().data();
    for (bool unit_cut : {false, true}) {
      for (size_t len = 0; len <= second_payload.size(); ++len) {
        SCOPED_TRACE(std::string(k.what) + (unit_cut ? ", unit" : ", payload") + " cut to " +
                     std::to_string(len) + " bytes");
        h264_stream_parser p;
        const bytes sps = make_sps(&k.vui);
        p.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
        const bytes first = sei_unit({sei_message(k.payload_type, first_payload)});
        p.parse_nal(first.data(), static_cast<OMX_U32>(first.size()), 6, true);
        p.process_ts_with_sei_vui(1000);
        p.update_panscan_data(1000);
        const panscan_record* tail = p.panscan()->populated_tail();
        const size_t records = records_in_use(p);
        k.check(p, false, tail, records);

        const bytes kept(second_payload.begin(), second_payload.begin() + static_cast<long>(len));
        bytes second;
        if (unit_cut) {
          // The message announces its whole size; the unit ends after `len` payload bytes.
          bytes rbsp = sei_message(k.payload_type, second_payload);
          rbsp.resize(rbsp.size() - second_payload.size() + len);
          second = h264_nal(0x06, rbsp);
        } else {
          second = sei_unit({sei_message(k.payload_type, kept)});
        }
        p.parse_nal(second.data(), static_cast<OMX_U32>(second.size()), 6, true);
        k.check(p, len * 8 >= second_bits, tail, records);
      }
    }
  }
}

// A buffering period cut short neither restarts the removal-delay anchor nor clears it.
TEST(ParserCutUnits, CutBufferingPeriodKeepsTheAnchor) {
  h264_stream_parser p;
  vui_config v;
  v.fixed = false;
  v.time_scale = 50;
  v.nal_hrd = true;
  const bytes sps = make_sps(&v);
  p.parse_nal(sps.data(), static_cast<OMX_U32>(sps.size()), 7, true);
  auto feed_sei = [&](const bytes& unit) {
    p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
  };
  feed_sei(sei_unit({buffering_period(24, {9000})}));
  EXPECT_EQ(p.process_ts_with_sei_vui(1000), 1000);  // the anchor
  // ue(0) and 20 of the 48 delay bits.
  feed_sei(sei_unit({sei_message(0, {0x80, 0x00, 0x11})}));
  feed_sei(sei_unit({pic_timing(&v.nal, 2, -1)}));
  EXPECT_EQ(p.process_ts_with_sei_vui(kMissing), 41000);  // 1000 + 2 ticks of 1/50 s
}

}  // namespace
