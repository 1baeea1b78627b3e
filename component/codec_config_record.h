// Reading the codec configuration bytes a client gives before the stream: the AVC decoder
// configuration record (avcC) turned into length-prefixed parameter sets, and the VC-1 kind of a
// sequence layer. Pure functions over the client's bytes; every read stays inside the byte count.
#ifndef HARLOW_COMPONENT_CODEC_CONFIG_RECORD_H
#define HARLOW_COMPONENT_CODEC_CONFIG_RECORD_H

#include <cstdint>

#include "component/vc1_kind.h"

// The first SPS and the first PPS of an avcC record, and its NAL length-field size.
struct avcc_parameter_sets {
  uint32_t length_size;  // L = (byte 4 AND 3) + 1
  const uint8_t* sps;    // inside the record
  uint32_t sps_size;
  const uint8_t* pps;    // inside the record
  uint32_t pps_size;
};

enum class avcc_result {
  ok,
  truncated,            // the record ends before a field it names
  length_size_refused,  // L = 3: no H.264 framing uses a three-byte length field
  unit_too_long,        // L = 1 and the SPS or PPS is over 255 bytes
};

// Reads `size` bytes at `record` as an avcC: L from byte 4, the SPS length (big-endian 16 bits)
// at bytes 6 and 7 with the SPS after it, one skipped byte (the PPS count), the PPS length and
// the PPS. Bytes 0 to 3 and 5 are not read; the record is taken to hold one SPS, and only its
// first PPS is used. `out` is written only for ok.
avcc_result read_avcc(const uint8_t* record, uint32_t size, avcc_parameter_sets* out);

// Bytes the length-prefixed form of `sets` takes: 2L + SPS size + PPS size.
uint32_t length_prefixed_size(const avcc_parameter_sets& sets);

// Writes the SPS length as an L-byte big-endian number, the SPS, the PPS length likewise and the
// PPS: length_prefixed_size(sets) bytes at `out`.
void write_length_prefixed(const avcc_parameter_sets& sets, uint8_t* out);

// The codec-configuration rule (vc1_kind.h): the VC-1 kind of a configuration of `size` bytes
// (at least 4): simple_main when byte 3 is 0xC5, advanced when it begins 00 00 01 0F, otherwise
// simple_main for exactly four bytes (a bare sequence header) and unknown (not a VC-1
// configuration) for anything longer.
vc1::kind vc1_config_kind(const uint8_t* bytes, uint32_t size);

#endif  // HARLOW_COMPONENT_CODEC_CONFIG_RECORD_H
