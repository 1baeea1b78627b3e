// The message thread's handlers of command outcomes: the EVENT carrier and the driver's start,
// pause, resume, stop and end-of-stream replies.
#include "component/command_events.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

void omx_vdec::complete_state(OMX_STATETYPE state) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  m_state.store(state);
  auto event_handler = m_cb.EventHandler.load();
  if (event_handler != nullptr) {
    event_handler(handle(), m_app_data.load(), OMX_EventCmdComplete, OMX_CommandStateSet,
                  static_cast<OMX_U32>(state), nullptr);
  }
}

void omx_vdec::handle_event(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  auto event_handler = m_cb.EventHandler.load();
  if (event_handler == nullptr) {
    VDEC_LOG("ERROR: %s()::EventHandler is NULL\n",
             "static void omx_vdec::process_event_cb(void*, unsigned char)");
    return;
  }
  const auto event = payload_of<OMX_COMPONENT_GENERATE_EVENT>(param1, param2);
  const OMX_U32 data2 = event.data;
  switch (event.kind) {
    case k_event_state_done:
      m_state.store(static_cast<OMX_STATETYPE>(data2));
      VDEC_LOG("\n OMX_CommandStateSet complete, m_state = %d", static_cast<int>(data2));
      event_handler(handle(), m_app_data.load(), OMX_EventCmdComplete, OMX_CommandStateSet,
                    data2, nullptr);
      return;
    case k_event_error:
      if (data2 == 0) {
        VDEC_LOG("\n OMX_EventError: p2 is OMX_StateInvalid");
        m_state.store(OMX_StateInvalid);
        event_handler(handle(), m_app_data.load(), OMX_EventError,
                      static_cast<OMX_U32>(OMX_ErrorInvalidState), 0, nullptr);
      } else if (data2 == static_cast<OMX_U32>(OMX_ErrorHardware)) {
        omx_report_error();
      } else {
        event_handler(handle(), m_app_data.load(), OMX_EventError, data2, 0, nullptr);
      }
      return;
    case k_event_port_disabled:
      VDEC_LOG("\n OMX_CommandPortDisable complete for port [%d]", static_cast<int>(data2));
      // The client re-enables port 1 with the new requirements only after this completion,
      // so they are installed first; a refusal is reported there and the disable still ends.
      if (data2 == 1 && m_in_reconfig.load()) (void)install_output_reconfig();
      event_handler(handle(), m_app_data.load(), OMX_EventCmdComplete, OMX_CommandPortDisable,
                    data2, nullptr);
      return;
    case k_event_state_request_refused:
      report_refused_state_request();
      return;
    case k_event_port_enabled:
      VDEC_LOG("\n OMX_CommandPortEnable complete for port [%d]", static_cast<int>(data2));
      event_handler(handle(), m_app_data.load(), OMX_EventCmdComplete, OMX_CommandPortEnable,
                    data2, nullptr);
      return;
    default:
      event_handler(handle(), m_app_data.load(), OMX_EventCmdComplete,
                    static_cast<OMX_U32>(event.kind), data2, nullptr);
      return;
  }
}

void omx_vdec::handle_start_done(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t status = payload_of<OMX_COMPONENT_GENERATE_START_DONE>(param1, param2).status;
  VDEC_LOG("\n Rxd OMX_COMPONENT_GENERATE_START_DONE");
  if (m_cb.EventHandler.load() == nullptr) return;
  if (status != VDEC_STATUS_OK) {
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_START_DONE Failure");
    // The transition is abandoned: a later command must not be completed by its bit.
    (void)take_flag(EXECUTE_PENDING);  // abandoned: nothing completes on it
    (void)take_flag(PAUSE_PENDING);  // abandoned: nothing completes on it
    omx_report_error();
    return;
  }
  if (take_flag(EXECUTE_PENDING)) {
    complete_state(OMX_StateExecuting);
  } else if ((m_flags.load() & PAUSE_PENDING) != 0) {
    if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_CMD_PAUSE, nullptr) < 0) {
      VDEC_LOG("\n VDEC_IOCTL_CMD_PAUSE failed");
      (void)take_flag(PAUSE_PENDING);  // abandoned: nothing completes on it
      report_refused_state_request();
    }
  }
}

void omx_vdec::handle_pause_done(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t status = payload_of<OMX_COMPONENT_GENERATE_PAUSE_DONE>(param1, param2).status;
  VDEC_LOG("\n Rxd OMX_COMPONENT_GENERATE_PAUSE_DONE");
  if (m_cb.EventHandler.load() == nullptr) return;
  if (status != VDEC_STATUS_OK) {
    VDEC_LOG("OMX_COMPONENT_GENERATE_PAUSE_DONE ret failed");
    (void)take_flag(PAUSE_PENDING);  // abandoned: nothing completes on it
    omx_report_error();
    return;
  }
  // Buffer events wait while paused: the client gets every returned buffer first.
  complete_pending_buffer_done_cbs();
  if (take_flag(PAUSE_PENDING)) complete_state(OMX_StatePause);
}

void omx_vdec::handle_resume_done(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t status = payload_of<OMX_COMPONENT_GENERATE_RESUME_DONE>(param1, param2).status;
  VDEC_LOG("\n Rxd OMX_COMPONENT_GENERATE_RESUME_DONE");
  if (m_cb.EventHandler.load() == nullptr) return;
  if (status != VDEC_STATUS_OK) {
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_RESUME_DONE failed");
    // Only a resume can be waiting here; a start waits in Idle for its own reply. The resume is
    // abandoned: nothing completes on its bit.
    if (m_state.load() == OMX_StatePause) (void)take_flag(EXECUTE_PENDING);
    omx_report_error();
    return;
  }
  if (take_flag(EXECUTE_PENDING)) complete_state(OMX_StateExecuting);
}

void omx_vdec::handle_stop_done(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t status = payload_of<OMX_COMPONENT_GENERATE_STOP_DONE>(param1, param2).status;
  VDEC_LOG("\n Rxd OMX_COMPONENT_GENERATE_STOP_DONE");
  if (m_cb.EventHandler.load() == nullptr) return;
  // A Loaded to Idle move waits for buffers and owns IDLE_PENDING then; a stop reply does not
  // complete it.
  const bool stopping = in_stop_sequence();
  if (status != VDEC_STATUS_OK) {
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_STOP_DONE ret failed");
    if (stopping) (void)take_flag(IDLE_PENDING);  // abandoned: nothing completes on it
    omx_report_error();
    return;
  }
  // The stopped driver sends no picture that would let a reordered one go, and the flush that
  // would have may have been refused: it goes back as it is, with the others.
  if (stopping) (void)let_go_held_reorder_buffer();
  complete_pending_buffer_done_cbs();
  // Idle is reached with every buffer back with the client.
  if (stopping) return_queued_buffers();
  if (stopping && take_flag(IDLE_PENDING)) complete_state(OMX_StateIdle);
}

void omx_vdec::handle_eos_done(uintptr_t, uintptr_t) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  VDEC_LOG("\n Rxd OMX_COMPONENT_GENERATE_EOS_DONE");
  auto event_handler = m_cb.EventHandler.load();
  if (event_handler == nullptr) return;
  event_handler(handle(), m_app_data.load(), OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS,
                nullptr);
}
