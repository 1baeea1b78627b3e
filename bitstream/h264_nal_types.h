// The H.264 NAL unit types (nal_unit_type, ITU-T H.264 Table 7-1) that the component tells
// apart. The framer, the access-unit detector, the stream parser and the frame-packing SEI
// writer all name them from here.
#ifndef HARLOW_BITSTREAM_H264_NAL_TYPES_H
#define HARLOW_BITSTREAM_H264_NAL_TYPES_H

#include <cstdint>

namespace h264_nal {

enum type : uint32_t {
  slice = 1,             // coded slice of a non-IDR picture
  idr_slice = 5,         // coded slice of an IDR picture
  sei = 6,               // supplemental enhancement information
  sps = 7,               // sequence parameter set
  pps = 8,               // picture parameter set
  end_of_sequence = 10,  // end of sequence
  end_of_stream = 11,    // end of stream
};

}  // namespace h264_nal

#endif  // HARLOW_BITSTREAM_H264_NAL_TYPES_H
