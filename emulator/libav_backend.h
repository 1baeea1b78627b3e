// A decode backend that decodes for real with libavcodec, for the driver codec it is made for:
// AVC as H.264, H.263, MPEG-4 and DivX as MPEG-4 Part 2, VC-1 (advanced profile) as VC-1 and
// WMV as WMV3 (VC-1 simple and main).
//
// Pictures come out in the output layout of emulator/picture_layout.h, at the stride and scan
// lines geometry_for() gives for the decoded size and the instance's output format; a decoded
// size or interlace format other than the instance's makes the picture a settings change. Each
// picture carries the timestamp of the frame that coded it and its type (I 0, P 1, B 2, and 5
// for an H.264 picture coded with IDR slices).
//
// Picture order 1 (display order) gives pictures as the decoder outputs them. Picture order 2
// (decoding order) gives them in the order their frames were sent, as the VC-1 hardware does: a
// picture waits for every picture of an earlier frame, and a frame that yields no picture is
// passed over once more pictures wait behind it than the stream can hold back.
//
// VC-1 and WMV need their sequence header before the first frame. VC-1 takes it from a frame
// that starts with the sequence header start code (00 00 01 0F) and decodes the rest of that
// frame; WMV takes it from a frame that holds only the sequence layer: a 36-byte layer whose
// fourth byte is 0xC5 (which also gives the picture size) or a bare sequence header of at most
// 8 bytes (the size is then the instance's). A frame before it fails to decode.
#ifndef HARLOW_EMULATOR_LIBAV_BACKEND_H
#define HARLOW_EMULATOR_LIBAV_BACKEND_H

#include <cstdint>
#include <memory>

#include "emulator/backend.h"

namespace harlow::emu {

// The libavcodec backend for a driver codec; null for a codec it does not decode.
std::unique_ptr<decode_backend> make_libav_backend(uint32_t codec);

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_LIBAV_BACKEND_H
