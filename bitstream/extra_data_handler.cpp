#include "extra_data_handler.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "bitstream/h264_nal_types.h"
#include "driver/vdec_driver.h"
#include "platform/log.h"

namespace {

// Signatures named in the reader's log lines.
constexpr char k_parse_rbsp_sig[] = "OMX_S32 extra_data_handler::parse_rbsp(OMX_U8*, OMX_U32)";
constexpr char k_parse_sei_sig[] = "OMX_S32 extra_data_handler::parse_sei(OMX_U8*, OMX_U32)";
constexpr char k_create_extra_sig[] =
    "OMX_S32 extra_data_handler::create_extra_data(OMX_BUFFERHEADERTYPE*)";

// The eighteen SEI fields of the arrangement: everything after the OpenMAX header words.
constexpr size_t k_fields_offset = offsetof(OMX_VEXA_FRAME_PACK_ARRANGEMENT, frame_packing_arrangement_id);
constexpr size_t k_fields_size = sizeof(OMX_VEXA_FRAME_PACK_ARRANGEMENT) - k_fields_offset;
static_assert(k_fields_size == 72, "eighteen 32-bit fields");

// An OMX_OTHER_EXTRADATATYPE record as the component lays it: the header words (20 bytes on the
// phone's 32-bit ARM), then the data. Records need not be aligned for their fields, so the fields
// are copied out.
constexpr uint64_t k_extradata_header = offsetof(OMX_OTHER_EXTRADATATYPE, data);

// Frame-packing type whose grid positions are never coded (temporal interleaving).
constexpr OMX_U32 k_frame_pack_type_temporal = 5;

void log_error(const char* fmt, const char* sig) {
  __android_log_print(ANDROID_LOG_ERROR, nullptr, fmt, sig);
}

template <typename T>
T load(const OMX_U8* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Offset of the first byte behind a buffer's data, or false when the data runs past nAllocLen.
bool data_end_of(const OMX_BUFFERHEADERTYPE& header, uint64_t* end) {
  const uint64_t alloc = header.nAllocLen;
  if (header.nOffset > alloc || header.nFilledLen > alloc - header.nOffset) return false;
  *end = static_cast<uint64_t>(header.nOffset) + header.nFilledLen;
  return true;
}

}  // namespace

extra_data_handler::extra_data_handler()
    : m_rbsp_data(new (std::nothrow) OMX_U8[k_rbsp_size]()),
      m_sei_scratch(new (std::nothrow) OMX_U8[k_max_sei_bytes]()) {
  std::memset(&m_frame_pack, 0, sizeof(m_frame_pack));
  m_frame_pack.frame_packing_arrangement_cancel_flag = 1;
}

extra_data_handler::~extra_data_handler() = default;

OMX_U32 extra_data_handler::read_bit() {
  if (m_byte_index >= m_rbsp_length || !m_rbsp_data) {
    m_overrun = true;
    return 0;
  }
  --m_bits_left;
  const OMX_U32 bit = (m_rbsp_data[m_byte_index] >> m_bits_left) & 1u;
  if (m_bits_left == 0) {
    m_bits_left = 8;
    ++m_byte_index;
  }
  return bit;
}

OMX_U32 extra_data_handler::d_u(OMX_U32 n) {
  if (n > 32) return 0;
  OMX_U32 value = 0;
  for (OMX_U32 i = 0; i < n; ++i) value = (value << 1) | read_bit();
  return value;
}

OMX_U32 extra_data_handler::d_ue() {
  OMX_U32 leading_zeros = 0;
  for (;;) {
    // Past the payload every bit reads as zero: the count stops there instead of running on.
    if (m_byte_index >= m_rbsp_length) {
      m_overrun = true;
      return 0xFFFFFFFFu;
    }
    if (read_bit()) break;
    if (++leading_zeros > 31) {
      m_overrun = true;
      return 0xFFFFFFFFu;
    }
  }
  if (leading_zeros == 0) return 0;
  return ((1u << leading_zeros) - 1u) + d_u(leading_zeros);
}

OMX_S32 extra_data_handler::parse_frame_pack(OMX_U32 /*payload_size*/) {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT& fp = m_frame_pack;
  fp.frame_packing_arrangement_id = d_ue();
  fp.frame_packing_arrangement_cancel_flag = d_u(1);
  if (!fp.frame_packing_arrangement_cancel_flag) {
    fp.frame_packing_arrangement_type = d_u(7);
    fp.quincunx_sampling_flag = d_u(1);
    fp.content_interpretation_type = d_u(6);
    fp.spatial_flipping_flag = d_u(1);
    fp.frame0_flipped_flag = d_u(1);
    fp.field_views_flag = d_u(1);
    fp.current_frame_is_frame0_flag = d_u(1);
    fp.frame0_self_contained_flag = d_u(1);
    fp.frame1_self_contained_flag = d_u(1);
    if (!fp.quincunx_sampling_flag && fp.frame_packing_arrangement_type != k_frame_pack_type_temporal) {
      fp.frame0_grid_position_x = d_u(4);
      fp.frame0_grid_position_y = d_u(4);
      fp.frame1_grid_position_x = d_u(4);
      fp.frame1_grid_position_y = d_u(4);
    }
    fp.frame_packing_arrangement_reserved_byte = d_u(8);
    fp.frame_packing_arrangement_repetition_period = d_ue();
  }
  fp.frame_packing_arrangement_extension_flag = d_u(1);
  return 1;
}

OMX_S32 extra_data_handler::parse_rbsp(const OMX_U8* bytes, OMX_U32 length) {
  m_byte_index = 0;
  m_bits_left = 8;
  m_rbsp_length = 0;
  m_unit_length = 0;
  m_overrun = false;
  if (!m_rbsp_data) {
    log_error("\nERROR: In %s() No work buffer", k_parse_rbsp_sig);
    return -1;
  }
  OMX_U32 header_at = 0;
  if (bytes && length >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
    header_at = 3;
  } else if (bytes && length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 &&
             bytes[3] == 1) {
    header_at = 4;
  } else {
    log_error("\nERROR: In %s() Start code not found", k_parse_rbsp_sig);
    return -1;
  }
  if (header_at >= length) {
    log_error("\nERROR: In %s() NAL header missing", k_parse_rbsp_sig);
    return -1;
  }
  const OMX_U8 header = bytes[header_at];
  if (header & 0x80u) {
    log_error("\nERROR: In %s() Non-zero forbidden bit", k_parse_rbsp_sig);
    return -1;
  }
  // The whole unit is measured so that sizes coded in it can be checked, but only the first
  // k_rbsp_size payload bytes are kept.
  OMX_U32 zeros = 0;
  for (OMX_U32 i = header_at + 1; i < length; ++i) {
    const OMX_U8 b = bytes[i];
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    if (m_rbsp_length < k_rbsp_size) m_rbsp_data[m_rbsp_length++] = b;
    ++m_unit_length;
  }
  return static_cast<OMX_S32>(header & 0x1Fu);
}

OMX_S32 extra_data_handler::parse_sei(const OMX_U8* bytes, OMX_U32 length) {
  if (parse_rbsp(bytes, length) != static_cast<OMX_S32>(h264_nal::sei)) {
    log_error("\nERROR: In %s() - Non SEI NAL ", k_parse_sei_sig);
    return -1;
  }
  // Payload type and size: any number of 0xFF bytes (255 each) and one final byte.
  OMX_U32 coded[2] = {0, 0};
  for (OMX_U32& value : coded) {
    for (;;) {
      if (m_byte_index >= m_rbsp_length) {
        log_error("\nERROR: In %s() SEI message header truncated", k_parse_sei_sig);
        return -1;
      }
      const OMX_U8 b = m_rbsp_data[m_byte_index++];
      value += b;
      if (b != 0xFF) break;
    }
  }
  const OMX_U32 payload_type = coded[0];
  const OMX_U32 payload_size = coded[1];
  if (payload_size > m_unit_length - m_byte_index) {
    log_error("\nERROR: In %s() SEI payload runs past the NAL unit", k_parse_sei_sig);
    return -1;
  }
  // A message that fails is not taken in part: the arrangement stays the last whole one.
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT before = m_frame_pack;
  if (payload_type == static_cast<OMX_U32>(k_frame_pack_payload)) {
    m_overrun = false;
    parse_frame_pack(payload_size);
    if (m_overrun) {
      m_frame_pack = before;
      log_error("\nERROR: In %s() SEI payload truncated", k_parse_sei_sig);
      return -1;
    }
  }
  if (m_bits_left != 8) {
    if (read_bit() != 1) {
      m_frame_pack = before;
      log_error("\nERROR: In %s() Marker Bit Error in SEI", k_parse_sei_sig);
      return -1;
    }
    if (m_bits_left != 8 && d_u(m_bits_left) != 0) {
      m_frame_pack = before;
      log_error("\nERROR: In %s() padding Bits Error in SEI", k_parse_sei_sig);
      return -1;
    }
  }
  return 1;
}

OMX_S32 extra_data_handler::parse_extra_data(OMX_BUFFERHEADERTYPE* header) {
  if (!header || !header->pBuffer || !(header->nFlags & OMX_BUFFERFLAG_EXTRADATA)) return 1;
  const uint64_t alloc = header->nAllocLen;
  uint64_t data_end = 0;
  if (!data_end_of(*header, &data_end)) return 1;
  // Records start on the first 4-byte boundary of memory at or after the data's end.
  const uintptr_t base = reinterpret_cast<uintptr_t>(header->pBuffer);
  const uint64_t pad = (4u - ((base + static_cast<uintptr_t>(data_end)) & 3u)) & 3u;
  uint64_t pos = data_end + pad;
  while (pos < alloc && alloc - pos >= k_extradata_header) {
    const OMX_U8* rec = header->pBuffer + pos;
    const uint64_t size = load<OMX_U32>(rec + offsetof(OMX_OTHER_EXTRADATATYPE, nSize));
    // Any 32-bit value can stand in the type word, also one the enumeration does not name.
    static_assert(sizeof(OMX_EXTRADATATYPE) == sizeof(uint32_t), "eType is one 32-bit word");
    const uint32_t type = load<uint32_t>(rec + offsetof(OMX_OTHER_EXTRADATATYPE, eType));
    const uint64_t data_size = load<OMX_U32>(rec + offsetof(OMX_OTHER_EXTRADATATYPE, nDataSize));
    if (type == DRIVER_EXTRADATA_NONE || type == OMX_ExtraDataNone) break;
    // A size below the header would never move on; a record past the buffer is not ours to read.
    if (size < k_extradata_header || size > alloc - pos) break;
    if (type == DRIVER_EXTRADATA_SEI) {
      if (data_size > alloc - pos - k_extradata_header) break;
      parse_sei(rec + k_extradata_header, static_cast<OMX_U32>(data_size));
    }
    pos += size;
  }
  return 1;
}

OMX_S32 extra_data_handler::get_frame_pack_data(OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement) const {
  if (!arrangement) return -1;
  std::memcpy(reinterpret_cast<OMX_U8*>(arrangement) + k_fields_offset,
              reinterpret_cast<const OMX_U8*>(&m_frame_pack) + k_fields_offset, k_fields_size);
  return 1;
}

OMX_S32 extra_data_handler::set_frame_pack_data(const OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement) {
  if (!arrangement) return -1;
  std::memcpy(reinterpret_cast<OMX_U8*>(&m_frame_pack) + k_fields_offset,
              reinterpret_cast<const OMX_U8*>(arrangement) + k_fields_offset, k_fields_size);
  m_payload_type = k_frame_pack_payload;
  return 1;
}

OMX_S32 extra_data_handler::write_bits(uint64_t value, OMX_U32 n) {
  if (n > 64) return 0;
  for (OMX_U32 i = n; i-- > 0;) {
    if (m_byte_index >= k_rbsp_size || !m_rbsp_data) {
      m_overrun = true;
      return 0;
    }
    --m_bits_left;
    m_rbsp_data[m_byte_index] |= static_cast<OMX_U8>(((value >> i) & 1u) << m_bits_left);
    if (m_bits_left == 0) {
      m_bits_left = 8;
      ++m_byte_index;
    }
  }
  return 1;
}

OMX_S32 extra_data_handler::e_u(OMX_U32 value, OMX_U32 n) {
  if (n > 32) return 0;
  return write_bits(value, n);
}

OMX_S32 extra_data_handler::e_ue(OMX_U32 value) {
  const uint64_t code = static_cast<uint64_t>(value) + 1u;
  OMX_U32 m = 0;
  while ((code >> (m + 1)) != 0) ++m;
  if (!write_bits(0, m)) return 0;
  return write_bits(code, m + 1);
}

OMX_S32 extra_data_handler::create_frame_pack() {
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT& fp = m_frame_pack;
  e_ue(fp.frame_packing_arrangement_id);
  e_u(fp.frame_packing_arrangement_cancel_flag, 1);
  if (!(fp.frame_packing_arrangement_cancel_flag & 1u)) {
    e_u(fp.frame_packing_arrangement_type, 7);
    e_u(fp.quincunx_sampling_flag, 1);
    e_u(fp.content_interpretation_type, 6);
    e_u(fp.spatial_flipping_flag, 1);
    e_u(fp.frame0_flipped_flag, 1);
    e_u(fp.field_views_flag, 1);
    e_u(fp.current_frame_is_frame0_flag, 1);
    e_u(fp.frame0_self_contained_flag, 1);
    e_u(fp.frame1_self_contained_flag, 1);
    // The reader decides on the values as coded, so the writer does too.
    if (!(fp.quincunx_sampling_flag & 1u) && (fp.frame_packing_arrangement_type & 0x7Fu) != k_frame_pack_type_temporal) {
      e_u(fp.frame0_grid_position_x, 4);
      e_u(fp.frame0_grid_position_y, 4);
      e_u(fp.frame1_grid_position_x, 4);
      e_u(fp.frame1_grid_position_y, 4);
    }
    e_u(fp.frame_packing_arrangement_reserved_byte, 8);
    e_ue(fp.frame_packing_arrangement_repetition_period);
  }
  e_u(fp.frame_packing_arrangement_extension_flag, 1);
  return 1;
}

OMX_U32 extra_data_handler::create_rbsp(OMX_U8* out, OMX_U32 nal_type) {
  if (!out || !m_rbsp_data || m_byte_index == 0 || m_byte_index > k_rbsp_size) return 0;
  OMX_U32 n = 0;
  out[n++] = 0x00;
  out[n++] = 0x00;
  out[n++] = 0x00;
  out[n++] = 0x01;
  out[n++] = static_cast<OMX_U8>(nal_type);
  out[n++] = static_cast<OMX_U8>(m_payload_type);
  out[n++] = static_cast<OMX_U8>(m_byte_index - 1);
  OMX_U32 zeros = 0;
  for (OMX_U32 i = 0; i < m_byte_index; ++i) {
    const OMX_U8 b = m_rbsp_data[i];
    if (zeros >= 2 && b <= 0x03) {
      out[n++] = 0x03;
      zeros = 0;
    }
    out[n++] = b;
    zeros = (b == 0) ? zeros + 1 : 0;
  }
  return n;
}

OMX_U32 extra_data_handler::build_sei() {
  OMX_U32 length = 0;
  if (m_rbsp_data && m_sei_scratch && m_payload_type == k_frame_pack_payload) {
    std::memset(m_rbsp_data.get(), 0, k_rbsp_size);
    m_byte_index = 0;
    m_bits_left = 8;
    m_overrun = false;
    create_frame_pack();
    if (m_bits_left != 8) {
      e_u(1, 1);
      if (m_bits_left != 8) e_u(0, m_bits_left);
    }
    e_u(0x80, 8);
    // The payload size is one byte: an encoding that cannot say its size is not written.
    // The type stands alone in the header byte: nal_ref_idc 0.
    if (!m_overrun && m_byte_index - 1 < 0xFF) {
      length = create_rbsp(m_sei_scratch.get(), h264_nal::sei);
    }
  }
  m_payload_type = -1;
  return length;
}

OMX_U32 extra_data_handler::create_sei(OMX_U8* out) {
  if (!out) return 0;
  const OMX_U32 length = build_sei();
  if (length) std::memcpy(out, m_sei_scratch.get(), length);
  return length;
}

OMX_S32 extra_data_handler::create_extra_data(OMX_BUFFERHEADERTYPE* header) {
  if (!header || !header->pBuffer || !(header->nFlags & OMX_BUFFERFLAG_CODECCONFIG) ||
      m_payload_type != k_frame_pack_payload) {
    return 1;
  }
  uint64_t data_end = 0;
  const bool data_fits = data_end_of(*header, &data_end);
  const OMX_U32 length = build_sei();
  if (length == 0) return 1;
  if (!data_fits || header->nAllocLen - data_end < length) {
    // Keep the arrangement armed for the next codec-configuration buffer rather than lose it.
    m_payload_type = k_frame_pack_payload;
    log_error("\nERROR: In %s() No room for the SEI NAL unit", k_create_extra_sig);
    return 1;
  }
  std::memcpy(header->pBuffer + data_end, m_sei_scratch.get(), length);
  header->nFilledLen += length;
  return 1;
}
