// The parser's object, bit reader, NAL unit entry point and the SPS, VUI and HRD readers.
#include "bitstream/h264_stream_parser.h"

#include <cstring>
#include <new>

#include "bitstream/h264_nal_types.h"
#include "bitstream/log_tag.h"
#include "bitstream/panscan_handler.h"
#include "platform/log.h"

namespace {

// Records of the pan-scan pool.
constexpr int k_panscan_records = 10;

// The entry point's selector for bare VUI parameters behind a marker: no NAL unit the component
// hands over has this type.
constexpr OMX_U32 k_nal_raw_vui = 14;

// aspect_ratio_idc of an explicit sample aspect ratio.
constexpr OMX_U32 k_extended_sar = 255;

// High profiles whose SPS carries chroma format, bit depths and scaling matrices.
constexpr OMX_U32 k_high_profiles[] = {100, 110, 122, 244, 44, 83, 86, 118};

bool is_high_profile(OMX_U32 profile_idc) {
  for (OMX_U32 p : k_high_profiles) {
    if (p == profile_idc) return true;
  }
  return false;
}

}  // namespace

h264_stream_parser::h264_stream_parser() {
  reset();
  panscan_hdl.reset(new (std::nothrow) panscan_handler());
  if (panscan_hdl == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "ERROR: Panscan hdl was not allocated!");
  } else if (!panscan_hdl->initialize(k_panscan_records)) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "ERROR: Allocating memory for panscan!");
    panscan_hdl.reset();
  }
}

// Out of line: the pool's type is complete only here.
h264_stream_parser::~h264_stream_parser() = default;

void h264_stream_parser::reset() {
  m_word = 0;
  m_bits_left = 0;
  m_zero_count = 0;
  m_emulation_count = 0;
  m_data = nullptr;
  m_bytes_left = 0;
  m_emulation_removal = 1;
  m_overrun = false;

  std::memset(&m_vui, 0, sizeof(m_vui));
  m_fixed_fps_ts = k_missing_ts;
  std::memset(initial_cpb_removal_delay, 0, sizeof(initial_cpb_removal_delay));
  std::memset(initial_cpb_removal_delay_offset, 0, sizeof(initial_cpb_removal_delay_offset));
  m_au_count = 0;
  m_buf_period_ts = 0;
  m_buf_period_valid = 0;
  std::memset(&m_pic_timing, 0, sizeof(m_pic_timing));
  m_pic_timing_seen = 0;

  std::lock_guard<std::mutex> hold(m_frame_pack_lock);
  std::memset(&m_frame_pack, 0, sizeof(m_frame_pack));
  m_frame_pack.frame_packing_arrangement_cancel_flag = 1;
}

void h264_stream_parser::init_bitstream(const OMX_U8* data, OMX_U32 size) {
  m_data = data;
  m_bytes_left = data == nullptr ? 0 : size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  m_word = 0;
  m_bits_left = 0;
  m_zero_count = 0;
  m_emulation_count = 0;
  m_overrun = false;
}

void h264_stream_parser::read_word() {
  m_word = 0;
  m_bits_left = 0;
  while (m_bytes_left != 0 && m_bits_left < 32) {
    const OMX_U8 byte = *m_data++;
    --m_bytes_left;
    if (m_emulation_removal && byte == 0x03 && m_zero_count >= 2) {
      ++m_emulation_count;
      m_zero_count = 0;
      continue;
    }
    m_word = (m_word << 8) | byte;
    m_bits_left += 8;
    m_zero_count = byte == 0 ? m_zero_count + 1 : 0;
  }
  m_word = m_bits_left == 0 ? 0 : m_word << (32 - m_bits_left);
}

OMX_U32 h264_stream_parser::extract_bits(OMX_U32 n) {
  if (n > 32) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "ERROR: extract_bits limit to 32 bits!");
    return 0;
  }
  if (n == 0) return 0;
  if (n <= m_bits_left) {
    const uint32_t value = m_word >> (32 - n);
    m_word = n == 32 ? 0 : m_word << n;
    m_bits_left -= n;
    return value;
  }
  // The held bits are the high part; the rest comes from the next word. 64-bit so that no shift
  // reaches the operand's width.
  uint64_t value = m_bits_left == 0 ? 0 : m_word >> (32 - m_bits_left);
  const uint32_t missing = static_cast<uint32_t>(n) - m_bits_left;
  read_word();
  const uint32_t taken = missing <= m_bits_left ? missing : m_bits_left;
  if (taken < missing) m_overrun = true;
  if (taken != 0) {
    value = (value << taken) | (m_word >> (32 - taken));
    m_word = taken == 32 ? 0 : m_word << taken;
    m_bits_left -= taken;
  }
  return static_cast<OMX_U32>(value);
}

