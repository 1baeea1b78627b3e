// Visible pictures out of NV12 output buffers: the picture size is cropped out of the stride x
// slice-height planes the component writes.
#ifndef HARLOW_TOOLS_DECODE_PICTURE_CROP_H
#define HARLOW_TOOLS_DECODE_PICTURE_CROP_H

#include <cstdint>
#include <vector>

#include "tools/decode/omx_decoder.h"

namespace harlow::tools {

// Bytes of one visible 4:2:0 picture of the format: width x height luma and two chroma planes
// of (width + 1) / 2 x (height + 1) / 2.
size_t visible_bytes(const picture_format& f);

// Planar 4:2:0 (Y, then Cb, then Cr, no padding) into out. False, out untouched, when the
// buffer is shorter than the format's planes need.
bool crop_to_planar(const decoded_picture& p, std::vector<uint8_t>* out);

// NV12 without padding (Y, then interleaved CbCr lines of 2 x ((width + 1) / 2) bytes) into out.
// False, out untouched, when the buffer is shorter than the format's planes need.
bool crop_to_nv12(const decoded_picture& p, std::vector<uint8_t>* out);

}  // namespace harlow::tools

#endif  // HARLOW_TOOLS_DECODE_PICTURE_CROP_H
