// Extradata behind the picture: which records each selection gets for each amount of room, the
// driver's lists as they are retyped, hidden or refused (broken ones included, in heap memory of
// exactly the buffer's size so that any read or write past its end is caught under ASan), the
// share of marked macroblocks, picture and interlace types, pan-scan windows, and each of the
// three output buffer roads through the emulator.
#include <gtest/gtest.h>

#include <OMX_Video.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bitstream/h264_stream_parser.h"
#include "bitstream/panscan_handler.h"
#include "component/extradata_flags.h"
#include "tests/component/extradata_layout.h"
#include "tests/component/output_buffer_fixture.h"
#include "vexa_extensions.h"

struct omx_vdec_extradata_peer {
  static void handle(omx_vdec& c, OMX_BUFFERHEADERTYPE* hdr) {
    omx_vdec::message_thread_stand_in as_message_thread(c);
    c.handle_extradata(hdr);
  }
  static OMX_U32 count(omx_vdec& c, uint8_t* record, OMX_U32 available) {
    return c.count_MB_in_extradata(reinterpret_cast<OMX_OTHER_EXTRADATATYPE*>(record), available);
  }
  static void set_driver_extradata(omx_vdec& c, uint32_t v) { c.drv_ctx.extradata = v; }
  static void set_interlace(omx_vdec& c, uint32_t v) { c.drv_ctx.interlace = v; }
  static void set_resolution(omx_vdec& c, uint32_t w, uint32_t h) {
    harlow::MutexLock lock(c.m_req_lock);
    c.drv_ctx.video_resolution.width = w;
    c.drv_ctx.video_resolution.height = h;
  }
  static h264_stream_parser* parser(omx_vdec& c) { return c.m_h264_parser.get(); }
};

namespace harlow::test {
namespace {

using xpeer = omx_vdec_extradata_peer;
const extradata_layout& k = k_layout;

constexpr uint32_t MB = DRIVER_EXTRADATA_MB_MAP;
constexpr uint32_t FI = EXTRADATA_FRAME_INFO;
constexpr uint32_t IL = EXTRADATA_INTERLACE;
constexpr uint32_t ST = EXTRADATA_STREAM_TIMING;
constexpr uint8_t k_sentinel = 0xA5;
constexpr OMX_U32 k_flag = OMX_BUFFERFLAG_EXTRADATA;

// The driver half the component sends for a selection: its low half, with the map while frame
// information is on.
uint32_t driver_half(uint32_t selection) {
  return (selection & 0xFFFFu) | ((selection & FI) ? MB : 0u);
}

// A macroblock map payload with `bits` bits set.
std::vector<uint8_t> map_with_bits(size_t bits, size_t bytes) {
  std::vector<uint8_t> m(bytes, 0);
  for (size_t i = 0; i < bits; ++i) m.at(i / 8) |= static_cast<uint8_t>(1u << (i % 8));
  return m;
}

class OutputExtradataTest : public OutputBufferFixture {
 protected:
  void SetUp() override {
    OutputBufferFixture::SetUp();
    if (HasFatalFailure()) return;
    hdr_ = allocate(1)[0];
    saved_buffer_ = hdr_->pBuffer;
    saved_alloc_ = hdr_->nAllocLen;
  }
  void TearDown() override {
    if (hdr_ != nullptr) {
      hdr_->pBuffer = saved_buffer_;
      hdr_->nAllocLen = saved_alloc_;
    }
    OutputBufferFixture::TearDown();
  }