OMX_S32 h264_stream_parser::iv(OMX_U32 n) {
  if (n == 0 || n > 32) return static_cast<OMX_S32>(extract_bits(n));
  const uint32_t raw = static_cast<uint32_t>(extract_bits(n));
  const uint32_t sign = 1u << (n - 1);
  // (raw ^ sign) - sign sign-extends without a signed overflow.
  return static_cast<OMX_S32>(static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign));
}

OMX_U32 h264_stream_parser::uev() {
  uint32_t zeros = 0;
  while (extract_bits(1) == 0) {
    ++zeros;
    // A zero read at the end of the data, or a prefix no 32-bit value has, ends the code.
    if (!more_data() || zeros >= 32) break;
  }
  if (zeros >= 32) return k_ue_invalid;
  if (zeros == 0) return 0;
  return ((1u << zeros) - 1) + extract_bits(zeros);
}

OMX_S32 h264_stream_parser::sev() {
  const OMX_U32 k = uev();
  if (k == k_ue_invalid) return INT32_MAX;
  if (k & 1u) return static_cast<OMX_S32>((static_cast<uint64_t>(k) + 1) / 2);
  return -static_cast<OMX_S32>(k / 2);
}

OMX_U32 h264_stream_parser::get_nal_unit_type(OMX_U32* nal_unit_type) {
  OMX_U32 unused = 0;
  OMX_U32* type = nal_unit_type != nullptr ? nal_unit_type : &unused;
  *type = 0;
  // A start code is whole bytes: a short read at the end would look like 00 00 01.
  const uint64_t available = m_bits_left + 8ull * m_bytes_left;
  OMX_U32 count = 3;
  uint32_t window = available >= 24 ? static_cast<uint32_t>(extract_bits(24)) : 0;
  if (available < 24) {
    m_bits_left = 0;
    m_word = 0;
    m_bytes_left = 0;
  }
  if (window != 0x000001) {
    for (;;) {
      if (m_bits_left < 8 && m_bytes_left == 0) {
        __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                            "ERROR in get_nal_unit_type: Start code not found!");
        return count;
      }
      window = (window << 8) | static_cast<uint32_t>(extract_bits(8));
      ++count;
      if (window == 0x00000001) break;
    }
  }
  // The header must follow the start code whole; without it the unit has no type.
  if (m_bits_left < 8 && m_bytes_left == 0) return count;
  if (extract_bits(1) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "WARNING: forbidden_zero_bit should be zero!");
  }
  extract_bits(2);  // nal_ref_idc
  *type = extract_bits(5);
  ++count;
  if (count > 5) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "-->WARNING: Startcode was found after the first 4 bytes!");
  }
  return count;
}

void h264_stream_parser::parse_nal(const OMX_U8* data, OMX_U32 size, OMX_U32 nal_type,
                                   bool emulation_removal) {
  if (data == nullptr || size == 0) return;
  init_bitstream(data, size);
  m_emulation_removal = emulation_removal ? 1 : 0;
  if (nal_type == k_nal_raw_vui) {
    parse_vui(true);
    return;
  }
  OMX_U32 type = 0;
  const OMX_U32 header_bytes = get_nal_unit_type(&type);
  if (nal_type != 0 && type != nal_type) return;
  if (nal_type == h264_nal::sps) {
    if (more_data()) parse_sps();
    // A new sequence ends the persistence of earlier pan-scan rectangles.
    if (panscan_hdl != nullptr) panscan_hdl->get_free();
  } else if (nal_type == h264_nal::sei) {
    if (header_bytes >= size) return;
    init_bitstream(data + header_bytes, size - header_bytes);
    parse_sei();
  }
}

