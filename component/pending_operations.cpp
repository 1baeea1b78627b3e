// Operations of the command and state machine, flush, reconfiguration, parameters and
// configuration whose bodies are not in place yet. Entry points answer OMX_ErrorNotImplemented,
// deferred steps fail the same way (the dispatcher then reports a hardware error), predicates
// answer false and event handlers leave the event without effect.
#include "component/omx_vdec.h"

OMX_ERRORTYPE omx_vdec::get_config(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::set_config(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNotImplemented;
}

