// The parser's SEI side: the message walk, the four messages it understands, the derived stream
// timestamps and the frame-packing read-back.
#include <cstddef>
#include <cstring>

#include "bitstream/h264_stream_parser.h"
#include "bitstream/log_tag.h"
#include "bitstream/panscan_handler.h"
#include "platform/log.h"

namespace {

// SEI payload types read; every other type is skipped by its size.
enum : OMX_U32 {
  k_sei_buffering_period = 0,
  k_sei_pic_timing = 1,
  k_sei_pan_scan_rect = 2,
  k_sei_frame_packing = 45,
};

// Highest pic_struct of Table D-1.
constexpr OMX_U32 k_max_pic_struct = 8;
// Clock timestamps per picture by pic_struct (Table D-1).
constexpr OMX_U32 k_num_clock_ts[k_max_pic_struct + 1] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
// Fields of the VUI clock per picture by pic_struct (Table E-6).
constexpr OMX_U32 k_fps_divisor[k_max_pic_struct + 1] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
// Divisor of a frame when no valid pic_struct says otherwise.
constexpr OMX_U32 k_frame_divisor = 2;

// Bits of time_offset when no HRD gives its length.
constexpr OMX_U32 k_default_time_offset_length = 24;

// pan_scan_rect_id values; above is corrupt.
constexpr OMX_U32 k_max_pan_scan_rect_id = 255;

constexpr uint64_t k_us_per_second = 1000000;

// The SEI fields of the record a client reads back: eighteen 32-bit words on every target.
static_assert(sizeof(OMX_VEXA_FRAME_PACK_ARRANGEMENT) -
                      offsetof(OMX_VEXA_FRAME_PACK_ARRANGEMENT, frame_packing_arrangement_id) ==
                  72,
              "frame-packing fields");

// floor(count * 10^6 * num_units_in_tick / time_scale) exactly, in 64-bit arithmetic; `inexact`
// tells whether a fraction was dropped. False when the result exceeds INT64_MAX or time_scale is 0.
bool scale_ticks(uint64_t count, uint32_t num_units_in_tick, uint32_t time_scale, uint64_t* out,
                 bool* inexact) {
  if (time_scale == 0 || count > UINT64_MAX / k_us_per_second) return false;
  const uint64_t us_ticks = count * k_us_per_second;
  const uint64_t whole = us_ticks / time_scale;
  const uint64_t part = us_ticks % time_scale;  // below time_scale, so part * nuit fits 64 bits
  uint64_t high = 0;
  if (__builtin_mul_overflow(whole, static_cast<uint64_t>(num_units_in_tick), &high)) return false;
  const uint64_t low_product = part * num_units_in_tick;
  uint64_t sum = 0;
  if (__builtin_add_overflow(high, low_product / time_scale, &sum)) return false;
  if (sum > static_cast<uint64_t>(INT64_MAX)) return false;
  *out = sum;
  *inexact = low_product % time_scale != 0;
  return true;
}

// base + delta (+ the dropped fraction), truncated toward zero as the value base + exact delta
// would be. False when the sum cannot be a timestamp: overflow, or the missing value itself.
bool add_ticks(OMX_TICKS base, uint64_t delta, bool inexact, OMX_TICKS* out) {
  OMX_TICKS sum = 0;
  if (__builtin_add_overflow(base, static_cast<OMX_TICKS>(delta), &sum)) return false;
  if (sum < 0 && inexact) ++sum;
  if (sum == k_missing_ts) return false;
  *out = sum;
  return true;
}

}  // namespace

bool h264_stream_parser::sei_byte_value(size_t size, size_t* offset, OMX_U32* value) const {
  OMX_U32 sum = 0;
  OMX_U8 byte = 0xFF;
  // The scratch bounds the loop, so the sum stays below 255 * k_sei_scratch_bytes.
  while (byte == 0xFF) {
    if (*offset >= size) return false;
    byte = m_sei_rbsp[(*offset)++];
    sum += byte;
  }
  *value = sum;
  return true;
}

