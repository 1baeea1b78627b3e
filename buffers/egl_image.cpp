// UseEGLImage: an EGL image backed by pmem becomes an output buffer that the driver writes into
// directly. The image goes through the component's own use_buffer steps, so its argument and
// state tests apply; its pmem description is handed down with it.
#include <OMX_Core.h>

#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "vexa_pmem.h"

OMX_ERRORTYPE omx_vdec::use_EGL_image(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                      OMX_U32 port, OMX_PTR appData, void* eglImage) {
  VDEC_LOG("\nuse EGL image support for decoder");
  if (bufferHdr == nullptr || eglImage == nullptr || port != 1) {
    VDEC_LOG("\n ");
    return OMX_ErrorBadParameter;
  }
  const egl_pmem_image* image = static_cast<const egl_pmem_image*>(eglImage);
  if (image->pmem_fd < 0) {
    VDEC_LOG("Improper pmem fd by EGL client %d  \n", static_cast<int>(image->pmem_fd));
    return OMX_ErrorInsufficientResources;
  }
  uint32_t size;
  {
    harlow::MutexLock guard(m_out_buf_lock);
    if (m_out_mem_ptr != nullptr && m_out_road != output_road::egl) {
      VDEC_LOG("\n Output port holds buffers of another kind");
      return OMX_ErrorIncorrectStateOperation;
    }
    size = m_out_mem_ptr != nullptr ? m_out_size : 0;
  }
  if (size == 0) {
    harlow::MutexLock lock(m_req_lock);
    size = drv_ctx.op_buf.buffer_size;
  }
  pmem_private_info info = {image->pmem_fd, image->offset};
  pmem_private_entry entry = {PMEM_PRIVATE_TYPE_PMEM, &info};
  pmem_private_list list = {1, &entry};
  const OMX_ERRORTYPE result =
      use_client_buffer(hComp, bufferHdr, port, appData, size,
                        static_cast<OMX_U8*>(const_cast<void*>(eglImage)), &list);
  if (result != OMX_ErrorNone) {
    VDEC_LOG("use buffer call failed for egl image\n");
    return result == OMX_ErrorIncorrectStateOperation ? result : OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}
