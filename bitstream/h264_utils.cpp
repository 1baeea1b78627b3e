/*
 * Splits H.264 data into access units by judging one NAL unit per call. isNewFrame has
 * extract_rbsp_bounded decode the unit's header and copy the start of its payload into
 * m_rbsp_buffer, then weighs both against two flags and the previous header. Each successful call
 * updates that history, so units must arrive in stream order, and allocate_rbsp_buffer must have
 * succeeded first. A positive answer means the boundary lies before the unit just examined.
 */
#include "bitstream/h264_utils.h"

#include <cstdlib>

#include "bitstream/h264_nal_types.h"
#include "bitstream/log_tag.h"
#include "bitstream/rbsp_parser.h"
#include "platform/log.h"

namespace {

// Printed for failures met on behalf of isNewFrame too, because both paths end in
// extract_rbsp_bounded.
const char kExtractName[] =
    "boolean H264_Utils::extract_rbsp(OMX_U8*, OMX_U32, OMX_U32, OMX_U8*, OMX_U32*, NALU*)";
const char kIsNewFrameName[] = "bool H264_Utils::isNewFrame(OMX_BUFFERHEADERTYPE*, OMX_U32, OMX_BOOL&)";

// Log lines of extract_rbsp, one per reason.
enum extract_line : int {
  // The values are written out, so the numbers in the log do not move with the source.
  kLineNoStartCode = 264,   // start-code form: too short, or no 00 00 01
  kLineBadLength = 285,     // length-prefix form: prefix or unit does not fit the data
  kLineNoHeader = 297,      // no header byte inside the data
  kLineForbiddenBit = 302,  // forbidden_zero_bit set (warning only)
};

bool refuse(int line) {
  __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                      "ERROR: In %s() - line %d", kExtractName, line);
  return false;
}

// A slice's first_mb_in_slice is an Exp-Golomb code of at most 63 bits (longer codes read as
// invalid after 32 zeros): this many RBSP bytes decide every slice.
constexpr OMX_U32 kSliceHeadBytes = 16;

}  // namespace

H264_Utils::H264_Utils()
    : m_last_nal_type(0),
      m_rbsp_buffer(nullptr),
      m_rbsp_size(0),
      m_prev_nalu{0, 0, 0},
      m_non_vcl_seen(false),
      m_slice_seen(false) {
  // Sets the flags and previous header again; m_last_nal_type is set only in the initialiser list
  // and survives later resets.
  initialize_frame_checking_environment();
}

H264_Utils::~H264_Utils() { std::free(m_rbsp_buffer); }

void H264_Utils::initialize_frame_checking_environment() {
  m_non_vcl_seen = false;
  m_slice_seen = false;
  m_prev_nalu.nal_ref_idc = 0;
  m_prev_nalu.nalu_type = 0;
}

bool H264_Utils::allocate_rbsp_buffer(OMX_U32 size) {
  std::free(m_rbsp_buffer);
  // calloc may return null for zero bytes, so one byte is requested instead and null can only mean
  // failure. m_rbsp_size still becomes 0 in that case.
  m_rbsp_buffer = static_cast<OMX_U8*>(std::calloc(size == 0 ? 1 : size, 1));
  m_rbsp_size = m_rbsp_buffer != nullptr ? size : 0;
  m_prev_nalu.nal_ref_idc = 0;
  m_prev_nalu.nalu_type = 0;
  return m_rbsp_buffer != nullptr;
}

bool H264_Utils::extract_rbsp(OMX_U8* buffer, OMX_U32 data_length,
                              OMX_U32 size_of_nal_length_field, OMX_U8* rbsp,
                              OMX_U32* rbsp_length, NALU* nal_unit) {
  // Dropping bytes can only shorten the unit, so a capacity of data_length never cuts the output.
  return extract_rbsp_bounded(buffer, data_length, size_of_nal_length_field, rbsp, data_length,
                              rbsp_length, nal_unit);
}

