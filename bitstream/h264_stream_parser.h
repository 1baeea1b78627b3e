// Reader of the H.264 stream values the decoder hardware does not report back.
//
// The parser takes the NAL units the framer cuts out of an H.264 byte stream and keeps the SPS's
// VUI timing and HRD parameters and the buffering-period, picture-timing, pan-scan and
// frame-packing SEI messages. From them it derives timestamps for access units that arrived
// without one, pools pan-scan rectangles by access-unit timestamp and keeps the last frame-packing
// arrangement for the configuration interface. Values keep the names of ITU-T H.264 (7.3.2.1 SPS,
// Annex D SEI, Annex E VUI and HRD); everything else in a unit is read and dropped.
//
// Threads: everything runs on the message thread except get_frame_pack_data, which a client's
// get_config calls on its own thread; m_frame_pack_lock makes that copy see one whole arrangement.
#ifndef HARLOW_BITSTREAM_H264_STREAM_PARSER_H
#define HARLOW_BITSTREAM_H264_STREAM_PARSER_H

#include <OMX_Core.h>
#include <OMX_Types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bitstream/missing_timestamp.h"
#include "vexa_records.h"

class panscan_handler;

// Entries an HRD record holds: cpb_cnt_minus1 is at most 31.
constexpr uint32_t H264_MAX_CPB_CNT = 32;

// HRD parameters of a VUI (E.1.2).
struct h264_hrd_param {
  uint32_t cpb_cnt;                                // cpb_cnt_minus1 + 1, 1..H264_MAX_CPB_CNT
  uint8_t bit_rate_scale;                          // as coded
  uint8_t cpb_size_scale;                          // as coded
  uint32_t bit_rate_value[H264_MAX_CPB_CNT];       // bit_rate_value_minus1 + 1 per entry
  uint32_t cpb_size_value[H264_MAX_CPB_CNT];       // cpb_size_value_minus1 + 1 per entry
  uint8_t cbr_flag[H264_MAX_CPB_CNT];              // per entry
  uint8_t initial_cpb_removal_delay_length;        // coded minus1 value + 1, bits
  uint8_t cpb_removal_delay_length;                // coded minus1 value + 1, bits
  uint8_t dpb_output_delay_length;                 // coded minus1 value + 1, bits
  uint8_t time_offset_length;                      // as coded, bits
};

// The VUI values the timestamp rules use (E.1.1). A value is only replaced by the next VUI that
// carries it; an SPS clears the present flags before it parses, so a sequence without VUI timing
// does not inherit the previous one's. An SPS or VUI whose data end before its last field is
// dropped whole: every value stays as it was before the unit.
struct h264_vui_param {
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick;        // clock ticks per tick of the VUI clock
  uint32_t time_scale;               // VUI clock ticks per second
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag;
  h264_hrd_param nal_hrd_parameters;
  uint8_t vcl_hrd_parameters_present_flag;
  h264_hrd_param vcl_hrd_parameters;
  uint8_t low_delay_hrd_flag;
  uint8_t pic_struct_present_flag;
};

// The last picture-timing SEI (D.1.2). With several clock timestamps in one message the later
// ones overwrite the earlier; clock_timestamp_flag is that of the last one read.
struct h264_pic_timing {
  uint32_t cpb_removal_delay;        // VUI clock ticks
  uint32_t dpb_output_delay;         // VUI clock ticks
  uint8_t pic_struct;                // Table D-1
  uint32_t NumClockTS;               // clock timestamps the pic_struct announces
  uint8_t clock_timestamp_flag;
  uint8_t ct_type;
  uint32_t nuit_field_based_flag;
  uint8_t counting_type;
  uint8_t full_timestamp_flag;
  uint8_t discontinuity_flag;
  uint8_t cnt_dropped_flag;
  uint32_t n_frames;
  uint32_t seconds_value;
  uint32_t minutes_value;
  uint32_t hours_value;
  int32_t time_offset;               // VUI clock ticks, signed
};

class h264_stream_parser {
 public:
  // What ue(v) yields for a code of 32 or more leading zeros, which no 32-bit value has.
  static constexpr OMX_U32 k_ue_invalid = 0xFFFFFFFFu;
  // De-emulated SEI bytes a unit may carry; messages beyond are not read.
  static constexpr size_t k_sei_scratch_bytes = 8192;

  // Resets every value and creates a pool of 10 pan-scan records. Without a pool (logged) the
  // parser works on and skips every pan-scan step.
  h264_stream_parser();
  // Destroys the pan-scan pool, if any.
  ~h264_stream_parser();