void h264_stream_parser::parse_sei() {
  const OMX_U8* start = m_data;
  const OMX_U32 size = m_bytes_left;
  if (start == nullptr || size <= 2) return;

  // De-emulate once so that every message starts where its predecessor's size says; the reader's
  // look-ahead and the 03 bytes inside a payload can then no longer shift the walk.
  const bool removal = m_emulation_removal != 0;
  size_t length = 0;
  OMX_U32 zeros = 0;
  for (OMX_U32 i = 0; i < size && length < k_sei_scratch_bytes; ++i) {
    const OMX_U8 byte = start[i];
    if (removal && byte == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    m_sei_rbsp[length++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }

  m_emulation_removal = 0;
  size_t offset = 0;
  while (length > offset + 2) {
    OMX_U32 payload_type = 0;
    OMX_U32 payload_size = 0;
    if (!sei_byte_value(length, &offset, &payload_type) ||
        !sei_byte_value(length, &offset, &payload_size)) {
      break;
    }
    const size_t room = length - offset;
    const bool whole = payload_size <= room;
    if (payload_size != 0) {
      init_bitstream(m_sei_rbsp + offset, static_cast<OMX_U32>(whole ? payload_size : room));
      switch (payload_type) {
        case k_sei_buffering_period: sei_buffering_period(); break;
        case k_sei_pic_timing: sei_picture_timing(); break;
        case k_sei_pan_scan_rect: sei_pan_scan(); break;
        case k_sei_frame_packing: parse_frame_pack(); break;
        default: break;
      }
    }
    if (!whole) break;  // a cut message is the last one the unit holds
    offset += payload_size;
  }
  m_emulation_removal = removal ? 1 : 0;
  init_bitstream(nullptr, 0);
}

void h264_stream_parser::sei_buffering_period() {
  const OMX_U32 seq_parameter_set_id = uev();
  if (m_overrun || seq_parameter_set_id > 31) return;
  // Read into copies: a message cut short leaves the last buffering period in force.
  uint32_t delays[H264_MAX_CPB_CNT];
  uint32_t offsets[H264_MAX_CPB_CNT];
  std::memcpy(delays, initial_cpb_removal_delay, sizeof(delays));
  std::memcpy(offsets, initial_cpb_removal_delay_offset, sizeof(offsets));
  OMX_U8 valid = 0;
  const h264_hrd_param* hrds[] = {
      m_vui.nal_hrd_parameters_present_flag ? &m_vui.nal_hrd_parameters : nullptr,
      m_vui.vcl_hrd_parameters_present_flag ? &m_vui.vcl_hrd_parameters : nullptr,
  };
  for (const h264_hrd_param* hrd : hrds) {
    if (hrd == nullptr) continue;
    const OMX_U32 count = hrd->cpb_cnt <= H264_MAX_CPB_CNT ? hrd->cpb_cnt : H264_MAX_CPB_CNT;
    for (OMX_U32 i = 0; i < count; ++i) {
      delays[i] = extract_bits(hrd->initial_cpb_removal_delay_length);
      offsets[i] = extract_bits(hrd->initial_cpb_removal_delay_length);
      valid = 1;
    }
  }
  if (m_overrun) return;
  std::memcpy(initial_cpb_removal_delay, delays, sizeof(delays));
  std::memcpy(initial_cpb_removal_delay_offset, offsets, sizeof(offsets));
  m_buf_period_valid = valid;
  m_au_count = 0;
}

void h264_stream_parser::sei_picture_timing() {
  const h264_hrd_param* hrd = m_vui.nal_hrd_parameters_present_flag ? &m_vui.nal_hrd_parameters
                              : m_vui.vcl_hrd_parameters_present_flag ? &m_vui.vcl_hrd_parameters
                                                                      : nullptr;
  // Read into a copy: a message cut short leaves the last picture timing (and whether one was
  // seen) as it was.
  h264_pic_timing pt = m_pic_timing;
  OMX_U32 time_offset_length = k_default_time_offset_length;
  if (hrd != nullptr) {
    pt.cpb_removal_delay = extract_bits(hrd->cpb_removal_delay_length);
    pt.dpb_output_delay = extract_bits(hrd->dpb_output_delay_length);
    time_offset_length = hrd->time_offset_length;
  }
  if (m_vui.pic_struct_present_flag) {
    pt.pic_struct = static_cast<uint8_t>(extract_bits(4));
    pt.NumClockTS = 0;
    if (pt.pic_struct > k_max_pic_struct) {
      if (!m_overrun) {
        __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                            "sei_picture_timing: pic_struct invalid!");
      }
    } else {
      pt.NumClockTS = k_num_clock_ts[pt.pic_struct];
      // Each clock timestamp the pic_struct announces is read; one beyond the data drops the
      // message.
      for (OMX_U32 i = 0; i < pt.NumClockTS && !m_overrun; ++i) {
        read_clock_timestamp(&pt, time_offset_length);
      }
    }
  }
  if (m_overrun) return;
  m_pic_timing = pt;
  m_pic_timing_seen = 1;
}

void h264_stream_parser::read_clock_timestamp(h264_pic_timing* pt, OMX_U32 time_offset_length) {
  pt->clock_timestamp_flag = static_cast<uint8_t>(extract_bits(1));
  if (!pt->clock_timestamp_flag) return;
  pt->ct_type = static_cast<uint8_t>(extract_bits(2));
  pt->nuit_field_based_flag = extract_bits(1);
  pt->counting_type = static_cast<uint8_t>(extract_bits(5));
  pt->full_timestamp_flag = static_cast<uint8_t>(extract_bits(1));
  pt->discontinuity_flag = static_cast<uint8_t>(extract_bits(1));
  pt->cnt_dropped_flag = static_cast<uint8_t>(extract_bits(1));
  pt->n_frames = extract_bits(8);
  pt->seconds_value = 0;
  pt->minutes_value = 0;
  pt->hours_value = 0;
  if (pt->full_timestamp_flag) {
    pt->seconds_value = extract_bits(6);
    pt->minutes_value = extract_bits(6);
    pt->hours_value = extract_bits(5);
  } else if (extract_bits(1)) {  // seconds_flag
    pt->seconds_value = extract_bits(6);
    if (extract_bits(1)) {  // minutes_flag
      pt->minutes_value = extract_bits(6);
      if (extract_bits(1)) pt->hours_value = extract_bits(5);  // hours_flag
    }
  }
  pt->time_offset = time_offset_length != 0 ? iv(time_offset_length) : 0;
}

void h264_stream_parser::sei_pan_scan() {
  if (panscan_hdl == nullptr) return;
  // The message is read whole before a record is taken, so that one cut short leaves the pool
  // as it was. The record's data fields are then stored as far as the message went.
  panscan_record msg{};
  bool bad_id = false;
  bool bad_count = false;
  msg.rect_id = uev();
  if (msg.rect_id > k_max_pan_scan_rect_id) {
    bad_id = true;
  } else {
    msg.cancel = static_cast<uint8_t>(extract_bits(1));
    if (!msg.cancel) {
      const OMX_U32 cnt_minus1 = uev();
      msg.count = cnt_minus1 + 1;
      if (cnt_minus1 >= PANSCAN_MAX_RECTS) {
        bad_count = true;
      } else {
        for (OMX_U32 i = 0; i < msg.count; ++i) {
          msg.left[i] = sev();
          msg.right[i] = sev();
          msg.top[i] = sev();
          msg.bottom[i] = sev();
        }
        // Stored as uses left, two per picture; 0 and 1 keep their own meaning.
        const OMX_U32 period = uev();
        msg.repetition =
            period <= 1 ? period : (period > UINT32_MAX / 2 ? UINT32_MAX - 1 : period * 2);
      }
    }
  }
  if (m_overrun) return;

  panscan_record* rec = panscan_hdl->get_free();
  if (rec == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "sei_pan_scan: ERROR: Invalid pointer!");
    return;
  }
  if (bad_id) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "sei_pan_scan: ERROR: Invalid rect_id[%u]!",
                        static_cast<unsigned>(msg.rect_id));
    rec->rect_id = PANSCAN_RECT_NONE;
    return;
  }
  rec->cancel = msg.cancel;
  if (msg.cancel) {
    rec->rect_id = PANSCAN_RECT_NONE;
    return;
  }
  rec->count = msg.count;
  if (bad_count) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "sei_pan_scan: ERROR: Invalid num of rect [%u]!",
                        static_cast<unsigned>(msg.count));
    rec->rect_id = PANSCAN_RECT_NONE;
    return;
  }
  rec->rect_id = msg.rect_id;
  for (OMX_U32 i = 0; i < msg.count; ++i) {
    rec->left[i] = msg.left[i];
    rec->right[i] = msg.right[i];
    rec->top[i] = msg.top[i];
    rec->bottom[i] = msg.bottom[i];
  }
  rec->repetition = msg.repetition;
}

