// Access-unit detection: extract_rbsp and RbspParser tables, the decision table, and isNewFrame
// on every NAL unit of the real H.264 streams against the access units ffprobe reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bitstream/h264_utils.h"
#include "bitstream/rbsp_parser.h"
#include "framing_streams.h"
#include "h264_bit_writer.h"
#include "platform/log.h"

namespace framing_test {
namespace {

// One call of extract_rbsp and its results. A length_size of 0 selects start codes; any other
// value is the size of the length prefix in bytes. The header values and rbsp are compared only in
// rows where ok is true.
struct extract_case {
  const char* what;
  bytes input;
  OMX_U32 length_size;
  bool ok;
  int log_line;  // line named in the log, 0 for none
  uint32_t type, ref_idc, forbidden;
  bytes rbsp;
};

// Header 0x65 is 0110 0101 in bits: nal_ref_idc 3, type 5. The forbidden bit is kept in place, so
// 0xE5 gives 0x80, not 1. In the zero-count rows, 00 00 00 03 keeps its 03 because the third zero
// restarts the count at 1, while 00 00 00 00 03 loses it because the fourth makes the count 2
// again. A length of 0xFFFFFFFF plus its 4 prefix bytes would wrap to 3 in 32 bits. The log_line
// values are tied to the line numbers that extract_rbsp writes into its messages.
const extract_case kExtractCases[] = {
    {"three-byte code", {0, 0, 1, 0x65, 0x88, 0x84}, 0, true, 0, 5, 3, 0, {0x88, 0x84}},
    {"four-byte code, delimiter", {0, 0, 0, 1, 0x09, 0x10}, 0, true, 0, 9, 0, 0, {0x10}},
    {"leading bytes before the code", {0xAA, 0xBB, 0, 0, 1, 0x41, 0x9A}, 0, true, 0, 1, 2, 0, {0x9A}},
    {"two bytes", {0, 0}, 0, false, 264, 0, 0, 0, {}},
    {"no code", {0x11, 0x22, 0x33, 0x44}, 0, false, 264, 0, 0, 0, {}},
    {"code at the very end", {0, 0, 1}, 0, false, 297, 0, 0, 0, {}},
    {"code at the end after data", {0xAA, 0, 0, 1}, 0, false, 297, 0, 0, 0, {}},
    {"end of stream has no payload", {0, 0, 1, 0x0B, 0x12, 0x34}, 0, true, 0, 11, 0, 0, {}},
    {"end of sequence has no payload", {0, 0, 1, 0x0A, 0x55}, 0, true, 0, 10, 0, 0, {}},
    {"header only", {0, 0, 1, 0x65}, 0, true, 0, 5, 3, 0, {}},
    {"emulation byte dropped", {0, 0, 1, 0x06, 0, 0, 3, 1, 0xAA}, 0, true, 0, 6, 0, 0, {0, 0, 1, 0xAA}},
    {"next three-byte code ends it", {0, 0, 1, 0x06, 0xAA, 0, 0, 1, 0x65}, 0, true, 0, 6, 0, 0, {0xAA}},
    {"next four-byte code ends it", {0, 0, 1, 0x06, 0xAA, 0, 0, 0, 1}, 0, true, 0, 6, 0, 0, {0xAA}},
    {"forbidden bit is only a warning", {0, 0, 1, 0xE5, 0x11}, 0, true, 302, 5, 3, 0x80, {0x11}},
    {"length runs past the data", {0, 0, 0, 5, 0x65, 0xAA}, 4, false, 285, 0, 0, 0, {}},
    {"prefix longer than the data", {0, 0}, 4, false, 285, 0, 0, 0, {}},
    {"huge length does not wrap", {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, 4, false, 285, 0, 0, 0, {}},
    {"zero length", {0, 0, 0, 0, 0x65}, 4, false, 297, 0, 0, 0, {}},
    {"one-byte prefix", {0x02, 0x41, 0x9A, 0x77}, 1, true, 0, 1, 2, 0, {0x9A}},
    {"prefix form ignores start codes", {0, 5, 0x65, 0, 0, 3, 1}, 2, true, 0, 5, 3, 0, {0, 0, 1}},
    {"third zero restarts the count at 1", {0, 7, 0x06, 0, 0, 0, 3, 0xAA, 0xBB}, 2, true, 0, 6, 0, 0,
     {0, 0, 0, 3, 0xAA, 0xBB}},
    {"fourth zero makes two again", {0, 8, 0x06, 0, 0, 0, 0, 3, 0xAA, 0xBB}, 2, true, 0, 6, 0, 0,
     {0, 0, 0, 0, 0xAA, 0xBB}},
    {"prefix form end of stream", {0, 3, 0x0B, 0x12, 0x34}, 2, true, 0, 11, 0, 0, {}},
};

TEST(ExtractRbsp, Table) {
  for (const extract_case& c : kExtractCases) {
    H264_Utils utils;
    bytes input = c.input;
    // The 0xEE filler keeps a byte that was not written from passing for an expected zero.
    bytes rbsp(input.size() + 1, 0xEE);
    // Nonzero start values here and in nalu mean that an expected zero, such as the length in the
    // "header only" row, has to be written by the call.
    OMX_U32 rbsp_length = 77;
    NALU nalu{9, 9, 9};
    // Cleared for each row, since a message left from an earlier row could satisfy the search or
    // break the check for an empty log.
    harlow::log::clear_capture();
    const bool ok = utils.extract_rbsp(input.data(), static_cast<OMX_U32>(input.size()),
                                       c.length_size, rbsp.data(), &rbsp_length, &nalu);
    ASSERT_EQ(ok, c.ok) << c.what;
    // Checked apart from ok, because the forbidden-bit row both succeeds and logs.
    if (c.log_line != 0) {
      EXPECT_TRUE(harlow::log::captured_contains("ERROR: In boolean H264_Utils::extract_rbsp("
                                                 "OMX_U8*, OMX_U32, OMX_U32, OMX_U8*, OMX_U32*, "
                                                 "NALU*)() - line " +
                                                 std::to_string(c.log_line)))
          << c.what;
    } else {
      EXPECT_TRUE(harlow::log::captured().empty()) << c.what;
    }
    if (!c.ok) continue;
    EXPECT_EQ(nalu.nalu_type, c.type) << c.what;
    EXPECT_EQ(nalu.nal_ref_idc, c.ref_idc) << c.what;
    EXPECT_EQ(nalu.forbidden_zero_bit, c.forbidden) << c.what;
    EXPECT_EQ(bytes(rbsp.begin(), rbsp.begin() + rbsp_length), c.rbsp) << c.what;
  }
}

enum op_kind { U, UE, SE };
// A single read and its expected result. n is the bit count for U; perform ignores it for UE and
// SE.
struct op {
  op_kind kind;
  unsigned long n;
  int64_t value;
};
struct reader_case {
  const char* what;
  bytes input;
  std::vector<op> ops;
};

// An Exp-Golomb code of k zeros, a 1 and k value bits has the value 2^k - 1 + bits. The bytes A6
// 42 80 split into 1, 010, 011, 00100 and 00101, which is 0 to 4 as ue and 0, 1, -1, 2, -2 as se.
// Missing bits count as 0, so eight zeros at the end of the data give 255. A u() read cut short
// returns the bits it got, right-aligned: after three bits of 0xF0 the remaining 10000 is 0x10.
const reader_case kReaderCases[] = {
    {"emulation byte skipped", {0, 0, 3, 0x80}, {{U, 8, 0}, {U, 8, 0}, {U, 1, 1}}},
    {"two emulation bytes", {0, 0, 3, 0, 0, 3, 1}, {{U, 16, 0}, {U, 16, 0}, {U, 8, 1}}},
    {"03 at the start is data", {3, 0}, {{U, 8, 3}}},
    {"nibbles, then past the end", {0xA5}, {{U, 4, 0xA}, {U, 4, 0x5}, {U, 1, 0}, {UE, 0, 0}}},
    {"u(0) reads nothing", {0xC0}, {{U, 0, 0}, {U, 2, 3}}},
    {"partial read right-aligned", {0xAB}, {{U, 12, 0xAB}}},
    {"partial read after a piece", {0xF0}, {{U, 3, 7}, {U, 8, 0x10}}},
    {"read across bytes", {0xAB, 0xC0}, {{U, 4, 0xA}, {U, 12, 0xBC0}}},
    {"32 bits", {0xDE, 0xAD, 0xBE, 0xEF}, {{U, 32, 0xDEADBEEF}}},
    {"above 32 bits reads 32", {0xDE, 0xAD, 0xBE, 0xEF, 0x55}, {{U, 40, 0xDEADBEEF}, {U, 8, 0x55}}},
    {"ue small values", {0xA6, 0x42, 0x80}, {{UE, 0, 0}, {UE, 0, 1}, {UE, 0, 2}, {UE, 0, 3}, {UE, 0, 4}}},
    {"ue zeros to the end", {0x00}, {{UE, 0, 255}}},
    {"ue zeros then a 1 at the end", {0x00, 0x01}, {{UE, 0, 32767}}},
    {"ue of 31 zeros, largest value", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}, {{UE, 0, 0xFFFFFFFE}}},
    {"ue of 32 zeros is invalid", {0, 0, 0, 0, 0x80}, {{UE, 0, 0xFFFFFFFF}}},
    {"ue over a long zero run stops", bytes(64, 0), {{UE, 0, 0xFFFFFFFF}}},
    {"ue on nothing", {}, {{UE, 0, 0}, {U, 8, 0}}},
    {"se values", {0xA6, 0x42, 0x80}, {{SE, 0, 0}, {SE, 0, 1}, {SE, 0, -1}, {SE, 0, 2}, {SE, 0, -2}}},
};

// Runs one read of a table row.
int64_t perform(RbspParser& reader, const op& o) {
  // The int64_t result holds both the invalid-code value 0xFFFFFFFF as a positive number and the
  // negative se values.
  switch (o.kind) {
    case U: return reader.u(o.n);
    case UE: return reader.ue();
    case SE: return reader.se();
  }
  return 0;
}

TEST(RbspParserReads, Table) {
  for (const reader_case& c : kReaderCases) {
    // The reader takes the range as begin and end pointers into the row's bytes. An empty row
    // passes an empty range.
    RbspParser reader(c.input.data(), c.input.data() + c.input.size());
    // The reads of a row share one reader, so a read starts at the bit where the one before it
    // stopped.
    for (size_t i = 0; i < c.ops.size(); ++i) {
      EXPECT_EQ(perform(reader, c.ops[i]), c.ops[i].value) << c.what << ", read " << i;
    }
  }
}

// Whether the reader reports a read past the end of its range, after each read.
struct overrun_case {
  const char* what;
  bytes input;
  std::vector<op> ops;
  std::vector<bool> overrun;  // after each op
};

// The values match those of the read table; what is added is whether bits were missing. In 0x01
// the 1 is the last bit and its seven value bits are absent, so ue gives 127 and sets the flag. In
// 1F 40 the code 0001111 gives 14 and the next bit gives 0, both within the data. A run of 32
// zeros gives the same 0xFFFFFFFF as other invalid codes but does not count as an overrun while
// data remains.
const overrun_case kOverrunCases[] = {
    {"reading exactly to the end", {0xA5, 0x5A}, {{U, 4, 0xA}, {U, 12, 0x55A}}, {false, false}},
    {"one bit too many", {0xA5}, {{U, 8, 0xA5}, {U, 1, 0}}, {false, true}},
    {"a read that starts inside and ends outside", {0xA5}, {{U, 4, 0xA}, {U, 8, 0x5}},
     {false, true}},
    {"u(0) at the end reads nothing", {0xA5}, {{U, 8, 0xA5}, {U, 0, 0}}, {false, false}},
    {"sticky once set", {0xA5}, {{U, 9, 0xA5}, {U, 0, 0}}, {true, true}},
    {"ue whose 1 bit is the last bit", {0x01}, {{UE, 0, 127}}, {true}},
    {"whole codes up to the last bit", {0x1F, 0x40}, {{UE, 0, 14}, {UE, 0, 0}, {U, 8, 0x40}},
     {false, false, false}},
    {"ue whose 1 bit is missing", {0x00}, {{UE, 0, 255}}, {true}},
    {"ue whose value bits are cut", {0x00, 0x01}, {{UE, 0, 32767}}, {true}},
    {"ue on nothing", {}, {{UE, 0, 0}}, {true}},
    {"se on nothing", {}, {{SE, 0, 0}}, {true}},
    {"32 zeros are invalid, not cut", {0, 0, 0, 0, 0x80}, {{UE, 0, 0xFFFFFFFF}}, {false}},
    {"a dropped emulation byte is no data", {0, 0, 3}, {{U, 16, 0}, {U, 1, 0}}, {false, true}},
};

TEST(RbspParserReads, OverrunTable) {
  for (const overrun_case& c : kOverrunCases) {
    RbspParser reader(c.input.data(), c.input.data() + c.input.size());
    // A new reader must report no overrun even on an empty range: only a read can set the flag.
    EXPECT_FALSE(reader.overrun()) << c.what;
    // The loop indexes both vectors with the same i, so their lengths must agree first.
    ASSERT_EQ(c.ops.size(), c.overrun.size()) << c.what;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      EXPECT_EQ(perform(reader, c.ops[i]), c.ops[i].value) << c.what << ", read " << i;
      EXPECT_EQ(reader.overrun(), c.overrun[i]) << c.what << ", read " << i;
    }
  }
}

// Writes unsigned Exp-Golomb codes bit by bit.
// A NAL unit as the scratch holds it: 00 00 00 01, header, slice head with emulation prevention.
bytes nal_unit(uint32_t type, uint32_t ref_idc, uint32_t first_mb = 0) {
  bytes rbsp;
  // Only slice types 1 and 5 carry first_mb; for other types the argument is ignored and a fixed
  // payload is used.
  if (type == 1 || type == 5) {
    h264_bit_writer w;
    w.ue(first_mb).ue(0).u(1, 1);  // first_mb_in_slice, slice_type, a set bit
    rbsp = w.data();
  } else {
    rbsp = {0x42, 0x80};
  }
  // Type 5 with ref_idc 3 gives the header (3 << 5) | 5 = 0x65, with the forbidden bit clear.
  return h264_nal(static_cast<uint8_t>((ref_idc << 5) | type), rbsp);
}

// One unit fed to isNewFrame and the expected answer, which depends on the steps before it in the
// sequence.
struct step_case {
  uint32_t type, ref_idc, first_mb;
  bool is_new;
};
struct sequence_case {
  const char* what;
  std::vector<step_case> steps;
};

// In the parameter-set row nothing opens until the slice after the first picture, since no slice
// came before. Later the SPS (7) opens the access unit, so the PPS and the IDR slice with first_mb
// 0 after it do not open another. An empty history compares like a non-reference, non-IDR unit: a
// first slice with first_mb 7 is new with nal_ref_idc 2 but not with 0. A change of nal_ref_idc
// counts only between zero and nonzero, so 1 then 3 does not open.
const sequence_case kSequences[] = {
    {"IDR then slice with first_mb 0", {{5, 3, 0, true}, {1, 2, 0, true}}},
    {"slice continues with first_mb 5", {{1, 2, 0, true}, {1, 2, 5, false}}},
    {"parameter sets, SEI and pictures",
     {{7, 3, 0, false}, {8, 3, 0, false}, {6, 0, 0, false}, {5, 3, 0, false}, {5, 3, 20, false},
      {1, 2, 0, true}, {1, 2, 20, false}, {7, 3, 0, true}, {8, 3, 0, false}, {5, 3, 0, false},
      {1, 0, 0, true}}},
    {"reference to non-reference", {{1, 2, 0, true}, {1, 0, 10, true}}},
    {"reference idc 1 then 3", {{1, 1, 0, true}, {1, 3, 10, false}}},
    {"non-IDR to IDR", {{1, 2, 0, true}, {5, 3, 10, true}}},
    {"IDR to non-IDR", {{5, 3, 0, true}, {1, 3, 10, true}}},
    {"delimiter is compared as the previous unit", {{1, 2, 0, true}, {9, 0, 0, false}, {1, 2, 10, true}}},
    {"delimiter with non-reference slices", {{1, 0, 0, true}, {9, 0, 0, false}, {1, 0, 10, false}}},
    {"only the first SEI after a slice opens",
     {{1, 2, 0, true}, {6, 0, 0, true}, {6, 0, 0, false}, {1, 2, 0, false}}},
    {"types outside the rules never open",
     {{1, 2, 0, true}, {12, 0, 0, false}, {14, 0, 0, false}, {20, 0, 0, false}, {6, 0, 0, true}}},
    {"first slice after a fresh start", {{1, 2, 7, true}}},
    {"first non-reference slice after a fresh start", {{1, 0, 7, false}}},
};

TEST(IsNewFrame, DecisionTable) {
  for (const sequence_case& c : kSequences) {
    // History lives in the object, so a sequence needs a new one, and the RBSP buffer must be
    // allocated before the first isNewFrame call.
    H264_Utils utils;
    ASSERT_TRUE(utils.allocate_rbsp_buffer(256));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const step_case& s = c.steps[i];
      bytes unit = nal_unit(s.type, s.ref_idc, s.first_mb);
      OMX_BUFFERHEADERTYPE hdr{};
      hdr.pBuffer = unit.data();
      hdr.nAllocLen = hdr.nFilledLen = static_cast<OMX_U32>(unit.size());
      // Preset to the opposite of the common answer, so a false result has to be written by the
      // call.
      OMX_BOOL is_new = OMX_TRUE;
      ASSERT_TRUE(utils.isNewFrame(&hdr, 0, is_new)) << c.what << ", unit " << i;
      EXPECT_EQ(is_new == OMX_TRUE, s.is_new) << c.what << ", unit " << i;
      // The last type is recorded for types that never open an access unit too, such as 12 or 20.
      EXPECT_EQ(utils.m_last_nal_type, s.type);
    }
  }
}