  h264_stream_parser(const h264_stream_parser&) = delete;
  h264_stream_parser& operator=(const h264_stream_parser&) = delete;

  // Puts the reader, the VUI, HRD, SEI and timestamp values back to their start: all 0, the fixed
  // frame-rate timestamp missing, the frame-packing arrangement cancelled. The pool is untouched.
  void reset();

  // Parses the NAL unit in `data` (start code included, `size` bytes) when its type is `nal_type`
  // (0 accepts any type, and then only the header is read): 7 reads the SPS and marks a new
  // sequence in the pan-scan pool, 6 reads the SEI messages. `nal_type` 14 reads bare VUI
  // parameters behind a marker bit. Data are never read beyond `size`.
  void parse_nal(const OMX_U8* data, OMX_U32 size, OMX_U32 nal_type, bool emulation_removal);

  // Starts the reader on `size` bytes at `data` (at most 4 GiB are read); emulation removal is
  // left as it was.
  void init_bitstream(const OMX_U8* data, OMX_U32 size);
  // The next `n` bits (n at most 32; above, logged and 0 without consuming). At the end of the data
  // the bits found come back right-aligned, later reads yield 0, and the reader is marked overrun.
  OMX_U32 extract_bits(OMX_U32 n);
  // The next `n` bits as a signed two's-complement value, i(n).
  OMX_S32 iv(OMX_U32 n);
  // Exp-Golomb ue(v); k_ue_invalid for 32 or more leading zeros. Stops at the end of the data,
  // which marks the reader overrun.
  OMX_U32 uev();
  // Exp-Golomb se(v); the ue(v) sentinel maps to INT32_MAX.
  OMX_S32 sev();
  // Whether the reader holds any bit not yet consumed.
  [[nodiscard]] bool more_data() const { return m_bits_left != 0 || m_bytes_left != 0; }
  // Whether a read since the reader was last started asked for bits past the end of its data.
  // Sticky until init_bitstream: the syntax readers drop a unit or message that overran.
  [[nodiscard]] bool overrun() const { return m_overrun; }
  // Emulation-prevention bytes dropped since the reader was last started.
  OMX_U32 emulation_count() const { return m_emulation_count; }

  // Finds the start code from the reader's position, reads the NAL header and stores its type in
  // `*nal_unit_type` (0 when no start code was found). Returns the bytes read up to and including
  // the header.
  OMX_U32 get_nal_unit_type(OMX_U32* nal_unit_type);

  // Syntax readers over the reader's position. parse_sps and parse_vui store nothing when the data
  // end before the SPS's or VUI's last field. hrd_parameters returns false, leaving `hrd`
  // untouched, for a cpb_cnt above H264_MAX_CPB_CNT or data that end inside the record;
  // parse_vui gives up the rest of the VUI there.
  void parse_sps();
  void scaling_list(OMX_U32 size);
  void parse_vui(bool raw);
  [[nodiscard]] bool hrd_parameters(h264_hrd_param* hrd);

  // Walks the SEI messages of the unit the reader was started on: the payload is de-emulated once
  // into bounded scratch and each message read within its own payload size.
  void parse_sei();
  // Read one SEI message each from the reader's position. A message whose payload ends before its
  // last field is dropped: the stored values (and the pan-scan pool) stay as they were.
  void sei_buffering_period();
  void sei_picture_timing();
  void sei_pan_scan();
  void parse_frame_pack();

  // The timestamp for the access unit whose slice is being cut, given its own timestamp `ts`
  // (possibly missing): the clock timestamp of the last picture timing, the fixed frame-rate
  // running value, or the buffering-period anchor plus removal delay, whichever applies first;
  // `ts` without VUI timing (time_scale or num_units_in_tick 0 count as absent).
  OMX_TICKS process_ts_with_sei_vui(OMX_TICKS ts);
  // Fixed frame rate: a present `ts` restarts the running value, a missing one advances it by
  // `divisor` fields of the VUI clock. Missing while no running value exists.
  OMX_TICKS calculate_fixed_fps_ts(OMX_TICKS ts, OMX_U32 divisor);
  // Buffering period: anchors the first call after a buffering-period SEI at `ts`; later calls
  // right after a picture timing give the anchor plus its removal delay, others `ts`.
  OMX_TICKS calculate_buf_period_ts(OMX_TICKS ts);

  // Copies the eighteen frame-packing fields of the last arrangement into `arrangement` from
  // frame_packing_arrangement_id on; the OpenMAX header words stay as the caller set them. Any
  // thread. Returns false, copying nothing, for a null record.
  bool get_frame_pack_data(OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement);

