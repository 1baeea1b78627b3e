/*
 * Checks that extra_data_handler writes, reads and finds frame-packing SEI units, and that
 * h264_stream_parser reads the same arrangement from them. Arrangements are stated as plain
 * eighteen-word structs, copied into the OMX struct to arm a handler and copied back out for
 * comparison. The writer tests go from arrangement to bytes, the reader tests from bytes to
 * arrangement, and the extradata tests wrap units in records laid behind a picture. The last
 * groups chain writer, parser and reader, first on the shared tables and then on a recorded stream
 * with its trace. The handler keeps its arrangement between calls, so a test that must show where
 * a value came from starts with a fresh handler.
 */
#include "extra_data_handler.h"
#include "bitstream/h264_stream_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/vdec_driver.h"
#include "platform/log.h"

namespace {

using bytes = std::vector<OMX_U8>;

// The eighteen SEI fields in syntax order, as a compact way to state an arrangement.
struct fields {
  // The order matters: the struct is copied as one block over the OMX fields, so moving a member
  // here would silently pair it with another field.
  uint32_t id, cancel, type, quincunx, content, spatial, f0_flipped, field_views, current_f0,
      f0_self, f1_self, f0_x, f0_y, f1_x, f1_y, reserved, repetition, extension;
};

// Copies all eighteen words in one go, starting at the id. This relies on the OMX struct holding
// the same fields, in the same order and without gaps, from frame_packing_arrangement_id on. The
// words before the id stay 0.
OMX_VEXA_FRAME_PACK_ARRANGEMENT arrangement_of(const fields& f) {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT a;
  std::memset(&a, 0, sizeof(a));
  // Eighteen fields of four bytes make 72, which also proves there is no padding. The block copies
  // and the memcmp in expect_fields depend on that.
  static_assert(sizeof(fields) == 72, "eighteen words");
  std::memcpy(&a.frame_packing_arrangement_id, &f, sizeof(f));
  return a;
}

// The reverse of arrangement_of. The header words in front of the id are not carried over, so
// read_back checks them on its own.
fields fields_of(const OMX_VEXA_FRAME_PACK_ARRANGEMENT& a) {
  fields f;
  std::memcpy(&f, &a.frame_packing_arrangement_id, sizeof(f));
  return f;
}

fields read_back(const extra_data_handler& h) {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT a;
  // A field the handler failed to fill would come back as 0xEEEEEEEE and not as a plausible zero.
  // The same pattern shows whether the header words were touched: with 32-bit words, 0xFFFFFFFF /
  // 0xFF is 0x01010101, and times 0xEE that gives 0xEEEEEEEE.
  std::memset(&a, 0xEE, sizeof(a));
  EXPECT_EQ(h.get_frame_pack_data(&a), 1);
  // The caller's header words are left alone.
  EXPECT_EQ(a.nSize, static_cast<OMX_U32>(~OMX_U32{0} / 0xFF * 0xEE));
  EXPECT_EQ(a.nPortIndex, static_cast<OMX_U32>(~OMX_U32{0} / 0xFF * 0xEE));
  return fields_of(a);
}

std::string describe(const fields& f) {
  // Walks the struct as a row of words from its first member, which works because the fields have
  // one type and no padding between them.
  const uint32_t* w = &f.id;
  std::string s;
  for (int i = 0; i < 18; ++i) s += std::to_string(w[i]) + (i < 17 ? " " : "");
  return s;
}

// Compares whole structs at once and prints both rows in syntax order on a mismatch, so the
// position of the differing number names the field.
void expect_fields(const fields& got, const fields& want) {
  EXPECT_EQ(std::memcmp(&got, &want, sizeof(fields)), 0)
      << "got  " << describe(got) << "\nwant " << describe(want);
}

// A fresh handler's arrangement: all zero but the cancel flag.
constexpr fields kInitial = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Side by side, left view first, repetition 1.
constexpr fields kSideBySide = {0, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
constexpr fields kSideBySideId1 = {1, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
// Has the same values as kInitial, so reading a cancelled unit into a fresh handler cannot show
// that anything was taken from it. CancelledUnitChangesOnlyIdCancelAndExtension starts from a busy
// arrangement for that reason.
constexpr fields kCancelled = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const bytes kUnitSideBySide = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, 0x81,
                               0x81, 0x00, 0x00, 0x03, 0x00, 0x01, 0x20, 0x80};
const bytes kUnitSideBySideId1 = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, 0x40,
                                  0x60, 0x40, 0x00, 0x00, 0x03, 0x00, 0x48, 0x80};
const bytes kUnitCancelled = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x01, 0xD0, 0x80};

// Arms the handler with the arrangement and takes the unit at once, so the handler is disarmed
// again on return and can be used for another call. The buffer starts at the maximum size and is
// cut to the length create_sei reports; a length of 0 gives an empty vector.
bytes write_sei(extra_data_handler& h, const fields& f) {
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT a = arrangement_of(f);
  EXPECT_EQ(h.set_frame_pack_data(&a), 1);
  bytes out(extra_data_handler::k_max_sei_bytes, 0);
  const OMX_U32 n = h.create_sei(out.data());
  out.resize(n);
  return out;
}

// ---- writer ----

// Arrangements and the units the writer makes of them, which the reader reads back whole.
struct written_case {
  const char* name;
  fields in;
  // Points at one of the unit constants above, which live as long as the program; the case owns
  // nothing.
  const bytes* unit;
};

// Used in both directions: ByteVectors expects these bytes from the writer, and
// WrittenUnitsReadBack expects these fields from the reader.
const written_case kWrittenCases[] = {
    {"side by side", kSideBySide, &kUnitSideBySide},
    {"side by side, id 1", kSideBySideId1, &kUnitSideBySideId1},
    {"cancelled", kCancelled, &kUnitCancelled},
};

