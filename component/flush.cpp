// Flushing one port or both, the flush-done replies, the stop that ends a move to Idle, and
// the delivery of buffer-done events still queued when a pause or a stop completes.
//
// Message-thread work (in_stop_sequence aside). m_lock is held only while entries move off or
// onto the rings (the framer's queues and current pair are under m_framer_lock, not this
// lock); no callback runs under it, since a client that calls back into the component from a
// callback would wait for a lock its own thread holds.
#include <OMX_Core.h>

#include <cstdint>

#include "bitstream/h264_stream_parser.h"
#include "bitstream/panscan_handler.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

OMX_BUFFERHEADERTYPE* header_of(uintptr_t word) {
  return reinterpret_cast<OMX_BUFFERHEADERTYPE*>(word);
}

// Buffers the driver still holds, from a port's held-by-the-driver bits.
int held_by_driver(uint32_t in_driver) { return __builtin_popcount(in_driver); }

// Moves every entry of `from` to `to`, oldest first. `to` has room for all of them.
void move_all(harlow::omx_cmd_queue& from, harlow::omx_cmd_queue& to) {
  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (from.pop_entry(&p1, &p2, &id)) to.insert_entry(p1, p2, id);
}

// Moves the entries of `from` whose id is `wanted` to `done` and puts the others back in
// their order. `done` and `keep` are empty and as large as `from`.
void split(harlow::omx_cmd_queue& from, uintptr_t wanted, harlow::omx_cmd_queue& done,
           harlow::omx_cmd_queue& keep) {
  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (from.pop_entry(&p1, &p2, &id)) (id == wanted ? done : keep).insert_entry(p1, p2, id);
  move_all(keep, from);
}

}  // namespace

bool omx_vdec::in_stop_sequence() const {
  const OMX_STATETYPE state = m_state.load();
  return (m_flags.load() & IDLE_PENDING) != 0 &&
         (state == OMX_StateExecuting || state == OMX_StatePause);
}

bool omx_vdec::in_unload_sequence() const { return (m_flags.load() & LOADING_PENDING) != 0; }

bool omx_vdec::refusing_new_buffers() const {
  return in_stop_sequence() || in_unload_sequence();
}

void omx_vdec::issue_stop() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  if (request_driver_stop() == 0) {
    VDEC_LOG("\n VDEC_IOCTL_CMD_STOP failed");
    // No stop-done will come: the move is over, and the client heard why.
    (void)take_flag(IDLE_PENDING);  // abandoned: nothing completes on it
    report_refused_state_request();
  }
}

OMX_ERRORTYPE omx_vdec::execute_omx_flush(unsigned long port) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const bool input = port != 1;
  const bool output = port != 0;
  const uint32_t direction =
      port == 0 ? VDEC_FLUSH_TYPE_INPUT : port == 1 ? VDEC_FLUSH_TYPE_OUTPUT : VDEC_FLUSH_TYPE_ALL;
  // Before the request, so buffers that reach the component from now on go straight back.
  if (input) input_flush_progress.store(1);
  if (output) output_flush_progress.store(1);
  uint32_t value = direction;
  vdec_ioctl_args args = {&value, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_CMD_FLUSH, &args) >= 0) {
    return OMX_ErrorNone;
  }
  VDEC_LOG("\n Flush Port (%d) Failed ", static_cast<int>(direction));
  // No flush-done will come for this direction.
  if (input) {
    input_flush_progress.store(0);
    (void)take_flag(INPUT_FLUSH_PENDING);  // abandoned: nothing completes on it
  }
  if (output) {
    output_flush_progress.store(0);
    (void)take_flag(OUTPUT_FLUSH_PENDING);  // abandoned: nothing completes on it
  }
  omx_report_error();
  if (in_stop_sequence() && !input_flush_progress.load() && !output_flush_progress.load()) {
    issue_stop();
  }
  return OMX_ErrorNone;
}

