// The kinds of VC-1 stream the component tells apart by their first bytes, as m_vc1_profile
// records them, and the two first words that tell them.
//
// Two rules read these words, and they differ on purpose:
//  - the codec-configuration rule (vc1_config_kind, codec_config_record.h) sees the client's
//    whole configuration with its byte count, given for no other reason than to say what the
//    stream is: it matches the sequence-header start code exactly and takes exactly four bytes
//    of anything else as a bare simple- or main-profile sequence header;
//  - the stream-start rule (arbitrary_input.cpp) sees only the first four bytes of a stream that
//    comes in arbitrary slices, and decides only whether the start-code framer may take it: any
//    word with a bit of the start code's 01 0F bytes set passes, and the framer finds the start
//    codes itself. It stays as loose as it was: a stricter test would refuse streams that are
//    framed today.
#ifndef HARLOW_COMPONENT_VC1_KIND_H
#define HARLOW_COMPONENT_VC1_KIND_H

#include <cstdint>

namespace vc1 {

enum kind : uint32_t {
  unknown = 0,      // nothing seen yet, or bytes that show neither kind
  simple_main = 1,  // simple or main profile (its sequence layer); not framed from a byte stream
  advanced = 2,     // advanced profile: the stream begins with start codes
};

// Top byte of the first word of a simple- or main-profile sequence layer.
inline constexpr uint32_t k_layer_marker = 0xC5;
// The sequence-header start code 00 00 01 0F read as a little-endian word.
inline constexpr uint32_t k_sequence_start_word = 0x0F010000u;

// The first four bytes at `p` as a little-endian word.
inline uint32_t first_word(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace vc1

#endif  // HARLOW_COMPONENT_VC1_KIND_H