TEST(FramePackWriter, ByteVectors) {
  for (const written_case& c : kWrittenCases) {
    SCOPED_TRACE(c.name);
    extra_data_handler h;
    EXPECT_EQ(write_sei(h, c.in), *c.unit);
  }
}

// Arms one handler twice in a row. The second unit must hold nothing of the first arrangement, and
// a third request without arming must yield nothing.
TEST(FramePackWriter, EachArmingYieldsOneUnit) {
  extra_data_handler h;
  EXPECT_EQ(write_sei(h, kSideBySideId1), kUnitSideBySideId1);
  EXPECT_EQ(write_sei(h, kCancelled), kUnitCancelled);
  // Disarmed now: nothing is written.
  bytes out(extra_data_handler::k_max_sei_bytes, 0xEE);
  EXPECT_EQ(h.create_sei(out.data()), 0u);
  // The length of 0 alone would not show a stray write, so the whole buffer is compared with its
  // fill pattern.
  EXPECT_EQ(out, bytes(extra_data_handler::k_max_sei_bytes, 0xEE));
}

TEST(FramePackWriter, NothingArmedWritesNothing) {
  extra_data_handler h;
  bytes out(extra_data_handler::k_max_sei_bytes, 0xEE);
  EXPECT_EQ(h.create_sei(out.data()), 0u);
  EXPECT_EQ(out, bytes(extra_data_handler::k_max_sei_bytes, 0xEE));
  // A null arrangement is refused with -1 and must not arm the writer, which the next create_sei
  // confirms by returning 0.
  EXPECT_EQ(h.set_frame_pack_data(nullptr), -1);
  EXPECT_EQ(h.create_sei(out.data()), 0u);
}

// A codec-configuration buffer of `alloc` bytes holding `filled` bytes of data at `offset`.
struct config_buffer {
  // The lengths are stored as given, even when offset and filled data run past the allocation.
  // Some cases need exactly such a header, and the constructor itself writes no more than alloc
  // bytes.
  config_buffer(OMX_U32 alloc, OMX_U32 offset, OMX_U32 filled, OMX_U32 flags)
      : mem(new OMX_U8[alloc]) {
    // A known pattern over the whole allocation lets the test find a byte changed outside the
    // appended unit.
    std::memset(mem.get(), 0x5A, alloc);
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.pBuffer = mem.get();
    hdr.nAllocLen = alloc;
    hdr.nOffset = offset;
    hdr.nFilledLen = filled;
    hdr.nFlags = flags;
  }
  // Owns the memory that hdr.pBuffer points to, so the header is usable only while this object
  // lives.
  std::unique_ptr<OMX_U8[]> mem;
  OMX_BUFFERHEADERTYPE hdr;
};

struct room_case {
  const char* name;
  OMX_U32 alloc, offset, filled, flags;
  bool appended;
};

// The unit is 16 bytes, so with offset 10 and 20 bytes filled it needs an allocation of 46; 45
// must be refused. In the wrapping case 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which looks as if it
// lay well inside 64 bytes, so a check on the wrapped sum would accept it.
TEST(FramePackWriter, AppendsBehindConfigDataOnlyWhenItFits) {
  const OMX_U32 unit = static_cast<OMX_U32>(kUnitSideBySide.size());
  const room_case cases[] = {
      {"exact room", 10 + 20 + unit, 10, 20, OMX_BUFFERFLAG_CODECCONFIG, true},
      {"plenty of room", 4096, 0, 33, OMX_BUFFERFLAG_CODECCONFIG | OMX_BUFFERFLAG_ENDOFFRAME, true},
      {"one byte short", 10 + 20 + unit - 1, 10, 20, OMX_BUFFERFLAG_CODECCONFIG, false},
      {"data already past the end", 16, 10, 20, OMX_BUFFERFLAG_CODECCONFIG, false},
      {"offset and length wrap", 64, 0xFFFFFFF0u, 0x20, OMX_BUFFERFLAG_CODECCONFIG, false},
      {"no codec-configuration flag", 4096, 0, 20, OMX_BUFFERFLAG_ENDOFFRAME, false},
  };
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.name);
    extra_data_handler h;
    const OMX_VEXA_FRAME_PACK_ARRANGEMENT a = arrangement_of(kSideBySide);
    ASSERT_EQ(h.set_frame_pack_data(&a), 1);
    config_buffer buf(c.alloc, c.offset, c.filled, c.flags);
    // Taken after the buffer is built and before the handler sees it, as the reference for both
    // branches below.
    const bytes before(buf.mem.get(), buf.mem.get() + c.alloc);
    // The result is 1 whether or not the unit was appended, so success has to be judged from the
    // filled length and the bytes.
    EXPECT_EQ(h.create_extra_data(&buf.hdr), 1);
    if (c.appended) {
      EXPECT_EQ(buf.hdr.nFilledLen, c.filled + unit);
      // Computed in this branch alone, because in the refused cases offset plus length may lie
      // outside the allocation. The unit belongs directly behind the filled data, with no
      // alignment gap.
      const OMX_U8* at = buf.mem.get() + c.offset + c.filled;
      EXPECT_EQ(bytes(at, at + unit), kUnitSideBySide);
      // Nothing else in the buffer changed.
      const size_t head = static_cast<size_t>(at - buf.mem.get());
      // The first comparison covers everything before the unit, including the bytes in front of
      // nOffset; the second covers the rest of the allocation behind it.
      EXPECT_EQ(bytes(before.begin(), before.begin() + head), bytes(buf.mem.get(), buf.mem.get() + head));
      EXPECT_EQ(bytes(before.begin() + head + unit, before.end()),
                bytes(buf.mem.get() + head + unit, buf.mem.get() + c.alloc));
      // One arming, one unit.
      bytes out(extra_data_handler::k_max_sei_bytes);
      EXPECT_EQ(h.create_sei(out.data()), 0u);
    } else {
      EXPECT_EQ(buf.hdr.nFilledLen, c.filled);
      // A refusal has to leave the whole allocation unchanged, so a partly written unit would fail
      // here too.
      EXPECT_EQ(bytes(buf.mem.get(), buf.mem.get() + c.alloc), before);
      // The arrangement is still armed for the next buffer.
      bytes out(extra_data_handler::k_max_sei_bytes);
      out.resize(h.create_sei(out.data()));
      EXPECT_EQ(out, kUnitSideBySide);
    }
  }
}

