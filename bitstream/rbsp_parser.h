// Bit reader over the RBSP of one H.264 NAL unit, as the access-unit detector needs it: it reads
// the first slice-header fields of a unit whose start code and header are already stripped, and
// drops emulation-prevention bytes (the 03 of 00 00 03) on the way.
#ifndef HARLOW_BITSTREAM_RBSP_PARSER_H
#define HARLOW_BITSTREAM_RBSP_PARSER_H

#include <cstdint>

class RbspParser {
 public:
  // Value ue() gives for a code of 32 or more leading zero bits, which no 32-bit value has.
  static constexpr uint32_t kInvalidCode = 0xFFFFFFFFu;

  // Reads the bytes in [begin, end). A null or reversed range reads as empty; a range longer than
  // INT32_MAX bytes is read only up to that length.
  RbspParser(const unsigned char* begin, const unsigned char* end);
  virtual ~RbspParser();
  RbspParser(const RbspParser&) = delete;
  RbspParser& operator=(const RbspParser&) = delete;

  // Moves to the next byte of the range, skipping an 03 that follows two zero bytes. Returns false
  // (and changes nothing but the skipped 03) when the range holds no further byte.
  [[nodiscard]] bool advance();
  // The current byte, fetched first when the previous one is used up; 0 when the range is spent.
  unsigned char next();
  // The next n bits, most significant first; u(0) is 0. n above 32 is read as 32. Bits asked for
  // past the end of the range are not read: the result holds only the bits found, right-aligned,
  // and the reader is marked overrun.
  uint32_t u(unsigned long n);
  // Unsigned Exp-Golomb code. Counting of leading zeros stops at the end of the range (which marks
  // the reader overrun); a code with 32 or more leading zeros gives kInvalidCode.
  uint32_t ue();
  // Signed Exp-Golomb code built on ue(): 0, 1, -1, 2, -2, ...
  int32_t se();
  // Whether any read so far asked for a bit past the end of the range. Sticky: once set, every
  // value read since the first short read is suspect, so the caller drops them all.
  [[nodiscard]] bool overrun() const { return m_overrun; }

 private:
  // Whether a bit is left to read, at the current byte or after it.
  bool bits_left();

  const unsigned char* m_begin;  // first byte of the range; set once
  const unsigned char* m_end;    // one past the last byte; set once
  int32_t m_pos;                 // index of the current byte from m_begin; -1 before the first
  uint32_t m_bit_offset;         // bits of the current byte already consumed, 0..7
  uint32_t m_window;             // bytes read so far, newest in the low byte; starts FF FF FF so no
                                 // 00 00 03 can match before three real bytes were read
  bool m_advance_pending;        // the current byte is used up; the next read fetches a new one
  bool m_overrun;                // a read asked for a bit past m_end; never cleared
};

#endif  // HARLOW_BITSTREAM_RBSP_PARSER_H