// Slices whose RBSP ends inside first_mb_in_slice: such a slice is not taken as the first of a
// picture; only a change of nal_ref_idc or of the IDR property opens an access unit for it, and
// it counts as a slice for the units after it.
struct cut_step {
  uint32_t type, ref_idc;
  bytes rbsp;  // as extracted: after the header byte, before emulation prevention
  bool is_new;
};
struct cut_sequence {
  const char* what;
  std::vector<cut_step> steps;
};

// The leading 1 bit of 0xB8 is already the complete code for first_mb_in_slice 0.
const bytes kFirstSlice = {0xB8};      // first_mb_in_slice 0, slice_type 0, a set bit
const bytes kEmpty = {};               // header byte only
const bytes kCutCode = {0x00};         // eight leading zeros and nothing after
const bytes kCutValue = {0x00, 0x01};  // fifteen zeros, the 1, and no value bits

// The decoded number alone cannot settle these rows. RbspParser::ue() returns 0 on an empty range,
// which looks like the first slice of a picture, and 32767 for 00 01. The expected results need
// the missing bits to be noticed. A new history followed by an empty slice opens only if the slice
// is a reference or IDR slice, as in the decision table.
const cut_sequence kCutSequences[] = {
    {"empty slice after a slice of the same kind",
     {{1, 2, kFirstSlice, true}, {1, 2, kEmpty, false}}},
    {"code without its 1 bit", {{1, 2, kFirstSlice, true}, {1, 2, kCutCode, false}}},
    {"code without its value bits", {{5, 3, kFirstSlice, true}, {5, 3, kCutValue, false}}},
    {"non-reference after reference", {{1, 2, kFirstSlice, true}, {1, 0, kEmpty, true}}},
    {"IDR after non-IDR", {{1, 2, kFirstSlice, true}, {5, 3, kEmpty, true}}},
    {"first unit of a stream, reference", {{1, 2, kEmpty, true}}},
    {"first unit of a stream, non-reference", {{1, 0, kEmpty, false}}},
    {"first unit of a stream, IDR", {{5, 3, kCutCode, true}}},
    {"a cut slice counts as a slice",
     {{1, 2, kFirstSlice, true}, {1, 2, kEmpty, false}, {7, 3, {0x42, 0x80}, true}}},
    {"after parameter sets the SPS decided",
     {{1, 2, kFirstSlice, true}, {7, 3, {0x42, 0x80}, true}, {1, 2, kEmpty, false}}},
    {"a whole slice after a cut one", {{1, 0, kEmpty, false}, {1, 0, kFirstSlice, true}}},
};