void omx_vdec::handle_input_flush(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t status =
      payload_of<OMX_COMPONENT_GENERATE_EVENT_INPUT_FLUSH>(param1, param2).status;
  VDEC_LOG("\n Driver flush i/p Port complete");
  if (!input_flush_progress.load()) {
    VDEC_LOG("\n WARNING: Unexpected flush from driver");
    return;
  }
  execute_input_flush();
  if (m_cb.EventHandler.load() == nullptr) return;
  if (status != VDEC_STATUS_OK) {
    VDEC_LOG("\nOMX_COMPONENT_GENERATE_EVENT_INPUT_FLUSH failure");
    (void)take_flag(INPUT_FLUSH_PENDING);  // abandoned: nothing completes on it
    omx_report_error();
  } else if (take_flag(INPUT_FLUSH_PENDING)) {
    m_cb.EventHandler.load()(handle(), m_app_data.load(), OMX_EventCmdComplete,
                             OMX_CommandFlush, 0, nullptr);
  }
  // A failed direction is still done: the move to Idle goes on.
  if (in_stop_sequence() && !output_flush_progress.load()) issue_stop();
}

void omx_vdec::handle_output_flush(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t status =
      payload_of<OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH>(param1, param2).status;
  VDEC_LOG("\n Driver flush o/p Port complete");
  if (!output_flush_progress.load()) {
    VDEC_LOG("\n WARNING: Unexpected flush from driver");
    return;
  }
  execute_output_flush();
  if (m_cb.EventHandler.load() == nullptr) return;
  if (status != VDEC_STATUS_OK) {
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH failed");
    (void)take_flag(OUTPUT_FLUSH_PENDING);  // abandoned: nothing completes on it
    omx_report_error();
  } else if (take_flag(OUTPUT_FLUSH_PENDING)) {
    m_cb.EventHandler.load()(handle(), m_app_data.load(), OMX_EventCmdComplete,
                             OMX_CommandFlush, 1, nullptr);
  }
  if (in_stop_sequence() && !input_flush_progress.load()) issue_stop();
}

void omx_vdec::execute_input_flush() {
  omx_cmd_queue taken;
  omx_cmd_queue client_buffers;          // arbitrary-bytes buffers waiting, in order
  OMX_BUFFERHEADERTYPE* source = nullptr;  // the framer's current source, handed back first
  {
    harlow::MutexLock guard(m_lock);
    move_all(m_etb_q, taken);
  }
  if (m_arbitrary_bytes) {
    // The framer's reset must meet neither a client thread releasing an input slot nor a
    // set_config changing its length-field size.
    harlow::MutexLock framer_hold(m_framer_lock);
    harlow::MutexLock config_hold(m_codec_config_lock);
    reset_stream_framing();
    // The pictures of the access units the flush drops never come out: their pan-scan records
    // go with them. (An end of stream keeps them until its last pictures have left.)
    if (m_h264_parser != nullptr && m_h264_parser->panscan() != nullptr) {
      m_h264_parser->panscan()->reset();
    }
    move_all(m_input_pending_q, client_buffers);
    source = m_arb_src_buffer;
    m_arb_src_buffer = nullptr;
    if (m_arb_dst_buffer != nullptr) {
      m_arb_dst_buffer->nFilledLen = 0;
      m_input_free_q.insert_entry(reinterpret_cast<uintptr_t>(m_arb_dst_buffer), 0, 0);
      m_arb_dst_buffer = nullptr;
    }
  }

  // Client buffers go back in the order they were given: the one being framed, those waiting
  // for it, then those whose event was still queued.
  uintptr_t p1 = 0, p2 = 0, id = 0;
  if (source != nullptr) return_client_input(handle(), source);
  while (client_buffers.pop_entry(&p1, &p2, &id)) return_client_input(handle(), header_of(p1));
  while (taken.pop_entry(&p1, &p2, &id)) {
    switch (id) {
      case OMX_COMPONENT_GENERATE_ETB_ARBITRARY:
        // The framer never saw it: the client's own header goes back as it is.
        return_client_input(handle(),
                            payload_of<OMX_COMPONENT_GENERATE_ETB_ARBITRARY>(p1, p2).header);
        break;
      // A hand-back that is refused has already logged the header it could not take; the flush
      // goes on with the rest.
      case OMX_COMPONENT_GENERATE_ETB:
        // Never reached the driver: empty_buffer_done hands it back empty.
        (void)empty_buffer_done(handle(), payload_of<OMX_COMPONENT_GENERATE_ETB>(p1, p2).header);
        break;
      case OMX_COMPONENT_GENERATE_EBD:
        (void)empty_buffer_done(handle(), payload_of<OMX_COMPONENT_GENERATE_EBD>(p1, p2).header);
        break;
      default:
        break;
    }
  }
  input_flush_progress.store(0);
  if (!m_arbitrary_bytes) restart_frame_rate_tracker();
  if (m_debug_timestamp) m_ts_list.reset_ts_list();
  VDEC_LOG("\n OMX flush i/p Port complete PenBuf(%d)", held_by_driver(m_inp_in_driver.load()));
}

