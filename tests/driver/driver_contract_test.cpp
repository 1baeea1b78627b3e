// The decoder driver's and pmem allocator's numbers, held here as the kernel driver defines them
// and checked against the one header the component and the emulator share: a wrong number there
// would pass every other test, since both sides would agree on it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "driver/pmem.h"
#include "driver/vdec_driver.h"

namespace {

// Compares constants, record sizes and field offsets from two driver headers with literal numbers,
// one table of rows per test. HARLOW_NUMBER builds a row from an expression and its literal, and
// expect_numbers walks the table and reports rows that differ. No driver is opened and the tests
// share no state, so they can run in any order. The literals are the reference: deriving one from
// the header would make its row compare the header with itself.
struct number_case {
  const char* name;
  uint64_t in_header;  // the header's value
  uint64_t expected;   // the driver's own number
};

// Takes a half-open range, so an empty one passes without checking anything. EXPECT_EQ does not
// stop the loop, so one run lists all the wrong rows. A failure points at this loop rather than at
// the table, which is why the message carries the row's name.
void expect_numbers(const number_case* begin, const number_case* end) {
  for (const number_case* c = begin; c != end; ++c)
    EXPECT_EQ(c->in_header, c->expected) << c->name << std::hex << " is 0x" << c->in_header;
}

// The # operator takes the argument unexpanded, so a failure prints the constant's name and not
// its value. A comma inside offsetof(...) is protected by its parentheses and does not split the
// argument. The cast gives constants and sizeof results one type.
#define HARLOW_NUMBER(name, expected) {#name, static_cast<uint64_t>(name), expected}

// These codes follow the Linux ioctl layout: direction in the top two bits, then a 14-bit argument
// size, a type byte and a number byte. 0xC0087603 is read and write, size 8, type 0x76, number 3;
// 0x7614 has neither direction nor size. The test has no skip, so the size must stay 8 on builds
// with 8-byte pointers too.
TEST(DriverContract, RequestCodes) {
  const number_case cases[] = {
      HARLOW_NUMBER(VDEC_IOCTL_GET_INTERLACE_FORMAT, 0x80087601u),
      HARLOW_NUMBER(VDEC_IOCTL_SET_OUTPUT_FORMAT, 0xC0087603u),
      HARLOW_NUMBER(VDEC_IOCTL_SET_CODEC, 0x40087605u),
      HARLOW_NUMBER(VDEC_IOCTL_SET_PICRES, 0x40087607u),
      HARLOW_NUMBER(VDEC_IOCTL_GET_PICRES, 0x80087608u),
      HARLOW_NUMBER(VDEC_IOCTL_SET_EXTRADATA, 0x40087609u),
      HARLOW_NUMBER(VDEC_IOCTL_SET_BUFFER_REQ, 0x4008760Cu),
      HARLOW_NUMBER(VDEC_IOCTL_GET_BUFFER_REQ, 0x8008760Du),
      HARLOW_NUMBER(VDEC_IOCTL_FREE_BUFFER, 0x4008760Fu),
      HARLOW_NUMBER(VDEC_IOCTL_SET_BUFFER, 0x40087610u),
      HARLOW_NUMBER(VDEC_IOCTL_FILL_OUTPUT_BUFFER, 0x40087611u),
      HARLOW_NUMBER(VDEC_IOCTL_DECODE_FRAME, 0x40087612u),
      HARLOW_NUMBER(VDEC_IOCTL_CMD_START, 0x7614u),
      HARLOW_NUMBER(VDEC_IOCTL_CMD_STOP, 0x7615u),
      HARLOW_NUMBER(VDEC_IOCTL_CMD_PAUSE, 0x7616u),
      HARLOW_NUMBER(VDEC_IOCTL_CMD_RESUME, 0x7617u),
      HARLOW_NUMBER(VDEC_IOCTL_CMD_FLUSH, 0x40087618u),
      HARLOW_NUMBER(VDEC_IOCTL_GET_NEXT_MSG, 0x80087619u),
      HARLOW_NUMBER(VDEC_IOCTL_STOP_NEXT_MSG, 0x761Au),
      HARLOW_NUMBER(VDEC_IOCTL_GET_VENDOR_CONFIG, 0x8008761Bu),
      HARLOW_NUMBER(VDEC_IOCTL_SET_PICTURE_ORDER, 0x4008761Cu),
      HARLOW_NUMBER(VDEC_IOCTL_SET_FRAME_RATE, 0x4008761Du),
      HARLOW_NUMBER(PMEM_IOCTL_ALIGNED_ALLOCATION, 0x4004700Fu),
  };
  expect_numbers(std::begin(cases), std::end(cases));
  // Checked outside the table because the value is negative: cast to uint64_t it would become
  // 0xFFFFFFFFFFFFFE00, and a braced -512 does not convert to that field.
  EXPECT_EQ(VDEC_ERESTARTSYS, -512);
}

// The message codes jump from 10 to 13, so DRV_MSG_SETTINGS_CHANGED cannot be numbered by counting
// on from its neighbour here.
TEST(DriverContract, MessageCodesAndStatuses) {
  const number_case cases[] = {
      HARLOW_NUMBER(DRV_MSG_INPUT_DONE, 1),
      HARLOW_NUMBER(DRV_MSG_OUTPUT_DONE, 2),
      HARLOW_NUMBER(DRV_MSG_INPUT_RETURNED, 3),
      HARLOW_NUMBER(DRV_MSG_OUTPUT_RETURNED, 4),
      HARLOW_NUMBER(DRV_MSG_INPUT_FLUSH_DONE, 5),
      HARLOW_NUMBER(DRV_MSG_OUTPUT_FLUSH_DONE, 6),
      HARLOW_NUMBER(DRV_MSG_START_DONE, 7),
      HARLOW_NUMBER(DRV_MSG_STOP_DONE, 8),
      HARLOW_NUMBER(DRV_MSG_PAUSE_DONE, 9),
      HARLOW_NUMBER(DRV_MSG_RESUME_DONE, 10),
      HARLOW_NUMBER(DRV_MSG_SETTINGS_CHANGED, 13),
      HARLOW_NUMBER(DRV_MSG_HARDWARE_ERROR, 14),
      HARLOW_NUMBER(VDEC_STATUS_OK, 0x40000000u),
      HARLOW_NUMBER(VDEC_STATUS_BAD_BUFFER, 0x40000002u),
  };
  expect_numbers(std::begin(cases), std::end(cases));
}

TEST(DriverContract, ValueSets) {
  const number_case cases[] = {
      HARLOW_NUMBER(VDEC_CODECTYPE_H264, 1),
      HARLOW_NUMBER(VDEC_CODECTYPE_H263, 2),
      HARLOW_NUMBER(VDEC_CODECTYPE_MPEG4, 3),
      HARLOW_NUMBER(VDEC_CODECTYPE_DIVX, 6),
      HARLOW_NUMBER(VDEC_CODECTYPE_VC1, 11),
      HARLOW_NUMBER(VDEC_CODECTYPE_WMV, 12),
      HARLOW_NUMBER(VDEC_YUV_FORMAT_NV12, 1),
      HARLOW_NUMBER(VDEC_YUV_FORMAT_TILE_4x2, 2),
      HARLOW_NUMBER(VDEC_InterlaceFrameProgressive, 1),
      HARLOW_NUMBER(VDEC_InterlaceInterleaveFrameTopFieldFirst, 2),
      HARLOW_NUMBER(VDEC_InterlaceInterleaveFrameBottomFieldFirst, 4),
      HARLOW_NUMBER(VDEC_FLUSH_TYPE_INPUT, 0),
      HARLOW_NUMBER(VDEC_FLUSH_TYPE_OUTPUT, 1),
      HARLOW_NUMBER(VDEC_FLUSH_TYPE_ALL, 2),
      HARLOW_NUMBER(VDEC_BUFFER_TYPE_INPUT, 0),
      HARLOW_NUMBER(VDEC_BUFFER_TYPE_OUTPUT, 1),
      HARLOW_NUMBER(DRIVER_EXTRADATA_MB_MAP, 0x8),
      HARLOW_NUMBER(VDEC_FRAME_FLAG_EOS, 0x1),
      HARLOW_NUMBER(PICTURE_TYPE_I, 0),
      HARLOW_NUMBER(PICTURE_TYPE_P, 1),
      HARLOW_NUMBER(PICTURE_TYPE_B, 2),
      HARLOW_NUMBER(PICTURE_TYPE_IDR, 5),
  };
  expect_numbers(std::begin(cases), std::end(cases));
}

// Records without pointers have the driver's layout on every build; the others on the 32-bit
// target, where the component meets the real driver (the armhf variant runs those).
TEST(DriverContract, RecordsWithoutPointers) {
  // A size of 28 is no multiple of 8, so vdec_allocatorproperty can hold no member with 8-byte
  // alignment. For vdec_msginfo only the offsets are checked here; its total size is left to the
  // 32-bit test.
  const number_case everywhere[] = {
      HARLOW_NUMBER(sizeof(vdec_allocatorproperty), 28),
      HARLOW_NUMBER(offsetof(vdec_allocatorproperty, actual_count), 12),
      HARLOW_NUMBER(offsetof(vdec_allocatorproperty, buffer_size), 16),
      HARLOW_NUMBER(offsetof(vdec_allocatorproperty, reserved2), 24),
      HARLOW_NUMBER(sizeof(vdec_picsize), 16),
      HARLOW_NUMBER(offsetof(vdec_picsize, scan_lines), 12),
      HARLOW_NUMBER(sizeof(vdec_framerate), 8),
      HARLOW_NUMBER(offsetof(vdec_framerate, fps_numerator), 4),
      HARLOW_NUMBER(sizeof(pmem_aligned_allocation), 8),
      HARLOW_NUMBER(offsetof(pmem_aligned_allocation, alignment), 4),
      HARLOW_NUMBER(offsetof(vdec_msginfo, msgcode), 4),
      HARLOW_NUMBER(offsetof(vdec_msginfo, msgdata), 8),
  };
  expect_numbers(std::begin(everywhere), std::end(everywhere));
}

TEST(DriverContract, PointerRecordsOnThe32BitTarget) {
  // GTEST_SKIP returns from the test, so it has to come before the comparison. The table below is
  // still compiled on 64-bit builds, so a renamed field breaks those as well.
  if (sizeof(void*) != 4) GTEST_SKIP() << "these records grow with 8-byte pointers";
  // The sizes nest: vdec_bufferreg_cmd is 4 bytes plus the 20 of vdec_bufferinfo, and
  // vdec_fillbuffer_cmd has client_data at 20 and ends at 24. A change to vdec_bufferinfo
  // therefore tends to fail several rows at once.
  const number_case on_target[] = {
      HARLOW_NUMBER(sizeof(vdec_ioctl_args), 8),
      HARLOW_NUMBER(offsetof(vdec_ioctl_args, out), 4),
      HARLOW_NUMBER(sizeof(vdec_bufferinfo), 20),
      HARLOW_NUMBER(offsetof(vdec_bufferinfo, pmem_fd), 8),
      HARLOW_NUMBER(offsetof(vdec_bufferinfo, mapped_size), 16),
      HARLOW_NUMBER(sizeof(vdec_bufferreg_cmd), 24),
      HARLOW_NUMBER(offsetof(vdec_bufferreg_cmd, buffer), 4),
      HARLOW_NUMBER(sizeof(vdec_fillbuffer_cmd), 24),
      HARLOW_NUMBER(offsetof(vdec_fillbuffer_cmd, client_data), 20),
      HARLOW_NUMBER(sizeof(vdec_frameinfo), 40),
      HARLOW_NUMBER(offsetof(vdec_frameinfo, timestamp), 16),
      HARLOW_NUMBER(offsetof(vdec_frameinfo, client_data), 24),
      HARLOW_NUMBER(offsetof(vdec_frameinfo, pmem_offset), 32),
      HARLOW_NUMBER(sizeof(vdec_output_frame), 56),
      HARLOW_NUMBER(offsetof(vdec_output_frame, timestamp), 16),
      HARLOW_NUMBER(offsetof(vdec_output_frame, pic_type), 24),
      HARLOW_NUMBER(offsetof(vdec_output_frame, client_data), 28),
      HARLOW_NUMBER(offsetof(vdec_output_frame, frame_words), 36),
      HARLOW_NUMBER(sizeof(vdec_msginfo), 72),
  };
  expect_numbers(std::begin(on_target), std::end(on_target));
}

#undef HARLOW_NUMBER

}  // namespace