void h264_stream_parser::parse_sps() {
  // An SPS cut short is dropped whole: what its VUI would have replaced stays as it was.
  const h264_vui_param kept = m_vui;
  // A sequence without VUI timing or HRD must not inherit the previous sequence's.
  m_vui.timing_info_present_flag = 0;
  m_vui.nal_hrd_parameters_present_flag = 0;
  m_vui.vcl_hrd_parameters_present_flag = 0;
  m_vui.pic_struct_present_flag = 0;

  const OMX_U32 profile_idc = extract_bits(8);
  extract_bits(8);  // constraint flags and reserved bits
  extract_bits(8);  // level_idc
  uev();            // seq_parameter_set_id
  if (is_high_profile(profile_idc)) {
    const OMX_U32 chroma_format_idc = uev();
    if (chroma_format_idc == 3) extract_bits(1);  // separate_colour_plane_flag
    uev();                                        // bit_depth_luma_minus8
    uev();                                        // bit_depth_chroma_minus8
    extract_bits(1);                              // qpprime_y_zero_transform_bypass_flag
    if (extract_bits(1)) {                        // seq_scaling_matrix_present_flag
      const OMX_U32 lists = chroma_format_idc == 3 ? 12 : 8;
      for (OMX_U32 i = 0; i < lists && more_data(); ++i) {
        if (extract_bits(1)) scaling_list(i < 6 ? 16 : 64);
      }
    }
  }
  uev();  // log2_max_frame_num_minus4
  const OMX_U32 pic_order_cnt_type = uev();
  if (pic_order_cnt_type == 0) {
    uev();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    extract_bits(1);  // delta_pic_order_always_zero_flag
    sev();            // offset_for_non_ref_pic
    sev();            // offset_for_top_to_bottom_field
    const OMX_U32 cycle = uev();
    for (OMX_U32 i = 0; i < cycle && more_data(); ++i) sev();  // offset_for_ref_frame
  }
  uev();                                  // max_num_ref_frames
  extract_bits(1);                        // gaps_in_frame_num_value_allowed_flag
  uev();                                  // pic_width_in_mbs_minus1
  uev();                                  // pic_height_in_map_units_minus1
  if (!extract_bits(1)) extract_bits(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  extract_bits(1);                        // direct_8x8_inference_flag
  if (extract_bits(1)) {                  // frame_cropping_flag
    for (int i = 0; i < 4; ++i) uev();
  }
  if (extract_bits(1)) parse_vui(false);  // vui_parameters_present_flag
  if (m_overrun) m_vui = kept;
}

void h264_stream_parser::scaling_list(OMX_U32 size) {
  // Unsigned arithmetic: a corrupt delta_scale must not overflow, and mod 256 is the same.
  uint32_t last_scale = 8;
  uint32_t next_scale = 8;
  for (OMX_U32 j = 0; j < size; ++j) {
    if (next_scale != 0) {
      const uint32_t delta = static_cast<uint32_t>(sev());
      next_scale = (last_scale + delta + 256u) & 0xFFu;
    }
    if (next_scale != 0) last_scale = next_scale;
  }
}

void h264_stream_parser::parse_vui(bool raw) {
  if (raw) {
    bool marker = false;
    while (more_data()) {
      if (extract_bits(1) == 1) {
        marker = true;
        break;
      }
    }
    if (!marker) return;
  }
  if (!more_data()) return;
  // Values are stored as they are read; a VUI cut short puts them all back.
  const h264_vui_param kept = m_vui;
  read_vui();
  if (m_overrun) m_vui = kept;
}

void h264_stream_parser::read_vui() {
  if (extract_bits(1)) {  // aspect_ratio_info_present_flag
    if (extract_bits(8) == k_extended_sar) {
      extract_bits(16);  // sar_width
      extract_bits(16);  // sar_height
    }
  }
  if (extract_bits(1)) extract_bits(1);  // overscan_info_present_flag, overscan_appropriate_flag
  if (extract_bits(1)) {                 // video_signal_type_present_flag
    extract_bits(3);                     // video_format
    extract_bits(1);                     // video_full_range_flag
    if (extract_bits(1)) extract_bits(24);  // colour primaries, transfer, matrix
  }
  if (extract_bits(1)) {  // chroma_loc_info_present_flag
    uev();
    uev();
  }
  m_vui.timing_info_present_flag = static_cast<uint8_t>(extract_bits(1));
  if (m_vui.timing_info_present_flag) {
    m_vui.num_units_in_tick = extract_bits(32);
    m_vui.time_scale = extract_bits(32);
    m_vui.fixed_frame_rate_flag = static_cast<uint8_t>(extract_bits(1));
  }
  m_vui.nal_hrd_parameters_present_flag = static_cast<uint8_t>(extract_bits(1));
  if (m_vui.nal_hrd_parameters_present_flag && !hrd_parameters(&m_vui.nal_hrd_parameters)) {
    // Past a corrupt HRD the remaining fields cannot be found.
    m_vui.nal_hrd_parameters_present_flag = 0;
    return;
  }
  m_vui.vcl_hrd_parameters_present_flag = static_cast<uint8_t>(extract_bits(1));
  if (m_vui.vcl_hrd_parameters_present_flag && !hrd_parameters(&m_vui.vcl_hrd_parameters)) {
    m_vui.vcl_hrd_parameters_present_flag = 0;
    return;
  }
  if (m_vui.nal_hrd_parameters_present_flag || m_vui.vcl_hrd_parameters_present_flag) {
    m_vui.low_delay_hrd_flag = static_cast<uint8_t>(extract_bits(1));
  }
  m_vui.pic_struct_present_flag = static_cast<uint8_t>(extract_bits(1));
  if (extract_bits(1)) {  // bitstream_restriction_flag
    extract_bits(1);      // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 6; ++i) uev();
  }
}

bool h264_stream_parser::hrd_parameters(h264_hrd_param* hrd) {
  const OMX_U32 cpb_cnt_minus1 = uev();
  if (cpb_cnt_minus1 >= H264_MAX_CPB_CNT) return false;
  h264_hrd_param read{};
  read.cpb_cnt = cpb_cnt_minus1 + 1;
  read.bit_rate_scale = static_cast<uint8_t>(extract_bits(4));
  read.cpb_size_scale = static_cast<uint8_t>(extract_bits(4));
  // minus1 + 1, except that the ue(v) sentinel stays as it is instead of wrapping to 0.
  auto plus1 = [](OMX_U32 v) { return v == k_ue_invalid ? v : v + 1; };
  for (OMX_U32 i = 0; i < read.cpb_cnt && more_data(); ++i) {
    read.bit_rate_value[i] = plus1(uev());
    read.cpb_size_value[i] = plus1(uev());
    read.cbr_flag[i] = static_cast<uint8_t>(extract_bits(1));
  }
  read.initial_cpb_removal_delay_length = static_cast<uint8_t>(extract_bits(5) + 1);
  read.cpb_removal_delay_length = static_cast<uint8_t>(extract_bits(5) + 1);
  read.dpb_output_delay_length = static_cast<uint8_t>(extract_bits(5) + 1);
  read.time_offset_length = static_cast<uint8_t>(extract_bits(5));
  if (m_overrun) return false;
  *hrd = read;
  return true;
}

void h264_stream_parser::update_panscan_data(OMX_TICKS ts) {
  if (panscan_hdl != nullptr) panscan_hdl->update_last(ts);
}

void h264_stream_parser::fill_pan_scan_data(OMX_VEXA_PANSCAN* panscan, OMX_TICKS ts) {
  if (panscan_hdl == nullptr || panscan == nullptr) return;
  panscan_record* rec = panscan_hdl->get_populated(ts);
  if (rec == nullptr) return;
  if (rec->rect_id == PANSCAN_RECT_NONE) {
    // Released by the next lookup that returns it.
    rec->repetition = 0;
    return;
  }
  const OMX_U32 count = rec->count <= PANSCAN_MAX_RECTS ? rec->count : PANSCAN_MAX_RECTS;
  panscan->num_windows = count;
  for (OMX_U32 i = 0; i < count; ++i) {
    panscan->window[i].left_offset = rec->left[i];
    panscan->window[i].top_offset = rec->top[i];
    panscan->window[i].right_offset = rec->right[i];
    panscan->window[i].bottom_offset = rec->bottom[i];
  }
}
