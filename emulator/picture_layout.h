// How the emulated hardware lays a decoded 4:2:0 picture out in an output buffer.
//
// NV12 (VDEC_YUV_FORMAT_NV12): a luma plane of stride x scan_lines bytes, then a chroma plane of
// stride x scan_lines / 2 bytes whose lines interleave Cb and Cr (Cb first). Line y of a plane
// starts at y x stride. Bytes right of the picture and below it are black (luma 16, chroma 128).
//
// Tiled (VDEC_YUV_FORMAT_TILE_4x2): the same two planes with the same byte counts, each cut into
// tiles of 64 bytes by 32 lines. A plane is a sequence of bands of 32 lines, top to bottom (the
// last band holds the plane's remaining lines, so it may be shorter); a band is a row of tiles,
// left to right, each tile stored line after line. For a plane of L lines, byte x of line y lies
// at band_start + (x / 64) x 64 x band_lines + (y % 32) x 64 + x % 64, with
// band_start = (y / 32) x 32 x stride and band_lines = min(32, L - (y / 32) x 32). The stride is a
// multiple of 128, so a band holds whole tiles.
#ifndef HARLOW_EMULATOR_PICTURE_LAYOUT_H
#define HARLOW_EMULATOR_PICTURE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/backend.h"

namespace harlow::emu {

// Planar 4:2:0 source picture: width x height luma samples, (width + 1) / 2 x (height + 1) / 2
// samples in each chroma plane. Borrowed; valid for the call only.
struct yuv420_view {
  const uint8_t* y = nullptr;   // luma plane
  const uint8_t* cb = nullptr;  // blue-difference plane
  const uint8_t* cr = nullptr;  // red-difference plane
  size_t y_stride = 0;          // bytes from one luma line to the next
  size_t cb_stride = 0;         // bytes from one Cb line to the next
  size_t cr_stride = 0;         // bytes from one Cr line to the next
  uint32_t width = 0;           // pixels
  uint32_t height = 0;          // lines
};

// Tile size of the tiled format, in bytes and lines.
inline constexpr uint32_t kTileWidth = 64;
inline constexpr uint32_t kTileLines = 32;

// Writes the picture into out (resized to geometry.bytes()) in the geometry's format. Fails,
// leaving out empty, when the picture is larger than the geometry's width and height, the
// geometry's byte count is 0, or the format is neither NV12 nor tiled.
bool write_picture(const yuv420_view& src, const picture_geometry& geometry,
                   std::vector<uint8_t>& out);

// Byte offset of byte x of line y inside a tiled plane of the given stride and line count
// (x < stride, y < lines).
size_t tiled_offset(uint32_t stride, uint32_t lines, uint32_t x, uint32_t y);

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_PICTURE_LAYOUT_H