TEST(IsNewFrame, SliceCutInsideFirstMbInSlice) {
  for (const cut_sequence& c : kCutSequences) {
    H264_Utils utils;
    ASSERT_TRUE(utils.allocate_rbsp_buffer(256));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const cut_step& s = c.steps[i];
      bytes unit = h264_nal(static_cast<uint8_t>((s.ref_idc << 5) | s.type), s.rbsp);
      OMX_BUFFERHEADERTYPE hdr{};
      hdr.pBuffer = unit.data();
      hdr.nAllocLen = hdr.nFilledLen = static_cast<OMX_U32>(unit.size());
      OMX_BOOL is_new = OMX_TRUE;
      // A cut slice is not an error: the call must still return true and record the type.
      ASSERT_TRUE(utils.isNewFrame(&hdr, 0, is_new)) << c.what << ", unit " << i;
      EXPECT_EQ(is_new == OMX_TRUE, s.is_new) << c.what << ", unit " << i;
      EXPECT_EQ(utils.m_last_nal_type, s.type) << c.what << ", unit " << i;
    }
  }
}

// The same decision with a two-byte length in place of the start code: first_mb 0 opens an access
// unit, and 9 with the same nal_ref_idc continues it.
TEST(IsNewFrame, LengthPrefixedUnits) {
  H264_Utils utils;
  ASSERT_TRUE(utils.allocate_rbsp_buffer(64));
  for (uint32_t first_mb : {0u, 9u}) {
    bytes unit = nal_unit(1, 2, first_mb);
    unit.erase(unit.begin(), unit.begin() + 4);
    // The start code is already erased, and size() is read before the insertion, so the length
    // covers the header and payload but not the prefix itself. The high byte is fixed at 0, which
    // suits these units of a few bytes.
    unit.insert(unit.begin(), {0x00, static_cast<uint8_t>(unit.size())});
    OMX_BUFFERHEADERTYPE hdr{};
    hdr.pBuffer = unit.data();
    hdr.nFilledLen = static_cast<OMX_U32>(unit.size());
    OMX_BOOL is_new = OMX_FALSE;
    ASSERT_TRUE(utils.isNewFrame(&hdr, 2, is_new));
    EXPECT_EQ(is_new, first_mb == 0 ? OMX_TRUE : OMX_FALSE);
  }
}

