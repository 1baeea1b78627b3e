/*
 * Reads bits from a byte range through advance, which drops the emulation bytes, so u, ue and se
 * see only payload. Using up a byte just sets m_advance_pending; the next read fetches, so reading
 * exactly to the end is no overrun.
 */
#include "bitstream/rbsp_parser.h"

#include <cstddef>
#include <cstdint>

RbspParser::RbspParser(const unsigned char* begin, const unsigned char* end)
    : m_begin(begin),
      m_end(begin),
      m_pos(-1),
      m_bit_offset(0),
      m_window(0x00FFFFFFu),
      m_advance_pending(true),
      m_overrun(false) {
  if (begin != nullptr && end != nullptr && end > begin) {
    const ptrdiff_t length = end - begin;
    m_end = length > INT32_MAX ? begin + INT32_MAX : end;
  }
}

RbspParser::~RbspParser() = default;

bool RbspParser::advance() {
  const ptrdiff_t length = m_end - m_begin;
  for (;;) {
    if (static_cast<ptrdiff_t>(m_pos) + 1 >= length) return false;
    ++m_pos;
    // A skipped 03 stays in the window, so the zeros before it cannot count again: of 00 00 03 03
    // only the first 03 is dropped.
    m_window = (m_window << 8) | m_begin[m_pos];
    // An 03 after two zero bytes only protects the stream against start-code emulation.
    if ((m_window & 0x00FFFFFFu) != 0x00000003u) break;
  }
  m_advance_pending = false;
  return true;
}

unsigned char RbspParser::next() {
  if (m_advance_pending && !advance()) return 0;
  return m_begin[m_pos];
}

bool RbspParser::bits_left() {
  return !m_advance_pending || advance();
}

uint32_t RbspParser::u(unsigned long n) {
  if (n > 32) n = 32;
  uint32_t value = 0;
  while (n > 0 && bits_left()) {
    const uint32_t available = 8 - m_bit_offset;
    const uint32_t take = available < n ? available : static_cast<uint32_t>(n);
    const uint32_t bits = (static_cast<uint32_t>(next()) >> (available - take)) &
                          ((1u << take) - 1u);
    // take is at most 8 and value holds at most 32 - take bits so far.
    value = static_cast<uint32_t>((static_cast<uint64_t>(value) << take) | bits);
    n -= take;
    m_bit_offset += take;
    if (m_bit_offset == 8) {
      m_bit_offset = 0;
      m_advance_pending = true;
    }
  }
  if (n > 0) m_overrun = true;
  return value;
}

uint32_t RbspParser::ue() {
  uint32_t zeros = 0;
  for (;;) {
    // Tested before u(1), whose 0 at the end would pass for another leading zero.
    if (!bits_left()) {
      // The code's 1 bit lies beyond the range.
      m_overrun = true;
      break;
    }
    if (u(1) != 0) break;
    if (++zeros == 32) return kInvalidCode;
  }
  if (zeros == 0) return 0;
  // 00101 has two zeros and the suffix 01, giving 3 + 1 = 4. With 31 zeros the largest result is
  // 2^32 - 2, still below kInvalidCode.
  return static_cast<uint32_t>((1ull << zeros) - 1u + u(zeros));
}

int32_t RbspParser::se() {
  const uint32_t k = ue();
  if (k == 0) return 0;
  // Odd codes are positive, even ones negative: 3 gives 2, 4 gives -2.
  if (k & 1u) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1u) / 2u);
  return -static_cast<int32_t>(k / 2u);
}
