// Test-only access to the output port's buffers and flow, through the friend declaration in
// omx_vdec.h.
#ifndef HARLOW_TESTS_COMPONENT_OUTPUT_PEER_H
#define HARLOW_TESTS_COMPONENT_OUTPUT_PEER_H

#include "component/omx_vdec.h"
#include "vexa_pmem.h"

// Lets tests drive and inspect the output side of an omx_vdec from outside, holding no state of
// its own. Buffer calls go to port 1 with a null handle, while the fill calls first stand in for
// the message thread. Getters read the component's fields directly. Buffer requirements and
// picture size are shared under m_req_lock, so their accessors take it and hand back copies.
struct omx_vdec_output_peer {
  static OMX_ERRORTYPE allocate(omx_vdec& c, OMX_BUFFERHEADERTYPE** hdr, OMX_PTR app,
                                OMX_U32 bytes) {
    return c.allocate_output_buffer(nullptr, hdr, 1, app, bytes);
  }
  static OMX_ERRORTYPE use(omx_vdec& c, OMX_BUFFERHEADERTYPE** hdr, OMX_PTR app, OMX_U32 bytes,
                           OMX_U8* buffer) {
    return c.use_output_buffer(nullptr, hdr, 1, app, bytes, buffer, nullptr);
  }
  static OMX_ERRORTYPE release(omx_vdec& c, OMX_BUFFERHEADERTYPE* hdr) {
    return c.free_output_port_buffer(hdr);
  }
  static OMX_ERRORTYPE proxy(omx_vdec& c, OMX_BUFFERHEADERTYPE* hdr) {
    omx_vdec::message_thread_stand_in as_message_thread(c);
    return c.fill_this_buffer_proxy(c.handle(), hdr);
  }
  static OMX_ERRORTYPE fill_done(omx_vdec& c, OMX_BUFFERHEADERTYPE* hdr) {
    omx_vdec::message_thread_stand_in as_message_thread(c);
    return c.fill_buffer_done(c.handle(), hdr);
  }
  static bool has_arrays(omx_vdec& c) {
    // One leftover array out of the four is enough for true, so a test can tell a full teardown
    // from a partial one.
    return c.m_out_mem_ptr != nullptr || c.drv_ctx.m_out_drv_buffers != nullptr ||
           c.drv_ctx.m_out_frame_records != nullptr || c.m_out_pmem_private.list != nullptr;
  }
  static OMX_BUFFERHEADERTYPE* headers(omx_vdec& c) { return c.m_out_mem_ptr; }
  static const vdec_bufferinfo& record(omx_vdec& c, uint32_t i) {
    // There is no bounds check: the array must exist and i must lie within it.
    return c.drv_ctx.m_out_drv_buffers[i];
  }
  static const vdec_output_frame& frame(omx_vdec& c, uint32_t i) {
    return c.drv_ctx.m_out_frame_records[i];
  }
  static uint32_t count(omx_vdec& c) { return c.m_out_count; }
  static uint32_t size(omx_vdec& c) { return c.m_out_size; }
  static uint32_t mask(omx_vdec& c) { return c.m_out_alloc_mask.load(); }
  static bool egl_mode(omx_vdec& c) { return c.m_use_egl_image != 0; }
  static VideoHeap* heap(omx_vdec& c) { return c.m_out_heap.get(); }
  // Output buffers the driver holds.
  static uint32_t pending(omx_vdec& c) {
    // One bit stands for one buffer, so a mask of 0b1011 counts as 3.
    return static_cast<uint32_t>(__builtin_popcount(c.m_out_in_driver.load()));
  }
  static vdec_allocatorproperty output_req(omx_vdec& c) {
    harlow::MutexLock lock(c.m_req_lock);
    return c.drv_ctx.op_buf;
  }
  static void set_output_req(omx_vdec& c, const vdec_allocatorproperty& req) {
    harlow::MutexLock lock(c.m_req_lock);
    c.drv_ctx.op_buf = req;
  }
  static vdec_picsize resolution(omx_vdec& c) {
    harlow::MutexLock lock(c.m_req_lock);
    return c.drv_ctx.video_resolution;
  }
  static void set_flushing(omx_vdec& c, bool on) { c.output_flush_progress.store(on ? 1 : 0); }
  static void set_arbitrary(omx_vdec& c, bool on) { c.m_arbitrary_bytes = on ? 1 : 0; }
  static void set_extradata_flags(omx_vdec& c, uint32_t f) { c.m_extradata_flags.store(f); }
  static void set_reconfig(omx_vdec& c, const vdec_allocatorproperty& shadow) {
    harlow::MutexLock lock(c.m_req_lock);
    // The requirements are stored before the flag, both under the lock, so whoever sees the flag
    // finds the new values.
    c.m_new_out_buf_req = shadow;
    c.m_in_reconfig.store(1);
  }
  static bool in_reconfig(omx_vdec& c) { return c.m_in_reconfig.load() != 0; }
  // Framer buffers that an end of stream must let go.
  static void set_framer_buffers(omx_vdec& c, OMX_BUFFERHEADERTYPE* src,
                                 OMX_BUFFERHEADERTYPE* dst) {
    c.m_arb_src_buffer = src;
    c.m_arb_dst_buffer = dst;
  }
  static bool framer_empty(omx_vdec& c) {
    return c.m_arb_src_buffer == nullptr && c.m_arb_dst_buffer == nullptr;
  }
  static uintptr_t take_free_input(omx_vdec& c) {
    uintptr_t p1 = 0, p2 = 0, id = 0;
    // The message thread's own queue: the caller makes sure it is not framing.
    return c.m_input_free_q.pop_entry(&p1, &p2, &id) ? p1 : 0;
  }
};

#endif  // HARLOW_TESTS_COMPONENT_OUTPUT_PEER_H