void omx_vdec::execute_output_flush() {
  omx_cmd_queue taken;
  {
    harlow::MutexLock guard(m_lock);
    move_all(m_ftb_q, taken);
  }

  uintptr_t p1 = 0, p2 = 0, id = 0;
  // A hand-back that is refused (a header that is not the port's, no callback) has nothing to
  // give back; the flush goes on with the rest.
  while (taken.pop_entry(&p1, &p2, &id)) {
    if (id == OMX_COMPONENT_GENERATE_FTB) {
      OMX_BUFFERHEADERTYPE* header = payload_of<OMX_COMPONENT_GENERATE_FTB>(p1, p2).header;
      // Never reached the driver: nothing in it describes a picture.
      if (header != nullptr) {
        header->nFilledLen = 0;
        header->nTimeStamp = 0;
        header->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_EXTRADATA);
      }
      (void)fill_buffer_done(handle(), header);
    } else if (id == OMX_COMPONENT_GENERATE_FBD) {
      (void)fill_buffer_done(handle(), payload_of<OMX_COMPONENT_GENERATE_FBD>(p1, p2).header);
    }
  }
  output_flush_progress.store(0);
  if (m_arbitrary_bytes) restart_frame_rate_tracker();
  VDEC_LOG("\n OMX flush o/p Port complete PenBuf(%d)", held_by_driver(m_out_in_driver.load()));
}

void omx_vdec::return_queued_buffers() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  // While the stop is under way every request goes straight back. Only what is queued now is
  // taken, then the returns that posted: a client that hands each buffer in again from its
  // callback cannot keep this loop going.
  omx_cmd_queue output_side;
  omx_cmd_queue input_side;
  {
    harlow::MutexLock guard(m_lock);
    move_all(m_ftb_q, output_side);
    move_all(m_etb_q, input_side);
  }
  run_taken_events(output_side);
  run_taken_events(input_side);
  omx_cmd_queue returns;
  omx_cmd_queue keep;
  {
    harlow::MutexLock guard(m_lock);
    split(m_etb_q, OMX_COMPONENT_GENERATE_EBD, returns, keep);
  }
  run_taken_events(returns);
}

void omx_vdec::run_taken_events(omx_cmd_queue& events) {
  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (events.pop_entry(&p1, &p2, &id)) {
    const event_handler handler = id <= k_last_event_id ? k_event_handlers[id] : nullptr;
    if (handler != nullptr) (this->*handler)(p1, p2);
  }
}

void omx_vdec::complete_pending_buffer_done_cbs() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  // One ring per side, each as large as the event ring it comes from, so nothing is dropped.
  omx_cmd_queue output_done;
  omx_cmd_queue input_done;
  omx_cmd_queue keep;
  {
    harlow::MutexLock guard(m_lock);
    split(m_ftb_q, OMX_COMPONENT_GENERATE_FBD, output_done, keep);
    split(m_etb_q, OMX_COMPONENT_GENERATE_EBD, input_done, keep);
  }

  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (output_done.pop_entry(&p1, &p2, &id)) {
    if (fill_buffer_done(handle(), payload_of<OMX_COMPONENT_GENERATE_FBD>(p1, p2).header) !=
        OMX_ErrorNone) {
      VDEC_LOG("\nERROR: fill_buffer_done() failed!\n");
      omx_report_error();
    }
  }
  while (input_done.pop_entry(&p1, &p2, &id)) {
    if (empty_buffer_done(handle(), payload_of<OMX_COMPONENT_GENERATE_EBD>(p1, p2).header) !=
        OMX_ErrorNone) {
      VDEC_LOG("\nERROR: empty_buffer_done() failed!\n");
      omx_report_error();
    }
  }
}
