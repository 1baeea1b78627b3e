// The extradata records behind a picture as a client reads them, written out by hand: where each
// field of each record lies and how wide it is, a builder of expected bytes, and a builder of
// driver record lists. On 32-bit ARM these are the phone's offsets; on a 64-bit host OMX_U32 and
// the version union are 8 bytes wide and every field that holds one grows with it, in the same
// order.
#ifndef HARLOW_TESTS_COMPONENT_EXTRADATA_LAYOUT_H
#define HARLOW_TESTS_COMPONENT_EXTRADATA_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace harlow::test {

struct extradata_layout {
  size_t word;  // width of nSize, nVersion, nPortIndex, nDataSize and of every payload word
  // Header fields from the record's start; the payload starts at `header`.
  size_t size_at, version_at, port_at, type_at, data_size_at, header;
  // Interlace record: nSize, nDataSize, then its payload fields from the record's start.
  size_t interlace_size, interlace_data;
  size_t il_size_at, il_version_at, il_port_at, il_interlaced_at, il_type_at;
  // Frame-information record.
  size_t frame_info_size, frame_info_data;
  size_t fi_picture_at, fi_interlace_at, fi_panscan_at, fi_mb_percent_at;
  // Terminator nSize; a record with n payload bytes has nSize `terminator_size` + n.
  size_t terminator_size;
};

#if defined(__arm__)
inline constexpr extradata_layout k_layout = {
    4,  0,  4,  8,  12, 16, 20,  // header
    44, 20, 20, 24, 28, 32, 36,  // interlace
    104, 80, 20, 24, 28, 96,     // frame information
    24};
#else
inline constexpr extradata_layout k_layout = {
    8,  0,  8,  16, 24, 32, 40,  // header: eType stays 4 bytes, padded to the next word
    88, 40, 40, 48, 56, 64, 72,  // interlace
    144, 96, 40, 48, 56, 128,    // frame information: the pan-scan record is 68 bytes, padded
    48};
#endif

// Record types as the client sees them.
inline constexpr uint32_t k_type_none = 0;
inline constexpr uint32_t k_type_driver_end = 1;
inline constexpr uint32_t k_type_driver_map = 8;
inline constexpr uint32_t k_type_driver_sei = 0x10;
inline constexpr uint32_t k_type_driver_vui = 0x20;
inline constexpr uint32_t k_type_frame_info = 0x7F000001;
inline constexpr uint32_t k_type_map = 0x7F000006;
inline constexpr uint32_t k_type_interlace = 0x7F000007;
inline constexpr uint32_t k_type_hidden = 0x7FFFFFFF;

// Little-endian field access inside a byte image.
inline void put_le(std::vector<uint8_t>& img, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) img.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t get_le(const uint8_t* p, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Writes records into an image, one after the other from `at`.
struct record_writer {
  std::vector<uint8_t>& img;
  size_t at;

  // A header, its bytes zero where no field lies.
  void header(size_t at_, uint64_t size, uint32_t type, uint64_t data_size) {
    const extradata_layout& k = k_layout;
    for (size_t i = 0; i < k.header; ++i) img.at(at_ + i) = 0;
    put_le(img, at_ + k.size_at, size, k.word);
    put_le(img, at_ + k.version_at, 0x101, k.word);
    put_le(img, at_ + k.port_at, 1, k.word);
    put_le(img, at_ + k.type_at, type, 4);
    put_le(img, at_ + k.data_size_at, data_size, k.word);
  }
  // The payload area of a component record, zero before its fields are set.
  void zero_payload(size_t data_size) {
    for (size_t i = 0; i < data_size; ++i) img.at(at + k_layout.header + i) = 0;
  }
  void interlace(uint32_t interlaced, uint32_t type) {
    const extradata_layout& k = k_layout;
    header(at, k.interlace_size, k_type_interlace, k.interlace_data);
    zero_payload(k.interlace_data);
    put_le(img, at + k.il_size_at, k.interlace_data, k.word);
    put_le(img, at + k.il_version_at, 0x101, k.word);
    put_le(img, at + k.il_port_at, 1, k.word);
    put_le(img, at + k.il_interlaced_at, interlaced, k.word);
    put_le(img, at + k.il_type_at, type, k.word);
    at += k.interlace_size;
  }
  // `windows`: up to four windows of (left, top, right, bottom).
  void frame_info(uint32_t picture, uint32_t interlace_type, uint32_t mb_percent,
                  const std::vector<std::vector<int32_t>>& windows = {}) {
    const extradata_layout& k = k_layout;
    header(at, k.frame_info_size, k_type_frame_info, k.frame_info_data);
    zero_payload(k.frame_info_data);
    put_le(img, at + k.fi_picture_at, picture, k.word);
    put_le(img, at + k.fi_interlace_at, interlace_type, k.word);
    put_le(img, at + k.fi_panscan_at, windows.size(), 4);
    for (size_t w = 0; w < windows.size(); ++w) {
      for (size_t i = 0; i < 4; ++i) {
        put_le(img, at + k.fi_panscan_at + 4 + 16 * w + 4 * i,
               static_cast<uint32_t>(windows[w][i]), 4);
      }
    }
    put_le(img, at + k.fi_mb_percent_at, mb_percent, k.word);
    at += k.frame_info_size;
  }
  void terminator() {
    header(at, k_layout.terminator_size, k_type_none, 0);
    img.at(at + k_layout.header) = 0;
    at += k_layout.terminator_size;
  }
  // A driver record with `payload`, padded with zeros to a multiple of 4, then the reserved word;
  // `size` and `data_size` other than ~0 replace the honest values.
  void driver(uint32_t type, const std::vector<uint8_t>& payload, uint64_t size = ~0ull,
              uint64_t data_size = ~0ull) {
    const size_t padded = (payload.size() + 3) & ~size_t{3};
    const uint64_t honest = k_layout.terminator_size + padded;
    header(at, size == ~0ull ? honest : size, type,
           data_size == ~0ull ? payload.size() : data_size);
    for (size_t i = 0; i < padded; ++i) {
      img.at(at + k_layout.header + i) = i < payload.size() ? payload[i] : 0;
    }
    at += static_cast<size_t>(honest);
  }
  // Rewrites the type word of the record at `record`.
  void retype(size_t record, uint32_t type) { put_le(img, record + k_layout.type_at, type, 4); }
};

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_EXTRADATA_LAYOUT_H
