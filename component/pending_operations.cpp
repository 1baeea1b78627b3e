// Operations of the command and state machine, flush, reconfiguration, parameters and
// configuration whose bodies are not in place yet. Entry points answer OMX_ErrorNotImplemented,
// deferred steps fail the same way (the dispatcher then reports a hardware error), predicates
// answer false and event handlers leave the event without effect.
#include "component/omx_vdec.h"

OMX_ERRORTYPE omx_vdec::send_command(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::get_parameter(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::set_parameter(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::get_config(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::set_config(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::component_role_enum(OMX_HANDLETYPE, OMX_U8*, OMX_U32) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::get_supported_profile_level_for_720p(OMX_VIDEO_PARAM_PROFILELEVELTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::send_command_proxy(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

bool omx_vdec::allocate_input_done() { return false; }
bool omx_vdec::allocate_output_done() { return false; }
bool omx_vdec::allocate_done() { return false; }
bool omx_vdec::release_input_done() { return false; }
bool omx_vdec::release_output_done() { return false; }
bool omx_vdec::release_done() { return false; }

void omx_vdec::handle_event(uintptr_t, uintptr_t) {}
void omx_vdec::handle_start_done(uintptr_t, uintptr_t) {}
void omx_vdec::handle_pause_done(uintptr_t, uintptr_t) {}
void omx_vdec::handle_resume_done(uintptr_t, uintptr_t) {}
void omx_vdec::handle_stop_done(uintptr_t, uintptr_t) {}
void omx_vdec::handle_eos_done(uintptr_t, uintptr_t) {}

OMX_ERRORTYPE omx_vdec::execute_omx_flush(unsigned long) { return OMX_ErrorNotImplemented; }
bool omx_vdec::execute_input_flush() { return false; }
bool omx_vdec::execute_output_flush() { return false; }
bool omx_vdec::complete_pending_buffer_done_cbs() { return false; }
void omx_vdec::handle_input_flush(uintptr_t, uintptr_t) {}
void omx_vdec::handle_output_flush(uintptr_t, uintptr_t) {}

OMX_ERRORTYPE omx_vdec::update_picture_resolution() { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::enable_extradata(uint32_t, bool) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::start_port_reconfig() { return OMX_ErrorNotImplemented; }
void omx_vdec::handle_port_reconfig(uintptr_t, uintptr_t) {}