TEST(IsNewFrame, FailuresKeepTheHistory) {
  // allocate_rbsp_buffer is deliberately not called on this object, so extraction fails inside
  // isNewFrame. The flag, preset to true, must come back false together with the error message.
  H264_Utils no_buffer;
  bytes unit = nal_unit(5, 3, 0);
  OMX_BUFFERHEADERTYPE hdr{};
  hdr.pBuffer = unit.data();
  hdr.nFilledLen = static_cast<OMX_U32>(unit.size());
  OMX_BOOL is_new = OMX_TRUE;
  harlow::log::clear_capture();
  EXPECT_FALSE(no_buffer.isNewFrame(&hdr, 0, is_new));
  EXPECT_EQ(is_new, OMX_FALSE);
  EXPECT_TRUE(harlow::log::captured_contains(
      "ERROR: In bool H264_Utils::isNewFrame(OMX_BUFFERHEADERTYPE*, OMX_U32, OMX_BOOL&)() - "
      "extract_rbsp() failed"));

  H264_Utils utils;
  ASSERT_TRUE(utils.allocate_rbsp_buffer(64));
  // Puts an IDR slice into the history, which the failed call below must leave as it is.
  ASSERT_TRUE(utils.isNewFrame(&hdr, 0, is_new));
  bytes bad = {0, 0, 0, 1};  // a start code with no header byte
  OMX_BUFFERHEADERTYPE bad_hdr{};
  bad_hdr.pBuffer = bad.data();
  bad_hdr.nFilledLen = 4;
  is_new = OMX_TRUE;
  EXPECT_FALSE(utils.isNewFrame(&bad_hdr, 0, is_new));
  EXPECT_EQ(is_new, OMX_FALSE);
  // Still the type of the IDR slice: the failed unit was not recorded.
  EXPECT_EQ(utils.m_last_nal_type, 5u);
  bytes sps = nal_unit(7, 3);
  // The header is pointed at the SPS from here on, and both the pointer and the length have to
  // change together.
  hdr.pBuffer = sps.data();
  hdr.nFilledLen = static_cast<OMX_U32>(sps.size());
  ASSERT_TRUE(utils.isNewFrame(&hdr, 0, is_new));
  EXPECT_EQ(is_new, OMX_TRUE);  // the slice before the failed unit still counts

  // After a reset the same SPS is judged without history.
  utils.initialize_frame_checking_environment();
  ASSERT_TRUE(utils.isNewFrame(&hdr, 0, is_new));
  EXPECT_EQ(is_new, OMX_FALSE);
}

