// Compiled only by the annotated build's lock-order tests, never linked. Each case, chosen by
// its HARLOW_PROBE_* definition, takes two of the component's locks (or touches a guarded
// field) one way; the annotated build must accept the cases that keep the lock order written
// in omx_vdec.h and refuse the others with the diagnostic tests/component/CMakeLists.txt names.
//
// The locks are private: this file borrows the friendship of the tests' peer. Its
// omx_vdec_test_peer is never linked with theirs.
#include "component/omx_vdec.h"

struct omx_vdec_test_peer {
#if defined(HARLOW_PROBE_ordered_framer_config)
  // A framer step reading the codec configuration.
  static void probe(omx_vdec& c) {
    harlow::MutexLock framer(c.m_framer_lock);
    harlow::MutexLock config(c.m_codec_config_lock);
  }
#elif defined(HARLOW_PROBE_inverted_framer_config)
  static void probe(omx_vdec& c) {
    harlow::MutexLock config(c.m_codec_config_lock);
    harlow::MutexLock framer(c.m_framer_lock);
  }
#elif defined(HARLOW_PROBE_ordered_reorder_ring)
  // The reordering posting while it holds its pair.
  static void probe(omx_vdec& c) {
    harlow::MutexLock reorder(c.m_reorder_lock);
    harlow::MutexLock rings(c.m_lock);
  }
#elif defined(HARLOW_PROBE_inverted_ring_reorder)
  // Six places apart in the order: refused through the locks between them.
  static void probe(omx_vdec& c) {
    harlow::MutexLock rings(c.m_lock);
    harlow::MutexLock reorder(c.m_reorder_lock);
  }
#elif defined(HARLOW_PROBE_inverted_pipe_ring)
  static void probe(omx_vdec& c) {
    harlow::ReaderLock pipe(c.m_pipe_lock);
    harlow::MutexLock rings(c.m_lock);
  }
#elif defined(HARLOW_PROBE_unguarded_codec_config)
  static uint32_t probe(omx_vdec& c) { return c.m_codec_config.size; }
#else
#error "lock_order_probe.cpp needs one HARLOW_PROBE_* case"
#endif
};
