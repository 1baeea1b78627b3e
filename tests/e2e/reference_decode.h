// libavcodec's own decoding of a file, the reference the component's pictures are held to.
#ifndef HARLOW_TESTS_E2E_REFERENCE_DECODE_H
#define HARLOW_TESTS_E2E_REFERENCE_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace harlow::e2e {

// One picture as libavcodec outputs it.
struct reference_picture {
  uint64_t frame = 0;          // index, in stream order, of the packet that coded it
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> planar;  // Y, Cb, Cr planes without padding
};

// Decodes every video packet of the file with libavcodec (single-threaded, with the stream's
// own parameters) and returns the pictures in output order. Empty when the file cannot be read.
std::vector<reference_picture> reference_decode(const std::string& path);

}  // namespace harlow::e2e

#endif  // HARLOW_TESTS_E2E_REFERENCE_DECODE_H
