// Buffer operations and arbitrary-bytes framing whose bodies are not in place yet. Entry
// points answer OMX_ErrorNotImplemented, deferred steps fail the same way (the dispatcher then
// reports a hardware error); no buffer exists, so releases have nothing to do.
#include "component/omx_vdec.h"

OMX_ERRORTYPE omx_vdec::use_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR,
                                   OMX_U32, OMX_U8*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::allocate_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR,
                                        OMX_U32) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::free_buffer(OMX_HANDLETYPE, OMX_U32, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::empty_this_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::fill_this_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::use_EGL_image(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR,
                                      void*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::allocate_input_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32,
                                              OMX_PTR, OMX_U32) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::allocate_input_heap_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**,
                                                   OMX_U32, OMX_PTR, OMX_U32) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::use_input_heap_buffers(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32,
                                               OMX_PTR, OMX_U32, OMX_U8*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::free_input_buffer(OMX_BUFFERHEADERTYPE* bufferHdr) {
  return bufferHdr == nullptr || m_inp_mem_ptr == nullptr ? OMX_ErrorBadParameter
                                                          : OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::free_input_buffer(unsigned int, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNone;
}

void omx_vdec::free_input_buffer_header() {}

bool omx_vdec::align_pmem_buffers(int, uint32_t, uint32_t) { return false; }

OMX_ERRORTYPE omx_vdec::empty_this_buffer_proxy(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::empty_buffer_done(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::allocate_output_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32,
                                               OMX_PTR, OMX_U32) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::use_output_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32,
                                          OMX_PTR, OMX_U32, OMX_U8*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::allocate_output_headers() { return OMX_ErrorNotImplemented; }

OMX_ERRORTYPE omx_vdec::free_output_buffer(OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

void omx_vdec::free_output_buffer_header() {}

OMX_ERRORTYPE omx_vdec::fill_this_buffer_proxy(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::fill_buffer_done(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

void omx_vdec::handle_extradata(OMX_BUFFERHEADERTYPE*) {}
void omx_vdec::append_interlace_extradata(OMX_OTHER_EXTRADATATYPE*) {}
void omx_vdec::append_frame_info_extradata(OMX_OTHER_EXTRADATATYPE*, OMX_U32, OMX_U32, OMX_S64) {}
void omx_vdec::append_terminator_extradata(OMX_OTHER_EXTRADATATYPE*) {}
OMX_U32 omx_vdec::count_MB_in_extradata(OMX_OTHER_EXTRADATATYPE*) { return 0; }

OMX_ERRORTYPE omx_vdec::empty_this_buffer_proxy_arbitrary(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*) {
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::push_input_buffer(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::push_input_sc_codec(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::push_input_vc1(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE omx_vdec::push_input_h264(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
