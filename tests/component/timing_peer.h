// Test-only access to the component's frame-rate tracker, output timestamp repair and
// timestamp reordering, through the friend declaration in omx_vdec.h.
#ifndef HARLOW_TESTS_COMPONENT_TIMING_PEER_H
#define HARLOW_TESTS_COMPONENT_TIMING_PEER_H

#include <cstdint>
#include <limits>
#include <mutex>

#include "component/omx_vdec.h"

// Lets a test drive timestamp handling directly and inspect the state it leaves behind. A test can
// load tracker values with one call, run a component member through a forwarding call, then read
// the fields back as one value to compare. Direct access to tracker fields and the held status
// takes the matching component lock, while the forwarding calls take none themselves.
struct omx_vdec_timing_peer {
  static constexpr int64_t k_missing = std::numeric_limits<int64_t>::max();

  // The tracker's fields as one value.
  struct tracker {
    int64_t prev_ts;
    uint8_t first_ts_pending;
    uint32_t frm_int;
    uint32_t fint_top;
    uint32_t fint_bot;
  };
  // One hold of m_frame_rate_lock covers all five reads, so the copy cannot mix fields from two
  // updates made under that lock.
  static tracker get_tracker(omx_vdec& c) {
    harlow::MutexLock lock(c.m_frame_rate_lock);
    return {c.m_prev_ts, c.m_first_ts_pending, c.frm_int, c.fint_top, c.fint_bot};
  }
  static void set_tracker(omx_vdec& c, const tracker& t) {
    harlow::MutexLock lock(c.m_frame_rate_lock);
    c.m_prev_ts = t.prev_ts;
    c.m_first_ts_pending = t.first_ts_pending;
    c.frm_int = t.frm_int;
    c.fint_top = t.fint_top;
    c.fint_bot = t.fint_bot;
  }
  static void set_frame_rate(omx_vdec& c, long long ts, bool min_only) {
    c.set_frame_rate(ts, min_only);
  }
  static long long adjust(omx_vdec& c, long long ts) {
    omx_vdec::message_thread_stand_in as_message_thread(c);
    c.adjust_timestamp(ts);
    return ts;
  }
  static void restart(omx_vdec& c) { c.restart_frame_rate_tracker(); }
  static vdec_framerate frame_rate(omx_vdec& c) { return c.current_frame_rate(); }
  static void set_decoder_format(omx_vdec& c, uint32_t format) {
    c.drv_ctx.decoder_format = format;
  }

  // The debug check's pending timestamps: take the smallest, or add one.
  static bool pop_pending_ts(omx_vdec& c, long long& ts) { return c.m_ts_list.pop_min_ts(ts); }
  static bool push_pending_ts(omx_vdec& c, long long ts) { return c.m_ts_list.insert_ts(ts); }

  static void set_ts_reorder(omx_vdec& c, uint32_t on) { c.m_ts_reorder.store(on); }
  static uint32_t ts_reorder(omx_vdec& c) { return c.m_ts_reorder.load(); }
  static void reorder(omx_vdec& c, OMX_BUFFERHEADERTYPE* header, vdec_msginfo* message) {
    c.handle_timestamp_reordering(header, message);
  }
  static bool release_held(omx_vdec& c) { return c.release_held_reorder_buffer(); }
  static OMX_BUFFERHEADERTYPE* held(omx_vdec& c) { return c.held_reorder_buffer(); }
  // Reads the field directly, hence the lock here.
  static uint32_t held_status(omx_vdec& c) {
    harlow::MutexLock lock(c.m_reorder_lock);
    return c.m_reorder_held_status;
  }
};

#endif  // HARLOW_TESTS_COMPONENT_TIMING_PEER_H