// Every NAL unit of every H.264 stream: the first unit of each access unit that ffprobe reports
// is new (a delimiter never is: the unit after it is), every other unit is not. The result must
// not depend on the size of the RBSP buffer.
TEST(IsNewFrame, RealStreamsAgainstPacketLists) {
  for (const stream& s : all_streams()) {
    if (s.codec != CODEC_TYPE_H264) continue;
    ASSERT_FALSE(s.data.empty()) << s.name;
    // The positions must be in ascending order, since they are searched with std::binary_search
    // below.
    const std::vector<size_t> packets = packet_positions(s.name);
    const std::vector<nal> units = split_nal_units(s.data);
    ASSERT_GT(packets.size(), 10u) << s.name;
    std::vector<bool> expected(units.size(), false);
    bool pending = false;
    for (size_t i = 0; i < units.size(); ++i) {
      // The unit at offset 0 is left out because it has no earlier access unit to end.
      const bool opens = units[i].code_start != 0 &&
                         std::binary_search(packets.begin(), packets.end(), units[i].code_start);
      // If a delimiter sits at a packet position, its own entry stays false and pending carries
      // the opening over to the next unit. That unit is marked true and clears pending, unless it
      // is a delimiter as well.
      if (opens || pending) {
        const bool delimiter = (units[i].payload[0] & 0x1F) == 9;
        pending = delimiter;
        expected[i] = !delimiter;
      }
    }
    // One less than the packet count because the packet at offset 0 is not expected as new. The
    // equality also shows that the other positions were matched to units, so the expected list
    // does not miss an access unit.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), true),
              static_cast<long>(packets.size() - 1)) << s.name;
    // The longest valid first_mb_in_slice code is 31 zeros, a 1 and 31 value bits, 63 bits in all,
    // so 24 bytes are enough for the decision. Units longer than the buffer must still return
    // true.
    for (OMX_U32 rbsp_size : {OMX_U32{1} << 20, OMX_U32{24}}) {
      // A new object per buffer size keeps the history of the first pass out of the second.
      H264_Utils utils;
      ASSERT_TRUE(utils.allocate_rbsp_buffer(rbsp_size));
      for (size_t i = 0; i < units.size(); ++i) {
        // The unit is rebuilt behind a four-byte start code, whatever the length of its code in
        // the stream.
        bytes scratch = {0, 0, 0, 1};
        scratch.insert(scratch.end(), units[i].payload.begin(), units[i].payload.end());
        OMX_BUFFERHEADERTYPE hdr{};
        hdr.pBuffer = scratch.data();
        hdr.nFilledLen = static_cast<OMX_U32>(scratch.size());
        OMX_BOOL is_new = OMX_FALSE;
        ASSERT_TRUE(utils.isNewFrame(&hdr, 0, is_new)) << s.name << " unit " << i;
        // Stops at the first mismatch, because later answers depend on the history built up to
        // this unit.
        ASSERT_EQ(is_new == OMX_TRUE, expected[i])
            << s.name << " unit " << i << " type " << (units[i].payload[0] & 0x1F) << " @"
            << units[i].code_start << " rbsp buffer " << rbsp_size;
        ASSERT_EQ(utils.m_last_nal_type, units[i].payload[0] & 0x1Fu);
      }
    }
  }
}

}  // namespace
}  // namespace framing_test
