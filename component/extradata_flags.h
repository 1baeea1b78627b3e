// The extradata selection word: which records follow the picture in each output buffer, how
// large the component's records are and how much room they take there.
#ifndef HARLOW_COMPONENT_EXTRADATA_FLAGS_H
#define HARLOW_COMPONENT_EXTRADATA_FLAGS_H

#include <cstdint>

#include "driver/extradata_record.h"
#include "driver/vdec_driver.h"
#include "vexa_records.h"

// Bits 0..15 are the driver's half (only DRIVER_EXTRADATA_MB_MAP is ever set); the bits above
// are the component's own records.
#define EXTRADATA_FRAME_INFO 0x10000u
#define EXTRADATA_INTERLACE 0x20000u
#define EXTRADATA_STREAM_TIMING 0x40000u

namespace harlow {

inline constexpr uint32_t k_driver_extradata_mask = 0xFFFFu;

// nSize of each record the component appends, on this build's layout. On the phone they are the
// room below; a 64-bit host's wider OMX_U32 makes them larger.
inline constexpr uint64_t k_interlace_record_size =
    extradata::k_overhead + sizeof(interlace_extradata);
inline constexpr uint64_t k_frame_info_record_size =
    extradata::k_overhead + sizeof(frame_info_extradata);
inline constexpr uint64_t k_terminator_record_size = extradata::k_overhead;

// Bytes the buffer size reserves behind the picture for each record: the record's size on the
// phone, on every build, so that the buffer sizes a client is told do not depend on the host.
inline constexpr uint32_t k_frame_info_room = 104;
inline constexpr uint32_t k_interlace_room = 44;
inline constexpr uint32_t k_terminator_room = 24;
#if defined(__arm__)
static_assert(k_interlace_record_size == k_interlace_room &&
                  k_frame_info_record_size == k_frame_info_room &&
                  k_terminator_record_size == k_terminator_room,
              "on the phone each record takes exactly its room");
#endif

// Room the records of `word` need behind the picture: 0, 68, 128 or 172 bytes.
constexpr uint32_t extradata_room(uint32_t word) {
  const bool frame_info = (word & EXTRADATA_FRAME_INFO) != 0;
  const bool interlace = (word & EXTRADATA_INTERLACE) != 0;
  return (frame_info ? k_frame_info_room : 0) + (interlace ? k_interlace_room : 0) +
         (frame_info || interlace ? k_terminator_room : 0);
}

// The flags the driver is given for `word`: its low half, with the macroblock map forced on
// while frame information is selected (the share of macroblocks in error comes from it).
constexpr uint32_t driver_extradata(uint32_t word) {
  return (word & k_driver_extradata_mask) |
         ((word & EXTRADATA_FRAME_INFO) != 0 ? DRIVER_EXTRADATA_MB_MAP : 0u);
}

}  // namespace harlow

#endif  // HARLOW_COMPONENT_EXTRADATA_FLAGS_H
