// What the message thread does with each event id, and the once-only hardware-error report.
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

namespace {

const char k_process_event_cb_signature[] = "static void omx_vdec::process_event_cb(void*, unsigned char)";

OMX_BUFFERHEADERTYPE* header_of(uintptr_t word) {
  return reinterpret_cast<OMX_BUFFERHEADERTYPE*>(word);
}

OMX_HANDLETYPE handle_of(uintptr_t word) { return reinterpret_cast<OMX_HANDLETYPE>(word); }

}  // namespace

// Ids 0, 2, 3, 7 and 9 are never posted; like ids past the table they are consumed unhandled.
const omx_vdec::event_handler omx_vdec::k_event_handlers[k_last_event_id + 1] = {
    nullptr,                                // 0x00
    &omx_vdec::dispatch_event,              // 0x01 EVENT
    nullptr,                                // 0x02
    nullptr,                                // 0x03
    &omx_vdec::dispatch_ftb,                // 0x04 FTB
    &omx_vdec::dispatch_etb,                // 0x05 ETB
    &omx_vdec::dispatch_command,            // 0x06 COMMAND
    nullptr,                                // 0x07
    &omx_vdec::dispatch_ebd,                // 0x08 EBD
    nullptr,                                // 0x09
    &omx_vdec::dispatch_input_flush,        // 0x0a EVENT_INPUT_FLUSH
    &omx_vdec::dispatch_output_flush,       // 0x0b EVENT_OUTPUT_FLUSH
    &omx_vdec::dispatch_fbd,                // 0x0c FBD
    &omx_vdec::dispatch_start_done,         // 0x0d START_DONE
    &omx_vdec::dispatch_pause_done,         // 0x0e PAUSE_DONE
    &omx_vdec::dispatch_resume_done,        // 0x0f RESUME_DONE
    &omx_vdec::dispatch_stop_done,          // 0x10 STOP_DONE
    &omx_vdec::dispatch_hardware_error,     // 0x11 HARDWARE_ERROR
    &omx_vdec::dispatch_etb_arbitrary,      // 0x12 ETB_ARBITRARY
    &omx_vdec::dispatch_port_reconfig,      // 0x13 PORT_RECONFIG
    &omx_vdec::dispatch_eos_done,           // 0x14 EOS_DONE
};

void omx_vdec::dispatch_event(uintptr_t param1, uintptr_t param2) {
  if (!m_cb.EventHandler.load()) {
    VDEC_LOG("ERROR: %s()::EventHandler is NULL\n", k_process_event_cb_signature);
    return;
  }
  handle_event(param1, param2);
}

void omx_vdec::dispatch_ftb(uintptr_t param1, uintptr_t param2) {
  if (fill_this_buffer_proxy(handle_of(param1), header_of(param2)) != OMX_ErrorNone) {
    VDEC_LOG("\n fill_this_buffer_proxy failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_etb(uintptr_t param1, uintptr_t param2) {
  if (empty_this_buffer_proxy(handle_of(param1), header_of(param2)) != OMX_ErrorNone) {
    VDEC_LOG("\n empty_this_buffer_proxy failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_command(uintptr_t param1, uintptr_t param2) {
  take_command(param1, param2);
}

void omx_vdec::dispatch_ebd(uintptr_t param1, uintptr_t param2) {
  if (param2 != VDEC_STATUS_OK) {
    // The driver failed this buffer: the client hears so, and then gets the buffer back.
    VDEC_LOG("\n OMX_COMPONENT_GENERATE_EBD failure");
    omx_report_error();
  }
  if (empty_buffer_done(handle(), header_of(param1)) != OMX_ErrorNone) {
    VDEC_LOG("\n empty_buffer_done failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_fbd(uintptr_t param1, uintptr_t param2) {
  OMX_BUFFERHEADERTYPE* header = header_of(param1);
  if (param2 != VDEC_STATUS_OK) {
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

void omx_vdec::dispatch_input_flush(uintptr_t param1, uintptr_t param2) {
  handle_input_flush(param1, param2);
}

void omx_vdec::dispatch_output_flush(uintptr_t param1, uintptr_t param2) {
  handle_output_flush(param1, param2);
}

void omx_vdec::dispatch_start_done(uintptr_t param1, uintptr_t param2) {
  handle_start_done(param1, param2);
}

void omx_vdec::dispatch_pause_done(uintptr_t param1, uintptr_t param2) {
  handle_pause_done(param1, param2);
}

void omx_vdec::dispatch_resume_done(uintptr_t param1, uintptr_t param2) {
  handle_resume_done(param1, param2);
}

void omx_vdec::dispatch_stop_done(uintptr_t param1, uintptr_t param2) {
  handle_stop_done(param1, param2);
}

void omx_vdec::dispatch_hardware_error(uintptr_t, uintptr_t) {
  VDEC_LOG("\n OMX_COMPONENT_GENERATE_HARDWARE_ERROR");
  omx_report_error();
}

void omx_vdec::dispatch_etb_arbitrary(uintptr_t param1, uintptr_t param2) {
  if (empty_this_buffer_proxy_arbitrary(handle_of(param1), header_of(param2)) != OMX_ErrorNone) {
    VDEC_LOG("\n empty_this_buffer_proxy_arbitrary failure");
    omx_report_error();
  }
}

void omx_vdec::dispatch_port_reconfig(uintptr_t param1, uintptr_t param2) {
  handle_port_reconfig(param1, param2);
}

void omx_vdec::dispatch_eos_done(uintptr_t param1, uintptr_t param2) {
  handle_eos_done(param1, param2);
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
