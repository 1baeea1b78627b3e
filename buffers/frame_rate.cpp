// The frame-rate tracker and the output timestamp repair of arbitrary-bytes input.
#include <cstdint>
#include <limits>

#include "bitstream/missing_timestamp.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

// One second in microseconds; also the slowest interval the upper band edge reaches.
constexpr uint32_t k_one_second_us = 1000000;
// One second divided by the band's half-width of 5 frames per second.
constexpr double k_band_scale = 200000.0;
// Driver codec id whose timestamps must strictly advance.
constexpr uint32_t k_divx_format = 6;

// Interval of (1000000 / interval - 5) frames per second, pinned at one second: at 6 fps and
// slower the exact value passes one second and, near 5 fps, the range of 32 bits.
uint32_t band_top(uint32_t interval) {
  if (interval >= k_band_scale) return k_one_second_us;
  const double top = interval * k_band_scale / (k_band_scale - interval);
  return top >= k_one_second_us ? k_one_second_us : static_cast<uint32_t>(top);
}

// Interval of (1000000 / interval + 5) frames per second.
uint32_t band_bottom(uint32_t interval) {
  return static_cast<uint32_t>(interval * k_band_scale / (interval + k_band_scale));
}

}  // namespace

void omx_vdec::set_frame_rate(long long timestamp, bool min_only) {
  vdec_framerate rate;
  bool send;
  {
    harlow::MutexLock lock(m_frame_rate_lock);
    send = track_frame_interval(timestamp, min_only, &rate);
  }
  if (send) send_frame_rate(rate);
}

bool omx_vdec::track_frame_interval(long long timestamp, bool min_only, vdec_framerate* rate) {
  const int64_t previous = m_prev_ts;
  m_prev_ts = timestamp;
  if (timestamp == k_missing_ts || previous == k_missing_ts || timestamp == previous) {
    return false;
  }
  // The distance of two signed 64-bit values always fits in 64 unsigned bits.
  const uint64_t distance =
      timestamp > previous ? static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(previous)
                           : static_cast<uint64_t>(previous) - static_cast<uint64_t>(timestamp);
  // A gap of 2^32 us (over 71 minutes) or more is a jump in the stream, not a frame interval.
  if (distance > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t delta = static_cast<uint32_t>(distance);

  const bool update = min_only ? (frm_int == 0 || delta < frm_int)
                               : (delta < fint_bot || delta > fint_top || frm_int == 0);
  if (!update) return false;
  frm_int = delta;
  fint_top = band_top(delta);
  fint_bot = band_bottom(delta);
  drv_ctx.frame_rate.fps_denominator = delta;
  drv_ctx.frame_rate.fps_numerator = k_one_second_us;
  *rate = drv_ctx.frame_rate;
  VDEC_LOG("set_frame_rate: frm_int(%u) fint_bot(%u) fint_top(%u) fps(%f)", frm_int, fint_bot,
           fint_top, static_cast<double>(static_cast<float>(k_one_second_us) / delta));
  return true;
}

void omx_vdec::send_frame_rate(const vdec_framerate& rate) {
  vdec_ioctl_args args = {const_cast<vdec_framerate*>(&rate), nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_FRAME_RATE, &args) < 0) {
    VDEC_LOG("Setting frame rate failed");
  }
}

void omx_vdec::adjust_timestamp(long long& timestamp) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  vdec_framerate rate;
  bool send = false;
  {
    harlow::MutexLock lock(m_frame_rate_lock);
    const bool missing = timestamp == k_missing_ts;
    if (!missing && (m_first_ts_pending || m_prev_ts == k_missing_ts)) {
      // A valid timestamp with nothing to measure against starts the sequence.
      m_prev_ts = timestamp;
      m_first_ts_pending = 0;
      return;
    }
    if (m_prev_ts == k_missing_ts) {
      // Nothing to count from: with a known interval the sequence starts at zero.
      if (frm_int == 0) return;
      timestamp = 0;
      m_prev_ts = 0;
      m_first_ts_pending = 1;
      return;
    }
    const bool repair =
        missing ||
        (drv_ctx.decoder_format == k_divx_format ? timestamp <= m_prev_ts : timestamp == m_prev_ts);
    if (repair && frm_int != 0) {
      // A client timestamp near the top of the range must neither wrap nor become the
      // missing marker.
      const int64_t next = m_prev_ts > k_missing_ts - 1 - static_cast<int64_t>(frm_int)
                               ? k_missing_ts - 1
                               : m_prev_ts + static_cast<int64_t>(frm_int);
      timestamp = next;
      m_prev_ts = next;
      return;
    }
    send = track_frame_interval(timestamp, true, &rate);
  }
  if (send) send_frame_rate(rate);
}

void omx_vdec::restart_frame_rate_tracker() {
  harlow::MutexLock lock(m_frame_rate_lock);
  m_prev_ts = k_missing_ts;
  m_first_ts_pending = 1;
}

void omx_vdec::store_frame_interval(const vdec_framerate& rate, uint32_t interval, uint32_t top,
                                    uint32_t bottom) {
  harlow::MutexLock lock(m_frame_rate_lock);
  drv_ctx.frame_rate = rate;
  frm_int = interval;
  fint_top = top;
  fint_bot = bottom;
}

vdec_framerate omx_vdec::current_frame_rate() {
  harlow::MutexLock lock(m_frame_rate_lock);
  return drv_ctx.frame_rate;
}
