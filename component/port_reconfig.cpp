// Output port reconfiguration: a settings change of the stream fills the shadow requirements,
// the client is told, and the shadow takes the place of op_buf once port 1 holds no buffer.
#include "component/buffer_requirements.h"
#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"
#include "vexa_extensions.h"

OMX_ERRORTYPE omx_vdec::start_port_reconfig() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  OMX_ERRORTYPE result = update_picture_resolution();
  if (result != OMX_ErrorNone) return result;

  uint32_t interlace = 0;
  vdec_ioctl_args args = {nullptr, &interlace};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_GET_INTERLACE_FORMAT,
                         &args) != 0) {
    VDEC_LOG("Error VDEC_IOCTL_GET_INTERLACE_FORMAT");
    return OMX_ErrorHardware;
  }
  {
    harlow::MutexLock lock(m_req_lock);
    drv_ctx.interlace = interlace;
  }
  if (interlace != VDEC_InterlaceFrameProgressive) {
    VDEC_LOG("Interlace format detected (%x)!", interlace);
    // The client needs the field order of every picture from now on, also for a later
    // progressive stream; the room is part of the shadow read below.
    m_extradata_flags.fetch_or(EXTRADATA_INTERLACE);
  }

  vdec_allocatorproperty shadow = {};
  shadow.buffer_type = VDEC_BUFFER_TYPE_OUTPUT;
  uint32_t driver_size = 0;
  result = harlow::query_requirements(drv_ctx.video_driver_fd.get(), m_extradata_flags.load(),
                                      &shadow, &driver_size);
  // A failed read leaves no reconfiguration marked, so a later disable installs nothing stale.
  if (result != OMX_ErrorNone) return result;
  harlow::MutexLock lock(m_req_lock);
  m_new_out_buf_req = shadow;
  m_in_reconfig.store(1);
  return OMX_ErrorNone;
}

void omx_vdec::handle_port_reconfig(uintptr_t, uintptr_t) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  VDEC_LOG("\n Rxd OMX_COMPONENT_GENERATE_PORT_RECONFIG");
  if (start_port_reconfig() != OMX_ErrorNone) {
    omx_report_error();
    return;
  }
  // No disable completion is coming for a port that is already disabled and empty: the shadow
  // goes in now, or a later enable would use the old sizes. A refusal is reported to the client
  // by the install itself.
  if (m_out_enabled.load() == 0 && output_port_empty()) (void)install_output_reconfig();

  auto event_handler = m_cb.EventHandler.load();
  if (event_handler == nullptr) return;
  event_handler(handle(), m_app_data.load(), OMX_EventPortSettingsChanged, 1, 0, nullptr);
  uint32_t interlace;
  {
    harlow::MutexLock lock(m_req_lock);
    interlace = drv_ctx.interlace;
  }
  if (interlace != VDEC_InterlaceFrameProgressive) {
    event_handler(handle(), m_app_data.load(), OMX_EventVexaInterlaced, interlace, 0, nullptr);
  }
}

bool omx_vdec::install_output_reconfig() {
  {
    // op_buf first, so a reader that sees the reconfiguration over sees the new requirements.
    // Tested under the lock: the release of port 1's last buffer installs it from a client
    // thread, and only one of the two may.
    harlow::MutexLock lock(m_req_lock);
    if (m_in_reconfig.load() == 0) return true;
    drv_ctx.op_buf = m_new_out_buf_req;
    m_in_reconfig.store(0);
  }
  const OMX_ERRORTYPE result = set_buffer_req(&drv_ctx.op_buf);
  if (result != OMX_ErrorNone) {
    VDEC_LOG("set_buffer_req failed eRet = %d", static_cast<int>(result));
    omx_report_error();
    return false;
  }
  return true;
}
