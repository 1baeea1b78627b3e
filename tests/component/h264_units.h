// Small H.264 NAL units in start-code form for tests that feed the component (ITU-T H.264 7.3:
// one header byte, then the RBSP): parameter sets, slices that open or continue a picture, and
// pan-scan rectangle SEI messages.
#ifndef HARLOW_TESTS_COMPONENT_H264_UNITS_H
#define HARLOW_TESTS_COMPONENT_H264_UNITS_H

#include <cstdint>
#include <vector>

#include "tests/bitstream/h264_bit_writer.h"

namespace harlow::test::h264_units {

using bytes = std::vector<uint8_t>;

inline const bytes kSps = h264_nal(0x67, {0x42, 0x00, 0x1E, 0xF4, 0x05, 0x01, 0xE8});
inline const bytes kPps = h264_nal(0x68, {0xCE, 0x38, 0x80});
inline const bytes kAud = h264_nal(0x09, {0xF0});
// A slice whose first_mb_in_slice is ue(v) '1' (0): the first slice of a picture.
inline bytes idr_slice(uint8_t tag) { return h264_nal(0x65, {0x88, 0x84, tag, 0x21, 0x40}); }
inline bytes p_slice(uint8_t tag) { return h264_nal(0x41, {0x9A, 0x24, tag, 0x6C, 0x80}); }
// first_mb_in_slice 5 (ue '00110'), same nal_ref_idc: a later slice of the same picture.
inline bytes later_slice(uint8_t tag) { return h264_nal(0x41, {0x30, 0x91, tag, 0x44}); }

// A pan-scan rectangle SEI (D.1.3) with `count` rectangles, left offset `left` for each and the
// other three offsets 0, pan_scan_rect_repetition_period 1 (until replaced).
inline bytes panscan_sei(uint32_t count, int32_t left) {
  h264_bit_writer w;
  w.ue(0).u(1, 0).ue(count - 1);
  for (uint32_t i = 0; i < count; ++i) w.se(left).se(0).se(0).se(0);
  w.ue(1).trailing();
  bytes payload = w.data();
  bytes rbsp = {2, static_cast<uint8_t>(payload.size())};
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  rbsp.push_back(0x80);
  return h264_nal(0x06, rbsp);
}

}  // namespace harlow::test::h264_units

#endif  // HARLOW_TESTS_COMPONENT_H264_UNITS_H