TEST(FramePackWriter, DisarmedWriterLeavesConfigBufferAlone) {
  extra_data_handler h;
  // The flag is set and 246 bytes are free, so the missing arrangement is the one reason for
  // writing nothing.
  config_buffer buf(256, 0, 10, OMX_BUFFERFLAG_CODECCONFIG);
  EXPECT_EQ(h.create_extra_data(&buf.hdr), 1);
  EXPECT_EQ(buf.hdr.nFilledLen, 10u);
  // A null header is accepted and also returns 1.
  EXPECT_EQ(h.create_extra_data(nullptr), 1);
}

// ---- reader ----

TEST(FramePackReader, CancelledUnitChangesOnlyIdCancelAndExtension) {
  extra_data_handler h;
  // Every field except cancel is non-zero, so a field wrongly cleared by the read cannot go
  // unnoticed.
  constexpr fields kBusy = {9, 0, 4, 1, 2, 1, 1, 1, 1, 1, 1, 3, 4, 5, 6, 7, 8, 1};
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT a = arrangement_of(kBusy);
  // Setting an arrangement for the writer also sets what get_frame_pack_data returns, so the
  // reader starts from these values.
  ASSERT_EQ(h.set_frame_pack_data(&a), 1);
  const bytes unit = {0x00, 0x00, 0x01, 0x06, 0x2D, 0x01, 0xD0, 0x80};
  EXPECT_EQ(h.parse_sei(unit.data(), static_cast<OMX_U32>(unit.size())), 1);
  fields want = kBusy;
  want.id = 0;
  want.cancel = 1;
  want.extension = 0;
  // The id goes from 9 to 0, cancel from 0 to 1 and extension from 1 to 0; the other fifteen
  // fields keep the values set before.
  expect_fields(read_back(h), want);
}

TEST(FramePackReader, WrittenUnitsReadBack) {
  for (const written_case& c : kWrittenCases) {
    SCOPED_TRACE(c.name);
    extra_data_handler h;
    const bytes& u = *c.unit;
    EXPECT_EQ(h.parse_sei(u.data(), static_cast<OMX_U32>(u.size())), 1);
    expect_fields(read_back(h), c.in);
  }
}

// Arrangements and what a fresh reader holds after reading what a fresh writer made of them:
// values cut to their coded widths, fields the syntax does not carry left at the reader's start.
struct round_trip_case {
  const char* name;
  fields in;
  // Differs from in where the writer cuts or leaves out a value. A field left out shows the fresh
  // reader's own value, which is 0 for all but cancel.
  fields out;
};