  // A buffer of its own heap memory whose first record place lies `room` bytes before its end;
  // the picture ends `pad` bytes (0..3) before that place.
  struct run {
    std::vector<uint8_t> mem;  // the buffer: picture, then from `p0` the records
    size_t p0;
  };
  run make_buffer(size_t room, size_t pad = 0) {
    run r;
    r.p0 = 256;
    r.mem.assign(r.p0 + room, k_sentinel);
    hdr_->pBuffer = r.mem.data();
    hdr_->nAllocLen = static_cast<OMX_U32>(r.mem.size());
    hdr_->nOffset = 0;
    hdr_->nFilledLen = static_cast<OMX_U32>(r.p0 - pad);
    hdr_->nTimeStamp = 2000;
    hdr_->nFlags = 0;
    frame_record()->pic_type = PICTURE_TYPE_P;
    return r;
  }
  vdec_output_frame* frame_record() {
    return static_cast<vdec_output_frame*>(hdr_->pOutputPortPrivate);
  }
  void select(uint32_t selection) {
    out_peer::set_extradata_flags(c(), selection);
    xpeer::set_driver_extradata(c(), driver_half(selection));
  }
  // Runs the extradata step and compares every byte of the buffer's record area.
  void expect_records(run& r, const std::vector<uint8_t>& expected, bool flag) {
    ASSERT_EQ(r.mem.size(), expected.size());
    xpeer::handle(c(), hdr_);
    EXPECT_EQ((hdr_->nFlags & k_flag) != 0, flag);
    for (size_t i = r.p0; i < expected.size(); ++i) {
      if (r.mem[i] != expected[i]) {
        ADD_FAILURE() << "first differing byte at offset " << i - r.p0 << " from the first record: "
                      << int(r.mem[i]) << ", expected " << int(expected[i]);
        break;
      }
    }
  }
  size_t terminator_logs() {
    size_t n = 0;
    for (const auto& e : harlow::log::captured()) {
      n += e.text.find("ERROR: Terminator extradata cannot be added") != std::string::npos;
    }
    return n;
  }