  // Keys the newest pan-scan record with an access unit's timestamp (nothing without a pool).
  void update_panscan_data(OMX_TICKS ts);
  // Fills `panscan` with the windows valid at output timestamp `ts`; leaves it untouched when
  // none apply or there is no pool.
  void fill_pan_scan_data(OMX_VEXA_PANSCAN* panscan, OMX_TICKS ts);

  // Read-only views of the stored values; message thread.
  const h264_vui_param& vui() const { return m_vui; }
  const h264_pic_timing& pic_timing() const { return m_pic_timing; }
  const uint32_t* initial_cpb_removal_delays() const { return initial_cpb_removal_delay; }
  const uint32_t* initial_cpb_removal_delay_offsets() const {
    return initial_cpb_removal_delay_offset;
  }
  bool buf_period_valid() const { return m_buf_period_valid != 0; }
  bool pic_timing_seen() const { return m_pic_timing_seen != 0; }
  // The pan-scan pool, or null; the parser keeps owning it.
  panscan_handler* panscan() const { return panscan_hdl.get(); }

 private:
  // Refills m_word with up to four bytes, dropping emulation-prevention bytes when asked.
  void read_word();
  // The VUI fields from aspect_ratio_info_present_flag on, stored into m_vui as they are read.
  void read_vui();
  // One clock timestamp of a picture-timing SEI into `pt`.
  void read_clock_timestamp(h264_pic_timing* pt, OMX_U32 time_offset_length);
  // The divisor of the fixed frame-rate rule for the current picture (Table E-6).
  OMX_U32 fixed_fps_divisor();
  // The clock timestamp of the last picture timing (us); every field is bounded by its width,
  // so the value always fits.
  OMX_TICKS clock_timestamp() const;
  // Whether the VUI clock is usable: timing present and both terms non-zero.
  bool vui_clock_valid() const;
  // Reads the payload type or size coded as 0xFF bytes plus one final byte from the SEI scratch.
  [[nodiscard]] bool sei_byte_value(size_t size, size_t* offset, OMX_U32* value) const;

  // Bit reader; message thread only. Fixed 32-bit words (OMX_U32 is wider on LP64 hosts).
  // Invariant: m_bits_left <= 32, and m_word's bits below the top m_bits_left are 0.
  uint32_t m_word;             // fetched bits not yet consumed, left-aligned
  uint32_t m_bits_left;        // valid bits in m_word
  uint32_t m_zero_count;       // consecutive zero bytes fetched, carried across refills
  uint32_t m_emulation_count;  // emulation-prevention bytes dropped since init_bitstream
  const OMX_U8* m_data;        // next byte to fetch
  uint32_t m_bytes_left;       // bytes left to fetch at m_data
  OMX_U8 m_emulation_removal;  // drop 00 00 03's 03 while fetching
  bool m_overrun;              // a read since init_bitstream asked for bits past the data

  // Stream values; message thread only.
  h264_vui_param m_vui;        // VUI timing and HRD of the last SPS
  OMX_TICKS m_fixed_fps_ts;    // running timestamp of the fixed frame-rate rule (us)
  uint32_t initial_cpb_removal_delay[H264_MAX_CPB_CNT];         // last buffering period, 90 kHz
  uint32_t initial_cpb_removal_delay_offset[H264_MAX_CPB_CNT];  // last buffering period, 90 kHz
  uint32_t m_au_count;          // buffering-period rule calls since the last buffering period
  OMX_TICKS m_buf_period_ts;   // timestamp of the first access unit after it (us)
  OMX_U8 m_buf_period_valid;   // the last buffering period carried at least one delay pair
  h264_pic_timing m_pic_timing;  // last picture-timing SEI
  OMX_U8 m_pic_timing_seen;    // a picture timing was parsed since the last timestamp call

  std::unique_ptr<panscan_handler> panscan_hdl;  // pan-scan pool; null when it could not be set up

  // Written by parse_frame_pack on the message thread, copied by get_frame_pack_data on a client
  // thread; both hold m_frame_pack_lock.
  OMX_VEXA_FRAME_PACK_ARRANGEMENT m_frame_pack;
  std::mutex m_frame_pack_lock;

  // De-emulated payload of the SEI unit being walked; message thread only.
  OMX_U8 m_sei_rbsp[k_sei_scratch_bytes];
};

#endif  // HARLOW_BITSTREAM_H264_STREAM_PARSER_H
