// Output extradata operations whose bodies are not in place yet. Entry
// points answer OMX_ErrorNotImplemented, deferred steps fail the same way (the dispatcher then
// reports a hardware error); no buffer exists, so releases have nothing to do.
#include "component/omx_vdec.h"

void omx_vdec::handle_extradata(OMX_BUFFERHEADERTYPE*) {}
void omx_vdec::append_interlace_extradata(OMX_OTHER_EXTRADATATYPE*) {}
void omx_vdec::append_frame_info_extradata(OMX_OTHER_EXTRADATATYPE*, OMX_U32, OMX_U32, OMX_S64) {}
void omx_vdec::append_terminator_extradata(OMX_OTHER_EXTRADATATYPE*) {}
OMX_U32 omx_vdec::count_MB_in_extradata(OMX_OTHER_EXTRADATATYPE*) { return 0; }
