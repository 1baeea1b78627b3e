// Compiled only by the annotated build's lock-order tests, never linked. Each case is a target
// of its own (tests/component/CMakeLists.txt), whose definitions say what the probe does: hold
// HARLOW_PROBE_OUTER by a harlow::HARLOW_PROBE_OUTER_GUARD and then take HARLOW_PROBE_INNER, or
// read the guarded field HARLOW_PROBE_READ with no lock held. The annotated build must accept
// the nestings that keep the lock order written in omx_vdec.h and refuse the others.
//
// The locks are private: this file borrows the friendship of the tests' peer. Its
// omx_vdec_test_peer is never linked with theirs.
#include "component/omx_vdec.h"

struct omx_vdec_test_peer {
#if defined(HARLOW_PROBE_READ)
  static auto probe(omx_vdec& c) { return c.HARLOW_PROBE_READ; }
#else
  static void probe(omx_vdec& c) {
    harlow::HARLOW_PROBE_OUTER_GUARD outer(c.HARLOW_PROBE_OUTER);
    harlow::MutexLock inner(c.HARLOW_PROBE_INNER);
  }
#endif
};
