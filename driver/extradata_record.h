// One extradata record behind the picture in an output buffer, as the driver writes its own and
// the component writes its records: the OpenMAX OMX_OTHER_EXTRADATATYPE header, nDataSize payload
// bytes, then reserved bytes up to nSize. The driver and the component both use this one layout.
//
// On the phone's 32-bit ARM the header is five 32-bit words (20 bytes) and a record takes
// 24 + nDataSize bytes. On a 64-bit host OMX_U32 is 8 bytes wide, so the header and the records
// grow with it; the field order stays. Records start on 4-byte boundaries only, which is less than
// the host header needs, so their fields are always copied in and out, never accessed in place.
#ifndef HARLOW_DRIVER_EXTRADATA_RECORD_H
#define HARLOW_DRIVER_EXTRADATA_RECORD_H

#include <OMX_Core.h>
#include <OMX_Other.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace harlow::extradata {

// Byte offsets of the header fields from the record's start.
inline constexpr size_t k_size_at = offsetof(OMX_OTHER_EXTRADATATYPE, nSize);
inline constexpr size_t k_version_at = offsetof(OMX_OTHER_EXTRADATATYPE, nVersion);
inline constexpr size_t k_port_at = offsetof(OMX_OTHER_EXTRADATATYPE, nPortIndex);
inline constexpr size_t k_type_at = offsetof(OMX_OTHER_EXTRADATATYPE, eType);
inline constexpr size_t k_data_size_at = offsetof(OMX_OTHER_EXTRADATATYPE, nDataSize);
// Bytes of the header: the payload starts here.
inline constexpr size_t k_header = offsetof(OMX_OTHER_EXTRADATATYPE, data);
// nSize of a record with no payload; a record with n payload bytes has nSize k_overhead + n.
inline constexpr size_t k_overhead = sizeof(OMX_OTHER_EXTRADATATYPE);

// Any 32-bit value may stand in the type word, also ones the enumeration does not name.
static_assert(sizeof(OMX_EXTRADATATYPE) == sizeof(uint32_t), "eType is one 32-bit word");

#if defined(__arm__)
static_assert(k_size_at == 0 && k_version_at == 4 && k_port_at == 8 && k_type_at == 12 &&
                  k_data_size_at == 16 && k_header == 20 && k_overhead == 24,
              "extradata record header layout");
#endif

// The header fields of the record at `p` (at least k_header readable bytes).
struct header {
  uint64_t size;       // nSize
  uint32_t type;       // eType
  uint64_t data_size;  // nDataSize
};

inline header read_header(const uint8_t* p) {
  OMX_U32 size;
  uint32_t type;
  OMX_U32 data_size;
  std::memcpy(&size, p + k_size_at, sizeof size);
  std::memcpy(&type, p + k_type_at, sizeof type);
  std::memcpy(&data_size, p + k_data_size_at, sizeof data_size);
  return {size, type, data_size};
}

// Writes a header at `p` (k_header writable bytes): version 1.1, port 1.
inline void write_header(uint8_t* p, OMX_U32 size, uint32_t type, OMX_U32 data_size) {
  std::memset(p, 0, k_header);
  OMX_VERSIONTYPE version;
  version.nVersion = 0x101;
  const OMX_U32 port = 1;
  std::memcpy(p + k_size_at, &size, sizeof size);
  std::memcpy(p + k_version_at, &version, sizeof version);
  std::memcpy(p + k_port_at, &port, sizeof port);
  std::memcpy(p + k_type_at, &type, sizeof type);
  std::memcpy(p + k_data_size_at, &data_size, sizeof data_size);
}

// Rewrites only the type word of the record at `p`.
inline void write_type(uint8_t* p, uint32_t type) { std::memcpy(p + k_type_at, &type, sizeof type); }

}  // namespace harlow::extradata

#endif  // HARLOW_DRIVER_EXTRADATA_RECORD_H
