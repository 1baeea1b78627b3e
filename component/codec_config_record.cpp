#include "component/codec_config_record.h"

#include <cstring>

namespace {

// Offsets of the avcC fields read here (ISO/IEC 14496-15).
constexpr uint32_t k_length_size_byte = 4;  // low two bits: lengthSizeMinusOne
constexpr uint32_t k_sps_length_at = 6;     // first SPS length, then the SPS
constexpr uint32_t k_pps_count_bytes = 1;   // numOfPictureParameterSets, skipped
constexpr uint32_t k_unit_length_bytes = 2;

uint32_t big_endian_16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

void write_big_endian(uint32_t value, uint32_t bytes, uint8_t* out) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

avcc_result read_avcc(const uint8_t* record, uint32_t size, avcc_parameter_sets* out) {
  // Each test asks for the bytes of the next field before it is read; sizes are at most 16 bits,
  // so `at` never overflows.
  uint32_t at = k_sps_length_at;
  if (size < at + k_unit_length_bytes) return avcc_result::truncated;
  const uint32_t length_size = (record[k_length_size_byte] & 0x03u) + 1;
  const uint32_t sps_size = big_endian_16(record + at);
  at += k_unit_length_bytes;
  if (size - at < sps_size) return avcc_result::truncated;
  const uint8_t* sps = record + at;
  at += sps_size;
  if (size - at < k_pps_count_bytes + k_unit_length_bytes) return avcc_result::truncated;
  at += k_pps_count_bytes;
  const uint32_t pps_size = big_endian_16(record + at);
  at += k_unit_length_bytes;
  if (size - at < pps_size) return avcc_result::truncated;
  if (length_size == 3) return avcc_result::length_size_refused;
  if (length_size == 1 && (sps_size > 0xFF || pps_size > 0xFF)) return avcc_result::unit_too_long;
  *out = avcc_parameter_sets{length_size, sps, sps_size, record + at, pps_size};
  return avcc_result::ok;
}

uint32_t length_prefixed_size(const avcc_parameter_sets& sets) {
  return 2 * sets.length_size + sets.sps_size + sets.pps_size;
}

void write_length_prefixed(const avcc_parameter_sets& sets, uint8_t* out) {
  write_big_endian(sets.sps_size, sets.length_size, out);
  out += sets.length_size;
  if (sets.sps_size != 0) std::memcpy(out, sets.sps, sets.sps_size);
  out += sets.sps_size;
  write_big_endian(sets.pps_size, sets.length_size, out);
  out += sets.length_size;
  if (sets.pps_size != 0) std::memcpy(out, sets.pps, sets.pps_size);
}

vc1::kind vc1_config_kind(const uint8_t* bytes, uint32_t size) {
  // Byte 3 is the word's top byte.
  const uint32_t word = vc1::first_word(bytes);
  if ((word >> 24) == vc1::k_layer_marker) return vc1::simple_main;
  if (word == vc1::k_sequence_start_word) return vc1::advanced;
  return size == 4 ? vc1::simple_main : vc1::unknown;
}
