// Reading and setting the driver's buffer requirements and the picture size.
#include "component/buffer_requirements.h"

#include <cstdint>

#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace harlow {

// Fetches buffer requirements from the driver, pads them for extradata and alignment, and keeps
// the shared copies in drv_ctx in step with the driver. get_buffer_req builds on
// query_requirements and hands a changed size back through set_buffer_req; reread_output_req wraps
// that with a rollback. The shared records are read and written under m_req_lock, which is never
// held across an ioctl, so each method works on a local copy. The small queries at the end report
// on the ports' allocation masks and alignment.
OMX_ERRORTYPE query_requirements(int fd, uint32_t extradata, vdec_allocatorproperty* answer,
                                 uint32_t* driver_size) {
  vdec_ioctl_args args = {nullptr, answer};
  if (harlow::sys::ioctl(fd, VDEC_IOCTL_GET_BUFFER_REQ, &args) < 0) {
    VDEC_LOG("Requesting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  if (extradata & EXTRADATA_FRAME_INFO) VDEC_LOG("Frame info extra data enabled!");
  if (extradata & EXTRADATA_INTERLACE) VDEC_LOG("Interlace extra data enabled!");
  // Every later size, mask and mapping computation trusts these values.
  if (!is_power_of_two(answer->alignment) || answer->actual_count > k_max_port_buffers ||
      answer->min_count > k_max_port_buffers) {
    VDEC_LOG("Requesting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  const uint32_t room = extradata_room(extradata);
  // With alignment 4096, 1001 bytes plus 100 of room go to 1004, then 1104, then 4096.
  const uint64_t sized = room > 0 ? raise_to(raise_to(answer->buffer_size, 4) + room,
                                             answer->alignment)
                                  : raise_to(answer->buffer_size, answer->alignment);
  // The 64-bit sum is tested before narrowing: 0xFFFFFFFF raised to 4096 is 0x100000000, which a
  // 32-bit cast would turn into 0.
  if (sized > UINT32_MAX) {
    VDEC_LOG("Requesting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  *driver_size = answer->buffer_size;
  answer->buffer_size = static_cast<uint32_t>(sized);
  return OMX_ErrorNone;
}

}  // namespace harlow

OMX_ERRORTYPE omx_vdec::get_buffer_req(vdec_allocatorproperty* buffer_prop) {
  // The answer lands in a local, so a failed query leaves buffer_prop untouched.
  vdec_allocatorproperty answer = {};
  {
    harlow::MutexLock lock(m_req_lock);
    answer.buffer_type = buffer_prop->buffer_type;
  }
  uint32_t driver_size = 0;
  const OMX_ERRORTYPE result = harlow::query_requirements(
      drv_ctx.video_driver_fd.get(), m_extradata_flags.load(), &answer, &driver_size);
  if (result != OMX_ErrorNone) return result;
  {
    harlow::MutexLock lock(m_req_lock);
    *buffer_prop = answer;
  }
  // During a reconfiguration the driver is told the output requirements only once the client's
  // buffers of the old size are gone.
  if (m_in_reconfig.load()) return OMX_ErrorNone;
  // The record is already stored here, so a refused set returns an error with the new values in
  // place. The lock must be free, as set_buffer_req takes it again.
  if (answer.buffer_size != driver_size) return set_buffer_req(buffer_prop);
  return OMX_ErrorNone;
}

// Rereads the output requirements after a driver setting changed; on failure it sends `previous`
// back with request `code`, restores op_buf and returns the first error, even if the driver
// refuses the rollback.
OMX_ERRORTYPE omx_vdec::reread_output_req(unsigned long code, const void* previous) {
  vdec_allocatorproperty previous_req;
  {
    harlow::MutexLock lock(m_req_lock);
    previous_req = drv_ctx.op_buf;
  }
  const OMX_ERRORTYPE result = get_buffer_req(&drv_ctx.op_buf);
  if (result == OMX_ErrorNone) return result;
  vdec_ioctl_args args = {const_cast<void*>(previous), nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), code, &args) < 0) {
    VDEC_LOG("Restoring the driver's setting 0x%lx failed", code);
  }
  harlow::MutexLock lock(m_req_lock);
  drv_ctx.op_buf = previous_req;
  return result;
}

OMX_ERRORTYPE omx_vdec::set_buffer_req(vdec_allocatorproperty* buffer_prop) {
  vdec_allocatorproperty request;
  {
    harlow::MutexLock lock(m_req_lock);
    request = *buffer_prop;
  }
  // UINT64_MAX can equal no 32-bit size, so a bad alignment fails the same test as an unaligned
  // size: 5000 at 4096 raises to 8192 and is refused.
  const uint64_t raised = harlow::is_power_of_two(request.alignment)
                              ? harlow::raise_to(request.buffer_size, request.alignment)
                              : UINT64_MAX;
  if (raised != request.buffer_size) {
    VDEC_LOG("Buffer size alignment error: Requested(%d) Required(%d)",
             static_cast<int>(request.buffer_size), static_cast<int>(raised));
    return OMX_ErrorBadParameter;
  }
  vdec_ioctl_args args = {&request, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_BUFFER_REQ, &args) < 0) {
    VDEC_LOG("Setting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::update_picture_resolution() {
  // Filled locally, so the stored resolution changes only on success.
  vdec_picsize picsize = {};
  vdec_ioctl_args args = {nullptr, &picsize};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_GET_PICRES, &args) != 0) {
    VDEC_LOG("Error VDEC_IOCTL_GET_PICRES");
    return OMX_ErrorHardware;
  }
  harlow::MutexLock lock(m_req_lock);
  drv_ctx.video_resolution = picsize;
  return OMX_ErrorNone;
}

// Both masks must be clear, since either can still record an input allocation.
bool omx_vdec::input_port_empty() const {
  return m_inp_alloc_mask == 0 && m_heap_alloc_mask == 0;
}

bool omx_vdec::output_port_empty() const { return m_out_alloc_mask == 0; }

uint32_t omx_vdec::port_alignment(uint32_t port) const {
  harlow::MutexLock lock(m_req_lock);
  // Any port other than 0 gets the output alignment.
  return port == 0 ? drv_ctx.ip_buf.alignment : drv_ctx.op_buf.alignment;
}
