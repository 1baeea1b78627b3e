// Test-only access to the component's internals, through the friend declaration in omx_vdec.h.
#ifndef HARLOW_TESTS_COMPONENT_VDEC_TEST_PEER_H
#define HARLOW_TESTS_COMPONENT_VDEC_TEST_PEER_H

#include <utility>
#include <vector>

#include "component/omx_vdec.h"

enum class ring_id { command, output, input };

// One event as it sits on a ring.
struct ring_entry {
  uintptr_t param1;
  uintptr_t param2;
  uintptr_t id;
  bool operator==(const ring_entry& o) const {
    return param1 == o.param1 && param2 == o.param2 && id == o.id;
  }
};

struct omx_vdec_test_peer {
  static harlow::omx_cmd_queue& ring(omx_vdec& c, ring_id r) {
    switch (r) {
      case ring_id::output:
        return c.m_ftb_q;
      case ring_id::input:
        return c.m_etb_q;
      case ring_id::command:
        break;
    }
    return c.m_cmd_q;
  }
  // Takes every entry off a ring, oldest first (no thread may be draining it).
  static std::vector<ring_entry> drain(omx_vdec& c, ring_id r) {
    std::vector<ring_entry> out;
    ring_entry e{};
    harlow::MutexLock guard(c.m_lock);
    while (ring(c, r).pop_entry(&e.param1, &e.param2, &e.id)) out.push_back(e);
    return out;
  }
  static uint32_t ring_size(omx_vdec& c, ring_id r) {
    harlow::MutexLock guard(c.m_lock);
    return ring(c, r).size();
  }
  static void set_state(omx_vdec& c, OMX_STATETYPE s) { c.m_state.store(s); }
  static void set_coding(omx_vdec& c, OMX_VIDEO_CODINGTYPE t) { c.m_coding_type = t; }
  // Gives the object an event pipe of the test's (the object closes it when destroyed).
  static void set_pipe(omx_vdec& c, int read_end, int write_end) {
    c.m_pipe_in.reset(read_end);
    c.m_pipe_out.reset(write_end);
  }
  static int pipe_in(omx_vdec& c) { return c.m_pipe_in.get(); }
  static int pipe_out(omx_vdec& c) { return c.m_pipe_out.get(); }
  static int driver_fd(omx_vdec& c) { return c.drv_ctx.video_driver_fd.get(); }
  static const vdec_driver_context& drv(omx_vdec& c) { return c.drv_ctx; }
  static const char* role(omx_vdec& c) { return c.m_role; }
  static OMX_VIDEO_CODINGTYPE coding(omx_vdec& c) { return c.m_coding_type; }
  static uint32_t framer(omx_vdec& c) { return c.m_frame_parse_codec; }
  static uint32_t ts_reorder(omx_vdec& c) { return c.m_ts_reorder.load(); }
  static bool has_h264_objects(omx_vdec& c) {
    return c.m_h264_parser != nullptr && c.m_frame_parser.h264_utils != nullptr &&
           c.h264_scratch.pBuffer != nullptr;
  }
  static bool async_thread_running(omx_vdec& c) { return c.m_async_thread_started; }
  static bool msg_thread_running(omx_vdec& c) { return c.m_msg_thread_started; }
  // Input headers the driver-event thread recognises as the component's own.
  static void set_input_headers(omx_vdec& c, OMX_BUFFERHEADERTYPE* headers, uint32_t count) {
    c.m_inp_mem_ptr = headers;
    c.m_inp_count = count;
  }
  // Output headers and picture records the driver-event thread accepts.
  static void set_output_headers(omx_vdec& c, OMX_BUFFERHEADERTYPE* headers,
                                 vdec_output_frame* records, uint32_t count) {
    c.m_out_mem_ptr = headers;
    c.drv_ctx.m_out_frame_records = records;
    c.drv_ctx.op_buf.actual_count = count;
    c.m_out_count = count;
  }
  // --- Command and state machine ---
  static uint32_t flags(omx_vdec& c) { return c.m_flags.load(); }
  static void set_flags(omx_vdec& c, uint32_t f) { c.m_flags.store(f); }
  static void set_enabled(omx_vdec& c, bool input, bool output) {
    c.m_inp_enabled.store(input);
    c.m_out_enabled.store(output);
  }
  static bool enabled(omx_vdec& c, uint32_t port) {
    return port == 0 ? c.m_inp_enabled.load() != 0 : c.m_out_enabled.load() != 0;
  }
  static bool flushing(omx_vdec& c, uint32_t port) {
    return port == 0 ? c.input_flush_progress.load() != 0 : c.output_flush_progress.load() != 0;
  }
  // Sets (or clears, with `on` false) allocation bits of a port, as a buffer call would.
  static void mark_allocated(omx_vdec& c, uint32_t port, uint32_t bits, bool on = true) {
    auto& mask = port == 0 ? c.m_inp_alloc_mask : c.m_out_alloc_mask;
    if (on) {
      mask.fetch_or(bits);
    } else {
      mask.fetch_and(~bits);
    }
  }
  static void allocation_checks(omx_vdec& c, OMX_U32 port) { c.allocation_completion_checks(port); }
  static OMX_ERRORTYPE free_state_check(omx_vdec& c, OMX_U32 port) {
    return c.free_buffer_state_check(port);
  }
  static void release_checks(omx_vdec& c, OMX_U32 port, bool released) {
    c.release_completion_checks(port, released);
  }
  // Runs one command as the message thread would, on the calling thread, and takes back the
  // handshake post it makes.
  static void run_proxy(omx_vdec& c, OMX_COMMANDTYPE cmd, OMX_U32 param1) {
    omx_vdec::message_thread_stand_in as_message_thread(c);
    c.send_command_proxy(c.handle(), cmd, param1, nullptr);
    sem_wait(&c.m_cmd_lock);
  }
  // Puts entries on the rings under one hold of m_lock, then (with `wake`) wakes the message
  // thread once, so it finds all of them at the same time.
  static void inject(omx_vdec& c, const std::vector<std::pair<ring_id, ring_entry>>& entries,
                     bool wake = true) {
    {
      harlow::MutexLock guard(c.m_lock);
      for (const auto& e : entries) {
        ring(c, e.first).insert_entry(e.second.param1, e.second.param2, e.second.id);
      }
    }
    if (wake) post_message(&c, 1);
  }

  // Forgets borrowed arrays so that teardown does not treat them as the object's own.
  static void forget_buffers(omx_vdec& c) {
    c.m_inp_mem_ptr = nullptr;
    c.m_inp_count = 0;
    c.m_out_mem_ptr = nullptr;
    c.drv_ctx.m_out_frame_records = nullptr;
    c.m_out_count = 0;
  }
};

#endif  // HARLOW_TESTS_COMPONENT_VDEC_TEST_PEER_H