// In the case of values cut to their widths, type 0x83 keeps 7 bits and becomes 3, content 0x41
// keeps 6 bits and becomes 1, the flags 3 and 2 keep one bit and become 1 and 0, grid position
// 0x12 keeps 4 bits and becomes 2, and reserved 0x1FF keeps 8 bits and becomes 0xFF.
const round_trip_case kRoundTrips[] = {
    {"grid positions carried", {5, 0, 2, 0, 2, 1, 0, 1, 0, 1, 0, 15, 1, 7, 8, 0xA5, 0, 1},
     {5, 0, 2, 0, 2, 1, 0, 1, 0, 1, 0, 15, 1, 7, 8, 0xA5, 0, 1}},
    {"quincunx drops the grid", {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 3, 4, 5, 6, 0, 16383, 0},
     {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16383, 0}},
    {"temporal interleaving drops the grid", {2, 0, 5, 0, 1, 0, 0, 0, 1, 0, 0, 3, 4, 5, 6, 0, 1, 0},
     {2, 0, 5, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
    {"cancel drops the payload", {7, 1, 3, 0, 1, 1, 1, 1, 1, 1, 1, 3, 4, 5, 6, 9, 9, 1},
     {7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"largest values", {0xFFFFFFFE, 0, 127, 0, 63, 1, 1, 1, 1, 1, 1, 15, 15, 15, 15, 255, 0xFFFFFFFE, 1},
     {0xFFFFFFFE, 0, 127, 0, 63, 1, 1, 1, 1, 1, 1, 15, 15, 15, 15, 255, 0xFFFFFFFE, 1}},
    {"values cut to their widths", {0, 0, 0x83, 0, 0x41, 3, 2, 0, 0, 0, 0, 0x12, 0, 0, 0, 0x1FF, 0, 0},
     {0, 0, 3, 0, 1, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0}},
    {"zero runs escaped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"id needing a long code", {0x7FFFFFFE, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0x7FFFFFFE, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// Whether `u` holds a forbidden 00 00 0x (x <= 3) run after its start code.
bool has_unescaped_run(const bytes& u) {
  // The first triple tested is bytes 4 to 6, just behind the 4-byte start code, which would
  // otherwise be reported itself. A unit of six bytes or fewer has no such triple and gives false.
  for (size_t i = 4 + 2; i < u.size(); ++i) {
    // A third byte of 3 is not reported, because 00 00 03 is the sequence that escaping itself
    // produces.
    if (u[i - 2] == 0 && u[i - 1] == 0 && u[i] < 3) return true;
  }
  return false;
}

TEST(FramePackReader, RoundTripsThroughTheWriter) {
  for (const round_trip_case& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    extra_data_handler writer;
    const bytes unit = write_sei(writer, c.in);
    // Start code, header, type, size, one payload byte and the trailing byte already make nine, so
    // a shorter result means the writer produced no whole unit.
    ASSERT_GT(unit.size(), 8u);
    EXPECT_FALSE(has_unescaped_run(unit));
    // The reader has to be a second handler: the writer already holds the arrangement it was
    // given, so reading back from it would prove nothing.
    extra_data_handler reader;
    EXPECT_EQ(reader.parse_sei(unit.data(), static_cast<OMX_U32>(unit.size())), 1);
    expect_fields(read_back(reader), c.out);
  }
}

TEST(FramePackReader, CodeOf32LeadingZerosIsWrittenButNotRead) {
  // 0xFFFFFFFF needs 32 leading zeros, one more than a reader takes.
  extra_data_handler writer;
  // An id is coded as its value plus one. 0xFFFFFFFF becomes 2 to the power 32, a 33-bit number,
  // hence the 32 leading zeros; 0xFFFFFFFE in kRoundTrips still fits in 32 bits and needs 31.
  const bytes unit = write_sei(writer, {0xFFFFFFFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // 32 zeros, 1 and 32 zeros, cancel 1, extension 0, then the alignment and trailing bits.
  const bytes want = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x09, 0x00, 0x00, 0x03,
                      0x00, 0x00, 0x80, 0x00, 0x00, 0x03, 0x00, 0x50, 0x80};
  // The coded bits number 32 + 1 + 32 + 2 = 67 and round up to nine payload bytes. The two
  // inserted 03 bytes are not counted in that size.
  EXPECT_EQ(unit, want);
  extra_data_handler reader;
  EXPECT_EQ(reader.parse_sei(unit.data(), static_cast<OMX_U32>(unit.size())), -1);
  // The failed read must not leave a partly read arrangement behind.
  expect_fields(read_back(reader), kInitial);
}

TEST(FramePackReader, BitReads) {
  extra_data_handler h;
  const bytes u1 = {0x00, 0x00, 0x01, 0x06, 0x12, 0x34};
  // parse_rbsp returns the NAL unit type, 6 here, and places the bit reader right behind the
  // header byte. Each further call starts over with a new unit, so one handler serves the whole
  // test.
  ASSERT_EQ(h.parse_rbsp(u1.data(), static_cast<OMX_U32>(u1.size())), 6);
  EXPECT_EQ(h.d_u(16), 0x1234u);
  const bytes u2 = {0x00, 0x00, 0x00, 0x01, 0x06, 0xA5, 0x3C};
  ASSERT_EQ(h.parse_rbsp(u2.data(), static_cast<OMX_U32>(u2.size())), 6);
  EXPECT_EQ(h.d_u(4), 0xAu);
  // Follows a 4-bit read, so it starts in the middle of a byte: after the A come 5, 3 and C.
  EXPECT_EQ(h.d_u(12), 0x53Cu);
  // Past the payload: zero bits, never a read outside it.
  EXPECT_EQ(h.d_u(8), 0u);
  const bytes u3 = {0x00, 0x00, 0x01, 0x06, 0xDE, 0xAD, 0xBE, 0xEF, 0x80};
  ASSERT_EQ(h.parse_rbsp(u3.data(), static_cast<OMX_U32>(u3.size())), 6);
  // A read of zero bits returns 0 and moves nothing, as the full 32-bit value read next shows.
  EXPECT_EQ(h.d_u(0), 0u);
  EXPECT_EQ(h.d_u(32), 0xDEADBEEFu);
  EXPECT_EQ(h.d_u(33), 0u) << "more than 32 bits are refused";
  EXPECT_EQ(h.d_ue(), 0u) << "the 0x80 after the refused read is untouched";
  // An emulation-prevention byte is dropped: 00 00 03 01 reads as 00 00 01.
  const bytes u4 = {0x00, 0x00, 0x01, 0x06, 0x00, 0x00, 0x03, 0x01, 0x00, 0x03};
  ASSERT_EQ(h.parse_rbsp(u4.data(), static_cast<OMX_U32>(u4.size())), 6);
  // After the drop the payload is 00 00 01 00 03, so 24 bits give 1 and the remaining 16 give 3.
  EXPECT_EQ(h.d_u(24), 0x000001u);
  EXPECT_EQ(h.d_u(16), 0x0003u) << "an 03 after a single zero stays";
}

// A code with n leading zeros is read as an (n + 1)-bit number minus one: 00100 is 4 and gives 3,
// 0001000 is 8 and gives 7.
TEST(FramePackReader, ExpGolomb) {
  extra_data_handler h;
  // 1 | 010 | 011 | 00100 | 0001000 -> 0, 1, 2, 3, 7
  const bytes u = {0x00, 0x00, 0x01, 0x06, 0xA6, 0x41, 0x00, 0x80};
  ASSERT_EQ(h.parse_rbsp(u.data(), static_cast<OMX_U32>(u.size())), 6);
  EXPECT_EQ(h.d_ue(), 0u);
  EXPECT_EQ(h.d_ue(), 1u);
  EXPECT_EQ(h.d_ue(), 2u);
  EXPECT_EQ(h.d_ue(), 3u);
  EXPECT_EQ(h.d_ue(), 7u);
  // 32 leading zeros: the sentinel, and the reads stop.
  const bytes z = {0x00, 0x00, 0x01, 0x06, 0x00, 0x00, 0x03, 0x00, 0x00, 0x80, 0xFF};
  ASSERT_EQ(h.parse_rbsp(z.data(), static_cast<OMX_U32>(z.size())), 6);
  // The sentinel cannot be mistaken for a value, since the largest one a reader accepts, with 31
  // leading zeros, is 0xFFFFFFFE.
  EXPECT_EQ(h.d_ue(), 0xFFFFFFFFu);
  // A code cut by the end of the payload.
  const bytes c = {0x00, 0x00, 0x01, 0x06, 0x00};
  ASSERT_EQ(h.parse_rbsp(c.data(), static_cast<OMX_U32>(c.size())), 6);
  // Eight zero bits and then no more data: the missing terminating 1 gives the same sentinel as a
  // code that is too long.
  EXPECT_EQ(h.d_ue(), 0xFFFFFFFFu);
}

// The failures share the result -1, so the message is what shows which check rejected the unit.
struct bad_unit {
  const char* name;
  bytes unit;
  const char* message;  // expected in the log
};

TEST(FramePackReader, MalformedUnitsFailAndKeepTheArrangement) {
  std::vector<bad_unit> cases = {
      {"no start code", {0x00, 0x00, 0x02, 0x06, 0x2D, 0x01, 0xD0, 0x80}, "Start code not found"},
      {"three zeros then no 01", {0x00, 0x00, 0x00, 0x02, 0x06}, "Start code not found"},
      {"too short for a start code", {0x00, 0x00}, "Start code not found"},
      {"start code without header", {0x00, 0x00, 0x01}, "NAL header missing"},
      {"forbidden bit", {0x00, 0x00, 0x01, 0x86, 0x2D, 0x01, 0xD0, 0x80}, "Non-zero forbidden bit"},
      {"not an SEI", {0x00, 0x00, 0x01, 0x65, 0x2D, 0x01, 0xD0, 0x80}, "- Non SEI NAL "},
      {"marker bit 0", {0x00, 0x00, 0x01, 0x06, 0x2D, 0x01, 0xC0, 0x80}, "Marker Bit Error in SEI"},
      {"padding bit 1", {0x00, 0x00, 0x01, 0x06, 0x2D, 0x01, 0xD1, 0x80}, "padding Bits Error in SEI"},
      {"no message", {0x00, 0x00, 0x01, 0x06}, "SEI message header truncated"},
      {"type bytes run out", {0x00, 0x00, 0x01, 0x06, 0xFF, 0xFF}, "SEI message header truncated"},
      {"size past the unit", {0x00, 0x00, 0x01, 0x06, 0x2D, 0x09, 0xD0, 0x80}, "SEI payload runs past"},
      {"payload cut short", {0x00, 0x00, 0x01, 0x06, 0x2D, 0x01, 0x81}, "SEI payload truncated"},
      {"id code too long",
       {0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x80},
       "SEI payload truncated"},
  };
  for (const bad_unit& c : cases) {
    SCOPED_TRACE(c.name);
    extra_data_handler h;
    // The handler starts with a real arrangement, so both a reset to the initial state and a
    // partial update would show up in the final comparison.
    const OMX_VEXA_FRAME_PACK_ARRANGEMENT a = arrangement_of(kSideBySideId1);
    ASSERT_EQ(h.set_frame_pack_data(&a), 1);
    // The capture is shared by the whole process; without clearing it, a message left by an
    // earlier case could satisfy this one.
    harlow::log::clear_capture();
    EXPECT_EQ(h.parse_sei(c.unit.data(), static_cast<OMX_U32>(c.unit.size())), -1);
    EXPECT_TRUE(harlow::log::captured_contains(c.message)) << c.message;
    expect_fields(read_back(h), kSideBySideId1);
  }
  extra_data_handler h;
  // A null pointer fails even with a non-zero length, in both entry points.
  EXPECT_EQ(h.parse_sei(nullptr, 8), -1);
  EXPECT_EQ(h.parse_rbsp(nullptr, 8), -1);
}

TEST(FramePackReader, LogNamesTheReportingOperation) {
  extra_data_handler h;
  const bytes u = {0x00, 0x00, 0x02};
  harlow::log::clear_capture();
  // One bad unit gives two log lines: parse_rbsp reports the missing start code, and parse_sei
  // then reports that it got no SEI. The log is searched entry by entry, so each expected text
  // must lie within a single message.
  EXPECT_EQ(h.parse_sei(u.data(), 3), -1);
  EXPECT_TRUE(harlow::log::captured_contains(
      "\nERROR: In OMX_S32 extra_data_handler::parse_rbsp(OMX_U8*, OMX_U32)() Start code not found"));
  EXPECT_TRUE(harlow::log::captured_contains(
      "\nERROR: In OMX_S32 extra_data_handler::parse_sei(OMX_U8*, OMX_U32)() - Non SEI NAL "));
}

TEST(FramePackReader, OtherMessagesAreNotRead) {
  const std::vector<bytes> cases = {
      // user data unregistered, type 5
      {0x00, 0x00, 0x01, 0x06, 0x05, 0x02, 0xAB, 0xCD, 0x80},
      // type 4
      {0x00, 0x00, 0x01, 0x06, 0x04, 0x01, 0x2D, 0x80},
      // type 255 + 45 = 300 is not 45
      {0x00, 0x00, 0x01, 0x06, 0xFF, 0x2D, 0x01, 0xD0, 0x80},
  };
  for (const bytes& u : cases) {
    extra_data_handler h;
    // A message of another type is stepped over and counts as success, unlike a malformed unit,
    // which returns -1.
    EXPECT_EQ(h.parse_sei(u.data(), static_cast<OMX_U32>(u.size())), 1);
    expect_fields(read_back(h), kInitial);
  }
}

TEST(FramePackReader, LongUnitIsCutToTheWorkBuffer) {
  // A frame-packing message with a 255-byte payload (size coded FF 00): only its first bytes are
  // kept, and they are all the arrangement needs.
  bytes u = {0x00, 0x00, 0x01, 0x06, 0x2D, 0xFF, 0x00, 0xD0};
  // The 0xD0 already in place and these 254 bytes make up the declared 255; the 0x80 that follows
  // is the trailing byte.
  u.resize(u.size() + 254, 0xAA);
  u.push_back(0x80);
  extra_data_handler h;
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT a = arrangement_of(kSideBySideId1);
  ASSERT_EQ(h.set_frame_pack_data(&a), 1);
  EXPECT_EQ(h.parse_sei(u.data(), static_cast<OMX_U32>(u.size())), 1);
  fields want = kSideBySideId1;
  want.id = 0;
  want.cancel = 1;
  expect_fields(read_back(h), want);
  // The same payload size one byte short of the unit fails.
  u.pop_back();
  // The first removal took the trailing byte, this one takes a payload byte, leaving 254 of the
  // declared 255. The size is therefore held against the length of the whole unit, not against the
  // part kept in the work buffer.
  u.pop_back();
  EXPECT_EQ(h.parse_sei(u.data(), static_cast<OMX_U32>(u.size())), -1);
}

// ---- extradata walk ----

constexpr OMX_U32 kFrameInfo = 0x7F000001;

// The two sizes are wider than 32 bits so that -1 can mean "use the real size" while every 32-bit
// value, 0 and 0xFFFFFFF0 included, can still be put in a header.
struct record {
  OMX_U32 type;
  bytes data;
  long long size = -1;       // nSize, when not the size the record is laid out with
  long long data_size = -1;  // nDataSize, when not the data's own size
};

// Bytes of a record's header words as the component lays them.
constexpr size_t kHeader = offsetof(OMX_OTHER_EXTRADATATYPE, data);

// A buffer of `data_len` bytes of picture, then the records from the next 4-byte boundary, then
// `slack` bytes; nAllocLen is exactly its size, so a read past it is a heap overflow.
struct extradata_buffer {
  // Builds the contents in a vector first and then copies them into an allocation of exactly that
  // size, because a vector may own spare capacity that would hide a read past the end.
  extradata_buffer(OMX_U32 data_len, const std::vector<record>& records, OMX_U32 flags,
                   OMX_U32 slack = 0) {
    bytes layout(data_len, 0x11);
    while (layout.size() % 4) layout.push_back(0);
    for (const record& r : records) {
      // Data is padded to a multiple of four so that the next header is aligned: 9 bytes take 12,
      // 16 take 16.
      const size_t laid = kHeader + (r.data.size() + 3) / 4 * 4;
      OMX_OTHER_EXTRADATATYPE head;
      std::memset(&head, 0, sizeof(head));
      // A stated size changes just the header word. The following record still sits at its true
      // place, so a walk that accepted the wrong size would land elsewhere.
      head.nSize = r.size >= 0 ? static_cast<OMX_U32>(r.size) : static_cast<OMX_U32>(laid);
      head.nVersion.nVersion = 0x00000101;
      head.nPortIndex = 1;
      head.eType = static_cast<OMX_EXTRADATATYPE>(r.type);
      head.nDataSize = r.data_size >= 0 ? static_cast<OMX_U32>(r.data_size)
                                        : static_cast<OMX_U32>(r.data.size());
      // The position is kept as an index, since the resize below may move the vector's memory.
      const size_t at = layout.size();
      layout.resize(at + laid, 0);
      std::memcpy(&layout[at], &head, kHeader);
      // An empty vector may return a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (!r.data.empty()) std::memcpy(&layout[at + kHeader], r.data.data(), r.data.size());
    }
    layout.resize(layout.size() + slack, 0xCC);
    mem.reset(new OMX_U8[layout.size()]);
    std::memcpy(mem.get(), layout.data(), layout.size());
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.pBuffer = mem.get();
    hdr.nAllocLen = static_cast<OMX_U32>(layout.size());
    // The picture length is left unrounded, so with 5 bytes of picture the walk itself has to find
    // the records at offset 8.
    hdr.nFilledLen = data_len;
    hdr.nFlags = flags;
  }
  std::unique_ptr<OMX_U8[]> mem;
  OMX_BUFFERHEADERTYPE hdr;
};

struct walk_case {
  const char* name;
  OMX_U32 data_len;
  std::vector<record> records;
  OMX_U32 flags;
  // kInitial here means that no SEI was taken from the buffer.
  const fields* expect;
  // Bytes left behind the last record; fewer than a header's worth tests a walk that meets no end
  // record.
  OMX_U32 slack = 0;
};

TEST(ExtradataWalk, RecordsBehindThePicture) {
  const OMX_U32 x = OMX_BUFFERFLAG_EXTRADATA;
  const record sei_a{DRIVER_EXTRADATA_SEI, kUnitSideBySide};
  const record sei_b{DRIVER_EXTRADATA_SEI, kUnitSideBySideId1};
  // Two different record types end the walk, this one and the terminator below. An SEI placed
  // behind either must stay unread.
  const record none{DRIVER_EXTRADATA_NONE, {}};
  const record terminator{OMX_ExtraDataNone, {}};
  const record info{kFrameInfo, bytes(84, 0x00)};
  const std::vector<walk_case> cases = {
      {"without the extradata flag", 64, {sei_a, none}, 0, &kInitial},
      {"one SEI record", 64, {sei_a, none}, x, &kSideBySide},
      {"no record at all", 64, {}, x, &kInitial},
      {"driver end record first", 64, {none, sei_a}, x, &kInitial},
      {"terminator of type 0", 64, {info, terminator, sei_a}, x, &kInitial},
      {"other records are stepped over", 64, {info, sei_a, none}, x, &kSideBySide},
      {"the last SEI wins", 64, {sei_a, sei_b}, x, &kSideBySideId1},
      {"a bad SEI does not stop the walk", 64,
       {{DRIVER_EXTRADATA_SEI, {0x00, 0x00, 0x02, 0x06}}, sei_b, none}, x, &kSideBySideId1},
      {"picture end not on a 4-byte boundary", 5, {sei_a, none}, x, &kSideBySide},
      {"nSize 0", 64, {{DRIVER_EXTRADATA_SEI, kUnitSideBySide, 0}}, x,
       &kInitial},
      {"nSize below the header", 64, {{kFrameInfo, bytes(8, 0), static_cast<long long>(kHeader - 1)}, sei_a}, x, &kInitial},
      {"nSize past the buffer", 64, {{kFrameInfo, bytes(8, 0), 0x1000}, sei_a}, x, &kInitial},
      {"nSize near 2^32", 64, {{kFrameInfo, bytes(8, 0), 0xFFFFFFF0u}, sei_a}, x, &kInitial},
      {"SEI data past the buffer", 64, {{DRIVER_EXTRADATA_SEI, kUnitSideBySide, -1, 0x10000}}, x,
       &kInitial},
      {"header cut by the buffer end", 64, {sei_b}, x, &kSideBySideId1,
       static_cast<OMX_U32>(kHeader - 1)},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.name);
    extradata_buffer buf(c.data_len, c.records, c.flags, c.slack);
    extra_data_handler h;
    // The walk returns 1 for malformed records as well, so the arrangement is the evidence of what
    // was read and where the walk stopped.
    EXPECT_EQ(h.parse_extra_data(&buf.hdr), 1);
    expect_fields(read_back(h), *c.expect);
  }
}

TEST(ExtradataWalk, DataLengthBeyondTheBufferReadsNothing) {
  extradata_buffer buf(64, {{DRIVER_EXTRADATA_SEI, kUnitSideBySide}}, OMX_BUFFERFLAG_EXTRADATA);
  // With the filled length set to the whole allocation, an offset of 8 puts the end of the picture
  // 8 bytes past the buffer.
  buf.hdr.nOffset = 8;
  buf.hdr.nFilledLen = buf.hdr.nAllocLen;
  extra_data_handler h;
  EXPECT_EQ(h.parse_extra_data(&buf.hdr), 1);
  expect_fields(read_back(h), kInitial);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a picture end inside the buffer.
  buf.hdr.nOffset = 0xFFFFFFFFu;
  buf.hdr.nFilledLen = 2;
  EXPECT_EQ(h.parse_extra_data(&buf.hdr), 1);
  expect_fields(read_back(h), kInitial);
  EXPECT_EQ(h.parse_extra_data(nullptr), 1);
}


// ---- round trips with the stream parser ----

// The stream parser reads what the writer makes as the reader does, and its arrangement written
// again gives the same unit.
TEST(FramePackRoundTrip, WriterParserReader) {
  // The shared table is constant, so it is copied before the two further cases are added.
  std::vector<round_trip_case> cases(std::begin(kRoundTrips), std::end(kRoundTrips));
  cases.push_back({"side by side", kSideBySide, kSideBySide});
  cases.push_back({"cancelled", kCancelled, kCancelled});
  for (const round_trip_case& c : cases) {
    SCOPED_TRACE(c.name);
    extra_data_handler writer;
    const bytes unit = write_sei(writer, c.in);
    ASSERT_GT(unit.size(), 8u);

    h264_stream_parser parser;
    parser.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
    OMX_VEXA_FRAME_PACK_ARRANGEMENT parsed;
    std::memset(&parsed, 0, sizeof(parsed));
    ASSERT_TRUE(parser.get_frame_pack_data(&parsed));
    // The parser must arrive at the same cut values as extra_data_handler, so both are held
    // against c.out.
    expect_fields(fields_of(parsed), c.out);

    // The reader finds the same unit as a driver SEI record behind a picture.
    extradata_buffer buf(100, {{DRIVER_EXTRADATA_SEI, unit}, {DRIVER_EXTRADATA_NONE, {}}},
                         OMX_BUFFERFLAG_EXTRADATA);
    extra_data_handler reader;
    EXPECT_EQ(reader.parse_extra_data(&buf.hdr), 1);
    expect_fields(read_back(reader), c.out);

    extra_data_handler again;
    // The parsed arrangement and the expected one must give the same bytes. The writer can be used
    // again because its earlier arming was spent and write_sei arms it anew.
    EXPECT_EQ(write_sei(again, fields_of(parsed)), write_sei(writer, c.out));
  }
}

TEST(FramePackRoundTrip, ParserTakesTheUnitBehindCodecConfig) {
  // An SPS-like codec-configuration buffer gets the unit appended; the parser reads it from there.
  extra_data_handler writer;
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT a = arrangement_of(kSideBySideId1);
  ASSERT_EQ(writer.set_frame_pack_data(&a), 1);
  config_buffer buf(256, 4, 12, OMX_BUFFERFLAG_CODECCONFIG);
  ASSERT_EQ(writer.create_extra_data(&buf.hdr), 1);
  ASSERT_EQ(buf.hdr.nFilledLen, 12 + kUnitSideBySideId1.size());
  h264_stream_parser parser;
  // The unit starts at offset 4 plus 12 filled bytes, that is at byte 16. The filled length
  // checked above is 12 + 16 = 28, counted from nOffset.
  parser.parse_nal(buf.mem.get() + 4 + 12, static_cast<OMX_U32>(kUnitSideBySideId1.size()), 6, true);
  OMX_VEXA_FRAME_PACK_ARRANGEMENT parsed;
  std::memset(&parsed, 0, sizeof(parsed));
  ASSERT_TRUE(parser.get_frame_pack_data(&parsed));
  expect_fields(fields_of(parsed), kSideBySideId1);
}


// ---- the real stream (x264 --frame-packing 3) ----

bytes read_file(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which the caller checks for.
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The SEI NAL units of an Annex B stream, each from its start code to the next.
std::vector<bytes> sei_units(const bytes& s) {
  std::vector<size_t> starts;
  // Written as i + 3 <= size, since size - 3 would wrap for a stream shorter than three bytes.
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    // Records the position of 00 00 01, so with a 4-byte start code the leading zero is not part
    // of the unit and the units returned begin with a 3-byte code.
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  }
  std::vector<bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    if (k + 1 < starts.size() && s[end - 1] == 0) --end;  // a 4-byte code of the next unit
    // The byte after the start code holds the unit type in its low five bits. The length check
    // covers a start code at the very end of the stream.
    if (starts[k] + 3 < s.size() && (s[starts[k] + 3] & 0x1F) == 6) {
      units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         s.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  return units;
}

// The frame-packing fields FFmpeg's trace_headers reported for the stream.
bool traced_fields(fields* out) {
  std::ifstream f(std::string(HARLOW_TEST_DATA_DIR) + "/traces/h264_framepack.txt");
  std::string line;
  while (std::getline(f, line)) {
    // The first line that carries the id decides the result; later ones are not looked at.
    if (line.find("fp.frame_packing_arrangement_id=") == std::string::npos) continue;
    std::map<std::string, uint32_t> v;
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      const size_t eq = w.find('=');
      if (w.rfind("fp.", 0) == 0 && eq != std::string::npos) {
        // Drops the three characters of the prefix: fp.quincunx_sampling_flag=0 is stored as
        // quincunx_sampling_flag with value 0.
        v[w.substr(3, eq - 3)] = static_cast<uint32_t>(std::stoul(w.substr(eq + 1)));
      }
    }
    *out = {v["frame_packing_arrangement_id"], v["frame_packing_arrangement_cancel_flag"],
            v["frame_packing_arrangement_type"], v["quincunx_sampling_flag"],
            v["content_interpretation_type"], v["spatial_flipping_flag"], v["frame0_flipped_flag"],
            v["field_views_flag"], v["current_frame_is_frame0_flag"],
            v["frame0_self_contained_flag"], v["frame1_self_contained_flag"],
            v["frame0_grid_position_x"], v["frame0_grid_position_y"],
            v["frame1_grid_position_x"], v["frame1_grid_position_y"],
            v["frame_packing_arrangement_reserved_byte"],
            v["frame_packing_arrangement_repetition_period"],
            v["frame_packing_arrangement_extension_flag"]};
    return v.size() == 18;
  }
  // Reached when the trace could not be opened or has no line with the id.
  return false;
}

TEST(FramePackRealStream, ReaderParserAndWriterAgreeWithTheTrace) {
  const bytes stream = read_file(std::string(HARLOW_TEST_DATA_DIR) + "/streams/h264_framepack.264");
  ASSERT_FALSE(stream.empty());
  fields traced;
  ASSERT_TRUE(traced_fields(&traced));
  const std::vector<bytes> units = sei_units(stream);
  ASSERT_GE(units.size(), 2u);

  extra_data_handler reader;
  h264_stream_parser parser;
  const bytes* frame_pack = nullptr;
  for (const bytes& u : units) {
    // Taken before the unit is parsed, so that a unit of another type can be shown to change
    // nothing.
    const fields before = read_back(reader);
    EXPECT_EQ(reader.parse_sei(u.data(), static_cast<OMX_U32>(u.size())), 1);
    parser.parse_nal(u.data(), static_cast<OMX_U32>(u.size()), 6, true);
    // Units from sei_units have a 3-byte start code, so byte 3 is the header and byte 4 the
    // message type.
    if (u.size() > 4 && u[4] == 0x2D) {
      // Points into units, which is constant and outlives the loop. With several such units the
      // last one is kept, matching the arrangement the reader ends up with.
      frame_pack = &u;
    } else {
      // x264's own user-data SEI, longer than the work buffer: not read.
      expect_fields(read_back(reader), before);
    }
  }
  // Has to stop the test here, because the pointer is dereferenced below.
  ASSERT_NE(frame_pack, nullptr);
  expect_fields(read_back(reader), traced);
  OMX_VEXA_FRAME_PACK_ARRANGEMENT parsed;
  std::memset(&parsed, 0, sizeof(parsed));
  ASSERT_TRUE(parser.get_frame_pack_data(&parsed));
  expect_fields(fields_of(parsed), traced);
  // The writer makes the same unit, with its 4-byte start code.
  extra_data_handler writer;
  bytes want = *frame_pack;
  // The writer emits a 4-byte start code, while the extracted unit has had its leading zero cut
  // off.
  want.insert(want.begin(), 0x00);
  EXPECT_EQ(write_sei(writer, traced), want);
}

}  // namespace
