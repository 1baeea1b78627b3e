// Buffer operations and arbitrary-bytes framing whose bodies are not in place yet. Entry
// points answer OMX_ErrorNotImplemented, deferred steps fail the same way (the dispatcher then
// reports a hardware error); no buffer exists, so releases have nothing to do.
#include "component/omx_vdec.h"

OMX_ERRORTYPE omx_vdec::empty_this_buffer_proxy_arbitrary(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::push_input_buffer(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::push_input_sc_codec(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::push_input_vc1(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::push_input_h264(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