  OMX_BUFFERHEADERTYPE* hdr_ = nullptr;
  OMX_U8* saved_buffer_ = nullptr;
  OMX_U32 saved_alloc_ = 0;
};

// Room from the first record place to the buffer's end, in records and bytes.
struct room_spec {
  int interlace, frame_info, terminator;
  long extra;
  size_t bytes() const {
    return static_cast<size_t>(interlace * long(k.interlace_size) +
                               frame_info * long(k.frame_info_size) +
                               terminator * long(k.terminator_size) + extra);
  }
};

TEST_F(OutputExtradataTest, SelectionByRoomGivesExactlyTheRecordsThatEndBeforeTheBuffer) {
  struct row {
    const char* name;
    uint32_t selection;
    room_spec room;
    size_t pad;          // bytes between the picture's end and the next 4-byte boundary
    const char* records;  // expected from the first place: I interlace, F frame info, T end
    bool flag;
    bool logged;         // the terminator message
  };
  const row rows[] = {
      {"interlace, room to spare", IL, {1, 0, 1, 1}, 0, "IT", true, false},
      {"interlace, picture end raised to 4", IL, {1, 0, 1, 1}, 3, "IT", true, false},
      {"interlace, terminator would end at the end", IL, {1, 0, 1, 0}, 0, "I", false, true},
      {"interlace, one byte past the record", IL, {1, 0, 0, 1}, 0, "I", false, true},
      {"interlace would end at the end", IL, {1, 0, 0, 0}, 0, "", false, false},
      {"frame info, room to spare", FI, {0, 1, 1, 1}, 1, "FT", true, false},
      {"frame info, terminator would end at the end", FI, {0, 1, 1, 0}, 0, "F", false, true},
      {"both, room to spare", IL | FI, {1, 1, 1, 1}, 2, "IFT", true, false},
      {"both, room for interlace and terminator", IL | FI, {1, 0, 1, 1}, 0, "IT", true, false},
      {"both, room for frame info and terminator", IL | FI, {0, 1, 1, 1}, 0, "IT", true, false},
      {"both, terminator would end at the end", IL | FI, {1, 1, 1, 0}, 0, "IF", false, true},
      {"both, less than a header", IL | FI, {0, 0, 0, long(k.header) - 1}, 0, "", false, false},
      {"both, picture fills the buffer", IL | FI, {0, 0, 0, 0}, 0, "", false, false},
      {"stream timing alone adds nothing", ST, {1, 1, 1, 1}, 0, "", false, false},
      {"all three", IL | FI | ST, {1, 1, 1, 1}, 0, "IFT", true, false},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    select(w.selection);
    harlow::log::clear_capture();
    run r = make_buffer(w.room.bytes(), w.pad);
    std::vector<uint8_t> expected = r.mem;
    record_writer out{expected, r.p0};
    for (const char* p = w.records; *p; ++p) {
      if (*p == 'I') out.interlace(0, 0);
      if (*p == 'F') out.frame_info(OMX_VIDEO_PictureTypeP, 0, 0);
      if (*p == 'T') out.terminator();
    }
    expect_records(r, expected, w.flag);
    EXPECT_EQ(terminator_logs(), w.logged ? 1u : 0u);
  }
}

TEST_F(OutputExtradataTest, DriverListsAreRetypedHiddenOrRefused) {
  // 1280 x 720 pictures: a map with 372 marked macroblocks is 10 percent.
  const std::vector<uint8_t> map = map_with_bits(372, 450);
  using retype_list = std::vector<std::pair<size_t, uint32_t>>;
  struct list_row {
    const char* name;
    uint32_t selection;
    bool driver_flag;  // the driver set OMX_BUFFERFLAG_EXTRADATA
    // Writes the driver's list at the first place and notes the retypes it expects (record,
    // new type); returns where the component's records go (0: the first place).
    std::function<size_t(record_writer& list, retype_list& retypes)> list;
    const char* records;  // component records expected from the returned place
    uint32_t mb_percent;
    bool flag;
  };
  const std::vector<uint8_t> sei = {0, 0, 1, 6, 5};
  const std::vector<uint8_t> vui = {1, 2, 3};
  // The driver's usual list: its map, then its end record (`end_data` bytes of data). With
  // `shown` the map is expected retyped for the client and the component's records at the end
  // record; otherwise they go to the first place.
  const auto map_then_end = [&](bool shown, size_t end_data = 4) {
    return [&map, shown, end_data](record_writer& l, retype_list& e) {
      if (shown) e.push_back({l.at, k_type_map});
      l.driver(k_type_driver_map, map);
      const size_t end = l.at;
      l.driver(k_type_driver_end, std::vector<uint8_t>(end_data, 0), ~0ull, end_data);
      return shown ? end : size_t{0};
    };
  };
  const auto end_first = [](record_writer& l, retype_list&) {
    l.driver(k_type_driver_end, {0, 0, 0, 0});
    return size_t{0};
  };
  const list_row rows[] = {
      {"frame info counts the hidden map, then writes over it", FI, true, map_then_end(false),
       "FT", 10, true},
      {"map selected: driver records first, map shown, SEI and VUI hidden", MB | FI, true,
       [&](record_writer& l, retype_list& e) {
         e.push_back({l.at, k_type_map});
         l.driver(k_type_driver_map, map);
         e.push_back({l.at, k_type_hidden});
         l.driver(k_type_driver_sei, sei);
         e.push_back({l.at, k_type_hidden});
         l.driver(k_type_driver_vui, vui);
         const size_t end = l.at;
         l.driver(k_type_driver_end, {0, 0, 0, 0});
         return end;
       },
       "FT", 10, true},
      {"map alone", MB, true, map_then_end(true), "T", 0, true},
      {"map and interlace", MB | IL, true, map_then_end(true), "IT", 0, true},
      {"driver end record first, map not selected", FI, true, end_first, "FT", 0, true},
      {"driver end record first, map selected", MB | FI, true, end_first, "FT", 0, true},
      {"an end record without data still ends the list", MB | FI, true, map_then_end(true, 0),
       "FT", 10, true},
      {"a following record without data ends the walk with no place", MB | FI, true,
       [&](record_writer& l, retype_list& e) {
         e.push_back({l.at, k_type_map});
         l.driver(k_type_driver_map, map);
         l.driver(k_type_driver_sei, {}, ~0ull, 0);
         l.driver(k_type_driver_end, {0, 0, 0, 0});
         return size_t{0};
       },
       "", 0, false},
      {"a record shorter than its header ends the walk", MB | FI, true,
       [&](record_writer& l, retype_list& e) {
         e.push_back({l.at, k_type_hidden});
         l.driver(k_type_driver_sei, sei, k.header - 1);
         return size_t{0};
       },
       "", 0, false},
      {"a record of size 0 ends the walk", MB | FI, true,
       [&](record_writer& l, retype_list& e) {
         e.push_back({l.at, k_type_hidden});
         l.driver(k_type_driver_sei, sei, 0);
         return size_t{0};
       },
       "", 0, false},
      {"a record that runs past the buffer ends the walk", MB | FI, true,
       [&](record_writer& l, retype_list& e) {
         e.push_back({l.at, k_type_map});
         l.driver(k_type_driver_map, map, 0xFFFFFFF0u);
         return size_t{0};
       },
       "", 0, false},
      {"broken list hidden: the component's records from the first place", FI, true,
       [&](record_writer& l, retype_list&) {
         l.driver(k_type_driver_map, map, 0xFFFFFFF0u);
         return size_t{0};
       },
       "FT", 10, true},
      {"records without the driver's flag are not walked", MB | FI, false, map_then_end(false),
       "FT", 0, true},
  };
  for (const list_row& w : rows) {
    SCOPED_TRACE(w.name);
    select(w.selection);
    run r = make_buffer(1024 + 3 * k.frame_info_size);
    record_writer list{r.mem, r.p0};
    retype_list retypes;
    const size_t place = w.list(list, retypes);
    std::vector<uint8_t> expected = r.mem;
    record_writer changes{expected, r.p0};
    for (const auto& t : retypes) changes.retype(t.first, t.second);
    record_writer out{expected, place == 0 ? r.p0 : place};
    for (const char* p = w.records; *p; ++p) {
      if (*p == 'I') out.interlace(0, 0);
      if (*p == 'F') out.frame_info(OMX_VIDEO_PictureTypeP, 0, w.mb_percent);
      if (*p == 'T') out.terminator();
    }
    if (w.driver_flag) hdr_->nFlags |= k_flag;
    expect_records(r, expected, w.flag);
  }
}

TEST_F(OutputExtradataTest, ListLongerThanAnyDriverWritesIsRefused) {
  // Thousands of small SEI records, then the end record: a real driver writes a handful.
  select(MB | FI);
  const size_t records = 2000;
  const size_t each = k.terminator_size + 4;
  run r = make_buffer(records * each + k.terminator_size + 4 + 2 * k.frame_info_size);
  record_writer list{r.mem, r.p0};
  for (size_t i = 0; i < records; ++i) list.driver(k_type_driver_sei, {1, 2, 3, 4});
  const size_t end = list.at;
  list.driver(k_type_driver_end, {0, 0, 0, 0});
  const std::vector<uint8_t> tail(r.mem.begin() + static_cast<long>(end), r.mem.end());
  hdr_->nFlags |= k_flag;
  xpeer::handle(c(), hdr_);
  EXPECT_EQ(hdr_->nFlags & k_flag, 0u);
  // Nothing of the component's was written where the driver's list ended.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), r.mem.begin() + static_cast<long>(end)));
  EXPECT_EQ(terminator_logs(), 1u);
}

TEST_F(OutputExtradataTest, MarkedMacroblockShareFollowsThePaddedPictureSize) {
  struct row {
    uint32_t width, height;
    size_t bits;       // marked in the map
    size_t bytes;      // map payload bytes
    size_t readable;   // bytes of the record inside the buffer beyond its header; 0: all
    uint32_t percent;
  };
  const row rows[] = {
      {1280, 720, 372, 450, 0, 10},
      {1280, 720, 3600, 450, 0, 96},  // (1295 x 735) >> 8 = 3718 macroblocks, not 3600
      {1280, 720, 3718, 465, 0, 100},
      {176, 144, 99, 13, 0, 83},     // (191 x 159) >> 8 = 118
      {176, 144, 0, 13, 0, 0},
      {0, 0, 50, 8, 0, 0},            // no picture size: nothing to count against
      {8, 8, 1, 1, 0, 50},             // (23 x 23) >> 8 = 2 macroblocks
      {1280, 720, 3600, 450, 47, 10},  // map of 450 bytes, only 47 (372 bits) inside the buffer
  };
  for (const row& w : rows) {
    SCOPED_TRACE(testing::Message() << w.width << "x" << w.height << " bits " << w.bits
                                    << " readable " << w.readable);
    xpeer::set_resolution(c(), w.width, w.height);
    std::vector<uint8_t> payload = map_with_bits(w.bits, w.bytes);
    if (w.readable) payload = map_with_bits(372, w.readable);  // the part inside the buffer
    const size_t honest = k.terminator_size + ((payload.size() + 3) & ~size_t{3});
    std::vector<uint8_t> mem(honest, 0);
    record_writer rec{mem, 0};
    rec.driver(k_type_driver_map, payload, ~0ull, w.readable ? w.bytes : payload.size());
    // The record is exactly as long as the memory behind it, so ASan sees any read past it.
    const size_t available = w.readable ? k.header + w.readable : mem.size();
    mem.resize(available);
    EXPECT_EQ(xpeer::count(c(), mem.data(), static_cast<OMX_U32>(available)), w.percent);
  }
}

TEST_F(OutputExtradataTest, PictureAndInterlaceTypesFromTheDriver) {
  struct row {
    uint32_t pic_type;
    uint32_t format;  // the driver's interlace format
    uint32_t picture, interlaced, interlace_type;
  };
  const row rows[] = {
      {PICTURE_TYPE_I, 1, OMX_VIDEO_PictureTypeI, 0, 0},
      {PICTURE_TYPE_P, 2, OMX_VIDEO_PictureTypeP, 1, 1},
      {PICTURE_TYPE_B, 4, OMX_VIDEO_PictureTypeB, 1, 2},
      {3, 3, 0, 0, 0},
      {PICTURE_TYPE_IDR, 1, 0, 0, 0},
      {0xFFFFFFFFu, 0, 0, 0, 0},
  };
  select(IL | FI);
  for (const row& w : rows) {
    SCOPED_TRACE(testing::Message() << "pic_type " << w.pic_type << " interlace " << w.format);
    xpeer::set_interlace(c(), w.format);
    run r = make_buffer(k.interlace_size + k.frame_info_size + k.terminator_size + 4);
    frame_record()->pic_type = w.pic_type;
    std::vector<uint8_t> expected = r.mem;
    record_writer out{expected, r.p0};
    out.interlace(w.interlaced, w.interlace_type);
    out.frame_info(w.picture, w.interlace_type, 0);
    out.terminator();
    expect_records(r, expected, true);
  }
  xpeer::set_interlace(c(), 1);
}

TEST_F(OutputExtradataTest, FrameInformationCarriesThePanScanWindowsOfItsTimestamp) {
  h264_stream_parser* parser = xpeer::parser(c());
  ASSERT_NE(parser, nullptr);
  ASSERT_NE(parser->panscan(), nullptr);
  panscan_record* rec = parser->panscan()->get_free();
  ASSERT_NE(rec, nullptr);
  rec->rect_id = 3;
  rec->cancel = 0;
  rec->count = 2;
  const int32_t left[] = {16, -32}, top[] = {48, 0}, right[] = {-64, 80}, bottom[] = {7, -9};
  for (int i = 0; i < 2; ++i) {
    rec->left[i] = left[i];
    rec->top[i] = top[i];
    rec->right[i] = right[i];
    rec->bottom[i] = bottom[i];
  }
  rec->repetition = 1;  // until replaced
  parser->panscan()->update_last(1000);
  select(FI);
  struct row {
    OMX_TICKS timestamp;
    bool windows;
  };
  // Before the record's start no window applies; from it on both do.
  const row rows[] = {{500, false}, {1000, true}, {2000, true}};
  for (const row& w : rows) {
    SCOPED_TRACE(w.timestamp);
    run r = make_buffer(k.frame_info_size + k.terminator_size + 4);
    hdr_->nTimeStamp = w.timestamp;
    std::vector<uint8_t> expected = r.mem;
    record_writer out{expected, r.p0};
    std::vector<std::vector<int32_t>> windows;
    if (w.windows) windows = {{16, 48, -64, 7}, {-32, 0, 80, -9}};
    out.frame_info(OMX_VIDEO_PictureTypeP, 0, 0, windows);
    out.terminator();
    expect_records(r, expected, true);
  }
}

TEST_F(OutputExtradataTest, OtherCodecsLeaveThePanScanWindowsEmpty) {
  // A second component of another codec, on its own buffer.
  hdr_->pBuffer = saved_buffer_;
  hdr_->nAllocLen = saved_alloc_;
  hdr_ = nullptr;
  component_.reset();
  start("OMX.vexa.video.decoder.mpeg4");
  hdr_ = allocate(1)[0];
  saved_buffer_ = hdr_->pBuffer;
  saved_alloc_ = hdr_->nAllocLen;
  EXPECT_EQ(xpeer::parser(c()), nullptr);
  select(FI);
  run r = make_buffer(k.frame_info_size + k.terminator_size + 4);
  std::vector<uint8_t> expected = r.mem;
  record_writer out{expected, r.p0};
  out.frame_info(OMX_VIDEO_PictureTypeP, 0, 0);
  out.terminator();
  expect_records(r, expected, true);
}

}  // namespace
}  // namespace harlow::test
