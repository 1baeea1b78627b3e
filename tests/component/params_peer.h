// Test-only access to the requirement, reconfiguration and parameter state of the component,
// through the friend declaration in omx_vdec.h.
#ifndef HARLOW_TESTS_COMPONENT_PARAMS_PEER_H
#define HARLOW_TESTS_COMPONENT_PARAMS_PEER_H

#include <mutex>

#include "component/omx_vdec.h"

struct omx_vdec_params_peer {
  static vdec_allocatorproperty op_buf(omx_vdec& c) {
    std::lock_guard<std::mutex> lock(c.m_req_lock);
    return c.drv_ctx.op_buf;
  }
  static vdec_allocatorproperty ip_buf(omx_vdec& c) {
    std::lock_guard<std::mutex> lock(c.m_req_lock);
    return c.drv_ctx.ip_buf;
  }
  static vdec_allocatorproperty shadow(omx_vdec& c) {
    std::lock_guard<std::mutex> lock(c.m_req_lock);
    return c.m_new_out_buf_req;
  }
  static vdec_picsize resolution(omx_vdec& c) {
    std::lock_guard<std::mutex> lock(c.m_req_lock);
    return c.drv_ctx.video_resolution;
  }
  static bool in_reconfig(omx_vdec& c) { return c.m_in_reconfig.load() != 0; }
  static uint32_t extradata_word(omx_vdec& c) { return c.m_extradata_flags.load(); }
  static uint32_t driver_extradata(omx_vdec& c) { return c.drv_ctx.extradata; }
  static uint32_t output_format(omx_vdec& c) { return c.drv_ctx.output_format; }
  static uint32_t picture_order(omx_vdec& c) { return c.drv_ctx.picture_order; }
  static uint32_t ts_reorder(omx_vdec& c) { return c.m_ts_reorder.load(); }
  static vdec_framerate frame_rate(omx_vdec& c) { return c.drv_ctx.frame_rate; }
  static uint32_t frm_int(omx_vdec& c) { return c.frm_int; }
  static uint32_t fint_top(omx_vdec& c) { return c.fint_top; }
  static uint32_t fint_bot(omx_vdec& c) { return c.fint_bot; }
  static uint8_t arbitrary_bytes(omx_vdec& c) { return c.m_arbitrary_bytes; }
  static void* native_window(omx_vdec& c) { return c.m_native_window; }
  static OMX_PRIORITYMGMTTYPE priority(omx_vdec& c) { return c.m_priority_mgm; }
  static OMX_BUFFERSUPPLIERTYPE supplier(omx_vdec& c) {
    return c.m_buffer_supplier.eBufferSupplier;
  }
  static void set_state(omx_vdec& c, OMX_STATETYPE s) { c.m_state.store(s); }
  static void set_flags(omx_vdec& c, uint32_t flags) { c.m_flags.store(flags); }
  static void set_enabled(omx_vdec& c, uint32_t port, bool on) {
    (port == 0 ? c.m_inp_enabled : c.m_out_enabled).store(on ? 1 : 0);
  }
  // Pretends the port holds buffers (bit mask), without any header behind them; a test puts
  // the mask back to 0 before teardown.
  static void set_alloc_mask(omx_vdec& c, uint32_t port, uint32_t mask) {
    (port == 0 ? c.m_inp_alloc_mask : c.m_out_alloc_mask) = mask;
  }
  static OMX_ERRORTYPE enable_extradata(omx_vdec& c, uint32_t flag, bool on) {
    return c.enable_extradata(flag, on);
  }
  // The port-1 disable-completion step, as the disable completion runs it.
  static bool install_output_reconfig(omx_vdec& c) { return c.install_output_reconfig(); }
};

#endif  // HARLOW_TESTS_COMPONENT_PARAMS_PEER_H
