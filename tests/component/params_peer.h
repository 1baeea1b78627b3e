// Test-only access to the requirement, reconfiguration and parameter state of the component,
// through the friend declaration in omx_vdec.h.
#ifndef HARLOW_TESTS_COMPONENT_PARAMS_PEER_H
#define HARLOW_TESTS_COMPONENT_PARAMS_PEER_H

#include <cstring>
#include <mutex>
#include <vector>

#include "component/omx_vdec.h"

struct omx_vdec_params_peer {
  static vdec_allocatorproperty op_buf(omx_vdec& c) {
    harlow::MutexLock lock(c.m_req_lock);
    return c.drv_ctx.op_buf;
  }
  static vdec_allocatorproperty ip_buf(omx_vdec& c) {
    harlow::MutexLock lock(c.m_req_lock);
    return c.drv_ctx.ip_buf;
  }
  static vdec_allocatorproperty shadow(omx_vdec& c) {
    harlow::MutexLock lock(c.m_req_lock);
    return c.m_new_out_buf_req;
  }
  static vdec_picsize resolution(omx_vdec& c) {
    harlow::MutexLock lock(c.m_req_lock);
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
  static bool install_output_reconfig(omx_vdec& c) {
    omx_vdec::message_thread_stand_in as_message_thread(c);
    return c.install_output_reconfig();
  }

  // --- Configuration ---

  // The stored codec configuration, read under its lock as the framer reads it.
  struct stored_config {
    bool present;  // a copy is held
    OMX_U32 first_word;
    std::vector<uint8_t> bytes;
  };
  static stored_config codec_config(omx_vdec& c) {
    harlow::MutexLock lock(c.m_codec_config_lock);
    stored_config out{c.m_codec_config.data != nullptr, c.m_codec_config.first_word, {}};
    if (out.present) {
      const uint8_t* data = c.m_codec_config.data.get();
      out.bytes.assign(data, data + c.m_codec_config.size);
    } else if (c.m_codec_config.size != 0) {
      out.bytes.resize(c.m_codec_config.size);  // a size without bytes: shows as a mismatch
    }
    return out;
  }
  static uint32_t nal_length(omx_vdec& c) {
    harlow::MutexLock lock(c.m_codec_config_lock);
    return c.m_nal_length;
  }
  static uint32_t vc1_profile(omx_vdec& c) {
    harlow::MutexLock lock(c.m_codec_config_lock);
    return c.m_vc1_profile;
  }
  // One call of the framer's length-prefix reader over `source` into an empty 64-byte
  // destination, under the configuration lock as the framer takes it.
  struct framed {
    int result;
    unsigned long partial;
    uint32_t consumed;           // source bytes taken
    std::vector<uint8_t> bytes;  // what the destination received
  };
  static framed frame_lengths(omx_vdec& c, std::vector<uint8_t> source) {
    uint8_t out[64] = {};
    OMX_BUFFERHEADERTYPE src;
    OMX_BUFFERHEADERTYPE dst;
    std::memset(&src, 0, sizeof(src));
    std::memset(&dst, 0, sizeof(dst));
    src.pBuffer = source.data();
    src.nAllocLen = src.nFilledLen = static_cast<OMX_U32>(source.size());
    dst.pBuffer = out;
    dst.nAllocLen = sizeof(out);
    framed f{0, 1, 0, {}};
    harlow::MutexLock lock(c.m_codec_config_lock);
    f.result = c.m_frame_parser.parse_h264_nallength(&src, &dst, &f.partial);
    f.consumed = static_cast<uint32_t>(src.nOffset);
    f.bytes.assign(out, out + dst.nFilledLen);
    return f;
  }
  static void flush_framer(omx_vdec& c) {
    harlow::MutexLock lock(c.m_codec_config_lock);
    c.m_frame_parser.flush();
  }
  static h264_stream_parser* stream_parser(omx_vdec& c) { return c.m_h264_parser.get(); }
};

#endif  // HARLOW_TESTS_COMPONENT_PARAMS_PEER_H