bool H264_Utils::extract_rbsp_bounded(const OMX_U8* buffer, OMX_U32 data_length,
                                      OMX_U32 size_of_nal_length_field, OMX_U8* rbsp,
                                      OMX_U32 rbsp_capacity, OMX_U32* rbsp_length,
                                      NALU* nal_unit) {
  // Unusable arguments fail without a log line, unlike the refusals below.
  if (buffer == nullptr || rbsp_length == nullptr || nal_unit == nullptr ||
      (rbsp == nullptr && rbsp_capacity != 0) || size_of_nal_length_field > 4) {
    return false;
  }
  OMX_U32 pos = 0;  // index of the header byte
  OMX_U32 end = data_length;
  if (size_of_nal_length_field == 0) {
    if (data_length <= 2) return refuse(kLineNoStartCode);
    if (buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 1) {
      pos = 3;
    } else {
      OMX_U32 i = 0;
      // Finds the first 00 00 01 at any offset. With 00 00 00 01 65, i stops at 1 and pos becomes
      // 4, the index of 65.
      while (i + 2 < data_length && !(buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1)) {
        ++i;
      }
      if (i + 2 >= data_length) return refuse(kLineNoStartCode);
      pos = i + 3;
    }
    if (pos >= data_length) return refuse(kLineNoHeader);
  } else {
    const OMX_U32 prefix = size_of_nal_length_field;
    if (prefix > data_length) return refuse(kLineBadLength);
    OMX_U32 length = 0;
    for (OMX_U32 i = 0; i < prefix; ++i) length = (length << 8) | buffer[i];
    // Subtracting is safe from wrapping because prefix <= data_length was checked above; prefix +
    // length could wrap for a huge coded length.
    if (length > data_length - prefix) return refuse(kLineBadLength);
    if (length == 0) return refuse(kLineNoHeader);
    pos = prefix;
    end = prefix + length;
  }

  const OMX_U8 header = buffer[pos];
  if (header & 0x80) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "ERROR: In %s() - line %d", kExtractName,
                        kLineForbiddenBit);
  }
  // For example, header 0x65 gives nal_ref_idc 3 and nalu_type 5, and 0x41 gives 2 and 1.
  nal_unit->forbidden_zero_bit = header & 0x80u;
  nal_unit->nal_ref_idc = (header >> 5) & 0x03u;
  nal_unit->nalu_type = header & 0x1Fu;
  *rbsp_length = 0;
  // These two types consist of a header alone, so they succeed with an RBSP length of 0.
  if (nal_unit->nalu_type == h264_nal::end_of_sequence ||
      nal_unit->nalu_type == h264_nal::end_of_stream) {
    return true;
  }

  OMX_U32 out = 0;
  OMX_U32 zeros = 0;
  if (size_of_nal_length_field == 0) {
    // A full output buffer also ends the loop and still counts as success, which lets isNewFrame
    // ask for just the head of a slice.
    for (OMX_U32 i = pos + 1; i < end && out < rbsp_capacity; ++i) {
      const OMX_U8 b = buffer[i];
      if (zeros >= 2) {
        if (b == 0x03) {
          zeros = 0;
          continue;
        }
        // Two zeros followed by 00 or 01 end the unit. After the header, 9A 00 00 01 has copied
        // three bytes when 01 is met, and out drops to 1. Since zeros counts only bytes already
        // copied, out is at least 2 here.
        if (b <= 0x01) {
          // The next start code begins with the two zeros already copied.
          out -= 2;
          break;
        }
      }
      rbsp[out++] = b;
      zeros = b == 0 ? zeros + 1 : 0;
    }
  } else {
    // The length prefix fixes the end of the unit, so there is no search for a following start
    // code.
    for (OMX_U32 i = pos + 1; i < end && out < rbsp_capacity; ++i) {
      const OMX_U8 b = buffer[i];
      if (zeros == 2 && b == 0x03) {
        zeros = 0;
        continue;
      }
      rbsp[out++] = b;
      if (b != 0) {
        zeros = 0;
      } else {
        zeros = zeros == 2 ? 1 : zeros + 1;
      }
    }
  }
  *rbsp_length = out;
  return true;
}

bool H264_Utils::isNewFrame(OMX_BUFFERHEADERTYPE* buffer_hdr, OMX_U32 size_of_nal_length_field,
                            OMX_BOOL& isNewFrame) {
  isNewFrame = OMX_FALSE;
  NALU nalu{0, 0, 0};
  OMX_U32 rbsp_length = 0;
  const OMX_U32 capacity = m_rbsp_size < kSliceHeadBytes ? m_rbsp_size : kSliceHeadBytes;
  // Failure returns before any history is touched, so the next unit is judged as if this one had
  // not come.
  if (buffer_hdr == nullptr || buffer_hdr->pBuffer == nullptr || m_rbsp_buffer == nullptr ||
      !extract_rbsp_bounded(buffer_hdr->pBuffer, buffer_hdr->nFilledLen,
                            size_of_nal_length_field, m_rbsp_buffer, capacity, &rbsp_length,
                            &nalu)) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "ERROR: In %s() - extract_rbsp() failed",
                        kIsNewFrameName);
    return false;
  }

  m_last_nal_type = nalu.nalu_type;
  switch (nalu.nalu_type) {
    case h264_nal::slice:
    case h264_nal::idr_slice:
      // After an SEI, SPS or PPS the boundary belongs to that earlier unit, so the slice is not
      // tested. For SPS, PPS, IDR slice, then a slice with first_mb_in_slice 0, only the last
      // reports a new frame.
      if (!m_non_vcl_seen) {
        RbspParser reader(m_rbsp_buffer, m_rbsp_buffer + rbsp_length);
        const uint32_t first_mb_in_slice = reader.ue();
        // A slice cut inside first_mb_in_slice says nothing about its position in the picture:
        // only the header comparisons below can open an access unit for it.
        const bool first_in_picture = !reader.overrun() && first_mb_in_slice == 0;
        // Only a switch between zero and non-zero counts: 2 to 0 is a change, 3 to 2 is not.
        const bool ref_changed = nalu.nal_ref_idc != m_prev_nalu.nal_ref_idc &&
                                 (nalu.nal_ref_idc == 0 || m_prev_nalu.nal_ref_idc == 0);
        const bool idr_changed = nalu.nalu_type != m_prev_nalu.nalu_type &&
                                 (nalu.nalu_type == h264_nal::idr_slice ||
                                  m_prev_nalu.nalu_type == h264_nal::idr_slice);
        if (first_in_picture || ref_changed || idr_changed) isNewFrame = OMX_TRUE;
      }
      m_slice_seen = true;
      m_non_vcl_seen = false;
      break;
    case h264_nal::sei:
    case h264_nal::sps:
    case h264_nal::pps:
      // Only the first such unit after a slice opens an access unit; clearing m_slice_seen keeps
      // the ones that follow from opening another.
      if (m_slice_seen) isNewFrame = OMX_TRUE;
      m_slice_seen = false;
      m_non_vcl_seen = true;
      break;
    default:
      break;
  }
  // Runs for types the switch ignores as well, so the next slice is compared with whichever unit
  // came directly before it.
  m_prev_nalu = nalu;
  return true;
}
