// Builds H.264 syntax for the parser's tests: fixed-width and Exp-Golomb fields, RBSP trailing
// bits, and whole NAL units with a start code and emulation prevention.
#ifndef HARLOW_TESTS_BITSTREAM_H264_BIT_WRITER_H
#define HARLOW_TESTS_BITSTREAM_H264_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class h264_bit_writer {
 public:
  // Appends the low `n` bits of `v`, most significant first (n at most 32).
  h264_bit_writer& u(uint32_t n, uint64_t v) {
    for (uint32_t i = n; i-- > 0;) bit((v >> i) & 1u);
    return *this;
  }
  // Appends ue(v) for any 32-bit value (64-bit arithmetic, so 0xFFFFFFFF has 32 leading zeros).
  h264_bit_writer& ue(uint64_t v) {
    const uint64_t code = v + 1;
    uint32_t len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    for (uint32_t i = len + 1; i-- > 0;) bit((code >> i) & 1u);
    return *this;
  }
  h264_bit_writer& se(int64_t v) { return ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : 2 * static_cast<uint64_t>(-v)); }
  // rbsp_trailing_bits: a 1 bit, then 0 bits to the byte boundary.
  h264_bit_writer& trailing() {
    bit(1);
    while (m_bits != 0) bit(0);
    return *this;
  }
  // Pads with 0 bits to the byte boundary.
  h264_bit_writer& align() {
    while (m_bits != 0) bit(0);
    return *this;
  }
  h264_bit_writer& bytes(const std::vector<uint8_t>& b) {
    for (uint8_t x : b) u(8, x);
    return *this;
  }
  const std::vector<uint8_t>& data() const { return m_out; }
  // Bits written so far.
  size_t bits() const { return m_out.size() * 8 - (m_bits == 0 ? 0 : 8 - m_bits); }

 private:
  void bit(uint64_t b) {
    if (m_bits == 0) m_out.push_back(0);
    if (b) m_out.back() |= static_cast<uint8_t>(0x80u >> m_bits);
    m_bits = (m_bits + 1) & 7u;
  }
  std::vector<uint8_t> m_out;  // bytes written; the last may be partial
  uint32_t m_bits = 0;         // bits used in the last byte, 0 = aligned
};

// 00 00 00 01, the header byte, then `rbsp` with emulation prevention.
inline std::vector<uint8_t> h264_nal(uint8_t header, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out = {0, 0, 0, 1, header};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

#endif  // HARLOW_TESTS_BITSTREAM_H264_BIT_WRITER_H
