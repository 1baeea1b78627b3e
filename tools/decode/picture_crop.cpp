/*
 * Copies the visible part of a padded semi-planar 4:2:0 picture into a tightly packed vector, with
 * the chroma either split into two planes or left interleaved. Both crops check the buffer's
 * length against its layout before they touch the output. They then size the vector and copy line
 * by line, stepping the source by the stride and the destination by the visible width.
 */
#include "tools/decode/picture_crop.h"

#include <cstring>

namespace harlow::tools {

namespace {

// The buffer holds every visible byte of both planes at the format's stride and slice height.
bool fits(const decoded_picture& p) {
  const picture_format& f = p.format;
  if (f.width == 0 || f.height == 0 || f.stride < f.width || f.slice_height < f.height)
    return false;
  uint64_t chroma_lines = (uint64_t{f.height} + 1) / 2;
  uint64_t chroma_width = 2 * ((uint64_t{f.width} + 1) / 2);
  // Chroma rounds up to whole CbCr pairs, so width 5 with stride 5 passes the test above but needs
  // 6 bytes here and is refused.
  if (chroma_width > f.stride) return false;
  // The last chroma line counts only its visible bytes, so missing padding at the very end is
  // accepted: 5x3 with stride 8 and slice height 4 needs 32 + 8 + 6 = 46 bytes.
  uint64_t end = uint64_t{f.stride} * f.slice_height + (chroma_lines - 1) * f.stride + chroma_width;
  return end <= p.length;
}

}  // namespace

size_t visible_bytes(const picture_format& f) {
  size_t cw = (size_t{f.width} + 1) / 2, ch = (size_t{f.height} + 1) / 2;
  return size_t{f.width} * f.height + 2 * cw * ch;
}

bool crop_to_planar(const decoded_picture& p, std::vector<uint8_t>* out) {
  if (!fits(p)) return false;
  const picture_format& f = p.format;
  size_t cw = (size_t{f.width} + 1) / 2, ch = (size_t{f.height} + 1) / 2;
  out->resize(visible_bytes(f));
  uint8_t* y = out->data();
  uint8_t* cb = y + size_t{f.width} * f.height;
  uint8_t* cr = cb + cw * ch;
  for (size_t line = 0; line < f.height; ++line)
    std::memcpy(y + line * f.width, p.data + line * f.stride, f.width);
  const uint8_t* chroma = p.data + size_t{f.stride} * f.slice_height;
  for (size_t line = 0; line < ch; ++line) {
    const uint8_t* src = chroma + line * f.stride;
    for (size_t x = 0; x < cw; ++x) {
      cb[line * cw + x] = src[2 * x];
      cr[line * cw + x] = src[2 * x + 1];
    }
  }
  return true;
}

bool crop_to_nv12(const decoded_picture& p, std::vector<uint8_t>* out) {
  if (!fits(p)) return false;
  const picture_format& f = p.format;
  size_t row = 2 * ((size_t{f.width} + 1) / 2), ch = (size_t{f.height} + 1) / 2;
  out->resize(visible_bytes(f));
  uint8_t* dst = out->data();
  for (size_t line = 0; line < f.height; ++line, dst += f.width)
    std::memcpy(dst, p.data + line * f.stride, f.width);
  const uint8_t* chroma = p.data + size_t{f.stride} * f.slice_height;
  for (size_t line = 0; line < ch; ++line, dst += row)
    std::memcpy(dst, chroma + line * f.stride, row);
  return true;
}

}  // namespace harlow::tools
