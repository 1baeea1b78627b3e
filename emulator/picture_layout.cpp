// Linear and tiled NV12 output of the emulated hardware.
#include "emulator/picture_layout.h"

#include <algorithm>
#include <cstring>

#include "driver/vdec_driver.h"

namespace harlow::emu {

namespace {

// Turns a planar 4:2:0 picture into the bytes of an output buffer, padding included.
// write_picture() checks the geometry first, since the helpers do no bounds checks of their own.
// It always builds the linear NV12 form, and for the tiled format then rearranges each plane
// through tiled_offset().
constexpr uint8_t k_black_luma = 16;
constexpr uint8_t k_black_chroma = 128;

// Linear NV12 of the picture at the geometry's stride and scan lines.
void write_linear(const yuv420_view& src, const picture_geometry& g, uint8_t* dst) {
  const size_t stride = g.stride;
  uint8_t* luma = dst;
  uint8_t* chroma = dst + stride * g.scan_lines;
  // Both planes are blackened first because the copies below touch only the picture's own bytes
  // and leave the padding as it is.
  std::memset(luma, k_black_luma, stride * g.scan_lines);
  std::memset(chroma, k_black_chroma, stride * (g.scan_lines / 2));
  for (uint32_t y = 0; y < src.height; ++y)
    std::memcpy(luma + y * stride, src.y + y * src.y_stride, src.width);
  // Rounded up so that an odd size keeps its last chroma sample: a width of 5 gives 3 pairs, 6
  // bytes per line.
  const uint32_t cw = (src.width + 1) / 2;
  const uint32_t ch = (src.height + 1) / 2;
  for (uint32_t y = 0; y < ch; ++y) {
    const uint8_t* cb = src.cb + y * src.cb_stride;
    const uint8_t* cr = src.cr + y * src.cr_stride;
    uint8_t* line = chroma + y * stride;
    for (uint32_t x = 0; x < cw; ++x) {
      line[2 * x] = cb[x];
      line[2 * x + 1] = cr[x];
    }
  }
}

// Moves one linear plane into its tiled arrangement, one tile line (64 bytes) at a time.
void tile_plane(const uint8_t* linear, uint32_t stride, uint32_t lines, uint8_t* tiled) {
  // A 64-byte run starting at a multiple of 64 stays contiguous within one tile, so a single copy
  // moves it. The stride must be a multiple of 64, or the last copy would run past the line.
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < stride; x += kTileWidth)
      std::memcpy(tiled + tiled_offset(stride, lines, x, y), linear + size_t{y} * stride + x,
                  kTileWidth);
}

}  // namespace

size_t tiled_offset(uint32_t stride, uint32_t lines, uint32_t x, uint32_t y) {
  const uint32_t band = y / kTileLines;
  // With stride 128, 48 lines, x 70 and y 33, the band is 1 and holds 16 lines, so the offset is
  // 4096 + 1024 + 64 + 6 = 5190.
  const uint32_t band_lines = std::min(kTileLines, lines - band * kTileLines);
  return size_t{band} * kTileLines * stride + size_t{x / kTileWidth} * kTileWidth * band_lines +
         size_t{y % kTileLines} * kTileWidth + x % kTileWidth;
}

bool write_picture(const yuv420_view& src, const picture_geometry& g, std::vector<uint8_t>& out) {
  out.clear();
  const uint32_t bytes = g.bytes();
  if (bytes == 0 || src.width == 0 || src.height == 0 || src.width > g.width ||
      src.height > g.height || g.width > g.stride || g.height > g.scan_lines)
    return false;
  if (g.format == VDEC_YUV_FORMAT_NV12) {
    out.resize(bytes);
    write_linear(src, g, out.data());
    return true;
  }
  if (g.format == VDEC_YUV_FORMAT_TILE_4x2 && g.stride % kTileWidth == 0) {
    // Tiling moves bytes to other positions, so it needs a separate source buffer.
    std::vector<uint8_t> linear(bytes);
    write_linear(src, g, linear.data());
    out.resize(bytes);
    const size_t luma = size_t{g.stride} * g.scan_lines;
    tile_plane(linear.data(), g.stride, g.scan_lines, out.data());
    // Chroma is tiled as a plane of its own: its bands count from its first line, even when the
    // last luma band is short.
    tile_plane(linear.data() + luma, g.stride, g.scan_lines / 2, out.data() + luma);
    return true;
  }
  return false;
}

}  // namespace harlow::emu
