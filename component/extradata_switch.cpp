// Switching extradata kinds on and off, and the output size that follows from the selection.
#include "component/buffer_requirements.h"
#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

OMX_ERRORTYPE omx_vdec::enable_extradata(uint32_t requested_extradata, bool enable) {
  // Buffers are sized for the selection; it may change only before any exist.
  if (m_state.load() != OMX_StateLoaded) {
    VDEC_LOG("ERROR: enable extradata allowed in Loaded state only");
    return OMX_ErrorIncorrectStateOperation;
  }
  const uint32_t current = m_extradata_flags.load();
  VDEC_LOG("enable_extradata: actual[%x] requested[%x] enable[%d]", current, requested_extradata,
           enable ? 1 : 0);
  const uint32_t selected = enable ? (current | requested_extradata)
                                   : (current & ~requested_extradata);
  const uint32_t driver_half = harlow::driver_extradata(selected);

  if (driver_half != drv_ctx.extradata) {
    const uint32_t previous_half = drv_ctx.extradata;
    m_extradata_flags.store(selected);
    drv_ctx.extradata = driver_half;
    uint32_t value = driver_half;
    vdec_ioctl_args args = {&value, nullptr};
    if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_EXTRADATA, &args) < 0) {
      VDEC_LOG("\nSet extradata failed");
      m_extradata_flags.store(current);
      drv_ctx.extradata = previous_half;
      return OMX_ErrorUnsupportedSetting;
    }
    // The driver's own records change its output size: read it anew.
    const OMX_ERRORTYPE result = reread_output_req(VDEC_IOCTL_SET_EXTRADATA, &previous_half);
    if (result != OMX_ErrorNone) {
      m_extradata_flags.store(current);
      drv_ctx.extradata = previous_half;
    }
    return result;
  }

  if ((selected >> 16) != (current >> 16)) {
    // Only the component's records changed. The new size is the driver's size sized for the
    // new selection, and it is sent even when the room stayed the same.
    vdec_allocatorproperty previous;
    vdec_allocatorproperty answer = {};
    {
      harlow::MutexLock lock(m_req_lock);
      previous = drv_ctx.op_buf;
    }
    answer.buffer_type = VDEC_BUFFER_TYPE_OUTPUT;
    uint32_t driver_size = 0;
    OMX_ERRORTYPE result =
        harlow::query_requirements(drv_ctx.video_driver_fd.get(), selected, &answer, &driver_size);
    if (result != OMX_ErrorNone) return result;
    // The count the client chose stays.
    answer.actual_count = previous.actual_count;
    {
      harlow::MutexLock lock(m_req_lock);
      drv_ctx.op_buf = answer;
    }
    m_extradata_flags.store(selected);
    result = set_buffer_req(&drv_ctx.op_buf);
    if (result != OMX_ErrorNone) {
      harlow::MutexLock lock(m_req_lock);
      drv_ctx.op_buf = previous;
      m_extradata_flags.store(current);
    }
    return result;
  }

  // The macroblock map while frame information already has the driver write it: only whether
  // the client sees it changes.
  m_extradata_flags.store(selected);
  return OMX_ErrorNone;
}