void h264_stream_parser::parse_frame_pack() {
  // Only this thread writes m_frame_pack, so it reads it unlocked; the lock covers the store.
  OMX_VEXA_FRAME_PACK_ARRANGEMENT fp = m_frame_pack;
  fp.frame_packing_arrangement_id = uev();
  fp.frame_packing_arrangement_cancel_flag = extract_bits(1);
  if (!fp.frame_packing_arrangement_cancel_flag) {
    fp.frame_packing_arrangement_type = extract_bits(7);
    fp.quincunx_sampling_flag = extract_bits(1);
    fp.content_interpretation_type = extract_bits(6);
    fp.spatial_flipping_flag = extract_bits(1);
    fp.frame0_flipped_flag = extract_bits(1);
    fp.field_views_flag = extract_bits(1);
    fp.current_frame_is_frame0_flag = extract_bits(1);
    fp.frame0_self_contained_flag = extract_bits(1);
    fp.frame1_self_contained_flag = extract_bits(1);
    if (!fp.quincunx_sampling_flag && fp.frame_packing_arrangement_type != 5) {
      fp.frame0_grid_position_x = extract_bits(4);
      fp.frame0_grid_position_y = extract_bits(4);
      fp.frame1_grid_position_x = extract_bits(4);
      fp.frame1_grid_position_y = extract_bits(4);
    }
    fp.frame_packing_arrangement_reserved_byte = extract_bits(8);
    fp.frame_packing_arrangement_repetition_period = uev();
  }
  fp.frame_packing_arrangement_extension_flag = extract_bits(1);
  // A message cut short leaves the last arrangement in force.
  if (m_overrun) return;
  std::lock_guard<std::mutex> hold(m_frame_pack_lock);
  m_frame_pack = fp;
}

