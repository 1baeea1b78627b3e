// What the message thread does with each event id, and the once-only hardware-error report.
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

// Ids 0, 2, 3, 7 and 9 are never posted; like ids past the table they are consumed unhandled.
// An id whose handler needs nothing around it is handled by its handler directly.
const omx_vdec::event_handler omx_vdec::k_event_handlers[k_last_event_id + 1] = {
    nullptr,                                // 0x00
    &omx_vdec::handle_event,                // 0x01 EVENT
    nullptr,                                // 0x02
    nullptr,                                // 0x03
    &omx_vdec::dispatch_ftb,                // 0x04 FTB
    &omx_vdec::dispatch_etb,                // 0x05 ETB
    &omx_vdec::take_command,                // 0x06 COMMAND
    nullptr,                                // 0x07
    &omx_vdec::dispatch_ebd,                // 0x08 EBD
    nullptr,                                // 0x09
    &omx_vdec::handle_input_flush,          // 0x0a EVENT_INPUT_FLUSH
    &omx_vdec::handle_output_flush,         // 0x0b EVENT_OUTPUT_FLUSH
    &omx_vdec::dispatch_fbd,                // 0x0c FBD
    &omx_vdec::handle_start_done,           // 0x0d START_DONE
    &omx_vdec::handle_pause_done,           // 0x0e PAUSE_DONE
    &omx_vdec::handle_resume_done,          // 0x0f RESUME_DONE
    &omx_vdec::handle_stop_done,            // 0x10 STOP_DONE
    &omx_vdec::dispatch_hardware_error,     // 0x11 HARDWARE_ERROR
    &omx_vdec::dispatch_etb_arbitrary,      // 0x12 ETB_ARBITRARY
    &omx_vdec::handle_port_reconfig,        // 0x13 PORT_RECONFIG
    &omx_vdec::handle_eos_done,             // 0x14 EOS_DONE
};

void omx_vdec::dispatch_ftb(uintptr_t param1, uintptr_t param2) {
  const auto request = payload_of<OMX_COMPONENT_GENERATE_FTB>(param1, param2);
  if (fill_this_buffer_proxy(request.handle, request.header) != OMX_ErrorNone) {
    VDEC_LOG("\n fill_this_buffer_proxy failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_etb(uintptr_t param1, uintptr_t param2) {
  const auto request = payload_of<OMX_COMPONENT_GENERATE_ETB>(param1, param2);
  if (empty_this_buffer_proxy(request.handle, request.header) != OMX_ErrorNone) {
    VDEC_LOG("\n empty_this_buffer_proxy failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_ebd(uintptr_t param1, uintptr_t param2) {
  const auto done = payload_of<OMX_COMPONENT_GENERATE_EBD>(param1, param2);
  if (done.status != VDEC_STATUS_OK) {
    // The driver failed this buffer: the client hears so, and then gets the buffer back.
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_EBD failure");
    omx_report_error();
  }
  if (empty_buffer_done(handle(), done.header) != OMX_ErrorNone) {
    VDEC_LOG("\n empty_buffer_done failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_fbd(uintptr_t param1, uintptr_t param2) {
  const auto done = payload_of<OMX_COMPONENT_GENERATE_FBD>(param1, param2);
  OMX_BUFFERHEADERTYPE* header = done.header;
  if (done.status != VDEC_STATUS_OK) {
    // As for input: reported, then handed back, with no picture in it.
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_FBD failure");
    omx_report_error();
    if (output_slot(header) < 0) return;
    header->nFilledLen = 0;
    header->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_EXTRADATA);
  }
  if (fill_buffer_done(handle(), header) != OMX_ErrorNone) {
    VDEC_LOG("\n fill_buffer_done failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_hardware_error(uintptr_t, uintptr_t) {
  VDEC_LOG("\n OMX_COMPONENT_GENERATE_HARDWARE_ERROR");
  omx_report_error();
}

void omx_vdec::dispatch_etb_arbitrary(uintptr_t param1, uintptr_t param2) {
  const auto request = payload_of<OMX_COMPONENT_GENERATE_ETB_ARBITRARY>(param1, param2);
  if (empty_this_buffer_proxy_arbitrary(request.handle, request.header) != OMX_ErrorNone) {
    VDEC_LOG("\n empty_this_buffer_proxy_arbitrary failure");
    omx_report_error();
  }
}

void omx_vdec::report_refused_state_request() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  auto event_handler = m_cb.EventHandler.load();
  if (event_handler == nullptr) return;
  VDEC_LOG("\nERROR: Sending OMX_EventError to Client");
  event_handler(handle(), m_app_data.load(), OMX_EventError,
                static_cast<OMX_U32>(OMX_ErrorHardware), 0, nullptr);
}

void omx_vdec::omx_report_error() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  auto event_handler = m_cb.EventHandler.load();
  // Without a handler the latch stays clear, so the first error after set_callbacks is told.
  if (event_handler == nullptr || m_error_reported.load()) return;
  VDEC_LOG("\nERROR: Sending OMX_EventError to Client");
  m_error_reported.store(1);
  event_handler(handle(), m_app_data.load(), OMX_EventError,
                static_cast<OMX_U32>(OMX_ErrorHardware), 0, nullptr);
}