bool h264_stream_parser::get_frame_pack_data(OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement) {
  if (arrangement == nullptr) return false;
  constexpr size_t first = offsetof(OMX_VEXA_FRAME_PACK_ARRANGEMENT, frame_packing_arrangement_id);
  std::lock_guard<std::mutex> hold(m_frame_pack_lock);
  std::memcpy(reinterpret_cast<OMX_U8*>(arrangement) + first,
              reinterpret_cast<const OMX_U8*>(&m_frame_pack) + first, sizeof(m_frame_pack) - first);
  return true;
}

bool h264_stream_parser::vui_clock_valid() const {
  return m_vui.timing_info_present_flag && m_vui.num_units_in_tick != 0 && m_vui.time_scale != 0;
}

OMX_U32 h264_stream_parser::fixed_fps_divisor() {
  if (m_pic_timing.pic_struct > k_max_pic_struct) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "process_ts_with_sei_vui: pic_struct invalid!");
    return k_frame_divisor;
  }
  return k_fps_divisor[m_pic_timing.pic_struct];
}

OMX_TICKS h264_stream_parser::clock_timestamp() const {
  const h264_pic_timing& pt = m_pic_timing;
  const uint64_t seconds =
      (static_cast<uint64_t>(pt.hours_value) * 60 + pt.minutes_value) * 60 + pt.seconds_value;
  // Every term is bounded by its field width (n_frames 8 bits, the flag 1 bit), so the 64-bit
  // products stay far below overflow and no tick count wraps.
  const int64_t ticks = static_cast<int64_t>(pt.n_frames) *
                            static_cast<int64_t>(m_vui.num_units_in_tick) *
                            (1 + static_cast<int64_t>(pt.nuit_field_based_flag & 1u)) +
                        pt.time_offset;
  return static_cast<OMX_TICKS>(seconds * k_us_per_second) +
         ticks * static_cast<int64_t>(k_us_per_second) / static_cast<int64_t>(m_vui.time_scale);
}

OMX_TICKS h264_stream_parser::process_ts_with_sei_vui(OMX_TICKS ts) {
  OMX_TICKS result = ts;
  if (vui_clock_valid()) {
    if (m_vui.pic_struct_present_flag && m_pic_timing.clock_timestamp_flag) {
      result = clock_timestamp();
    } else if (m_vui.fixed_frame_rate_flag) {
      const OMX_U32 divisor = m_vui.pic_struct_present_flag ? fixed_fps_divisor() : k_frame_divisor;
      result = calculate_fixed_fps_ts(ts, divisor);
    } else if (m_buf_period_valid) {
      result = calculate_buf_period_ts(ts);
    }
  }
  m_pic_timing_seen = 0;
  return result;
}

OMX_TICKS h264_stream_parser::calculate_fixed_fps_ts(OMX_TICKS ts, OMX_U32 divisor) {
  if (ts != k_missing_ts) {
    m_fixed_fps_ts = ts;
    return ts;
  }
  if (m_fixed_fps_ts == k_missing_ts) return k_missing_ts;
  uint64_t step = 0;
  bool inexact = false;
  OMX_TICKS next = 0;
  // A step that cannot be represented leaves the running value and gives no timestamp.
  if (!scale_ticks(divisor, m_vui.num_units_in_tick, m_vui.time_scale, &step, &inexact) ||
      !add_ticks(m_fixed_fps_ts, step, inexact, &next)) {
    return ts;
  }
  m_fixed_fps_ts = next;
  return next;
}

OMX_TICKS h264_stream_parser::calculate_buf_period_ts(OMX_TICKS ts) {
  OMX_TICKS result = ts;
  if (m_au_count == 0) {
    m_buf_period_ts = ts;
  } else if (m_pic_timing_seen && m_buf_period_ts != k_missing_ts) {
    uint64_t delay = 0;
    bool inexact = false;
    OMX_TICKS derived = 0;
    if (scale_ticks(m_pic_timing.cpb_removal_delay, m_vui.num_units_in_tick, m_vui.time_scale,
                    &delay, &inexact) &&
        add_ticks(m_buf_period_ts, delay, inexact, &derived)) {
      result = derived;
    }
  }
  if (m_au_count != UINT32_MAX) ++m_au_count;
  return result;
}
