// Reading and setting the driver's buffer requirements.
#include <cstdint>

#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

// Ports hold at most this many buffers: one allocation mask bit each.
constexpr uint32_t k_max_port_buffers = 32;

bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// `size` raised to a multiple of `alignment` (a power of two), in 64 bits so it cannot wrap.
uint64_t raise_to(uint32_t size, uint32_t alignment) {
  uint64_t mask = static_cast<uint64_t>(alignment) - 1;
  return (static_cast<uint64_t>(size) + mask) & ~mask;
}

}  // namespace

OMX_ERRORTYPE omx_vdec::get_buffer_req(vdec_allocatorproperty* buffer_prop) {
  vdec_ioctl_args args = {nullptr, buffer_prop};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd, VDEC_IOCTL_GET_BUFFER_REQ, &args) < 0) {
    VDEC_LOG("Requesting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  // Every later size, mask and mapping computation trusts these three values.
  const uint64_t raised = is_power_of_two(buffer_prop->alignment)
                              ? raise_to(buffer_prop->buffer_size, buffer_prop->alignment)
                              : UINT64_MAX;
  if (raised > UINT32_MAX || buffer_prop->actual_count > k_max_port_buffers) {
    VDEC_LOG("Requesting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  // No extradata can be selected yet, so no room is added behind the picture.
  const uint32_t size = static_cast<uint32_t>(raised);
  if (m_in_reconfig.load()) {
    buffer_prop->buffer_size = size;
    return OMX_ErrorNone;
  }
  if (size != buffer_prop->buffer_size) {
    buffer_prop->buffer_size = size;
    return set_buffer_req(buffer_prop);
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::set_buffer_req(vdec_allocatorproperty* buffer_prop) {
  const uint64_t raised = is_power_of_two(buffer_prop->alignment)
                              ? raise_to(buffer_prop->buffer_size, buffer_prop->alignment)
                              : UINT64_MAX;
  if (raised != buffer_prop->buffer_size) {
    VDEC_LOG("Buffer size alignment error: Requested(%d) Required(%d)",
             static_cast<int>(buffer_prop->buffer_size), static_cast<int>(raised));
    return OMX_ErrorBadParameter;
  }
  vdec_ioctl_args args = {buffer_prop, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd, VDEC_IOCTL_SET_BUFFER_REQ, &args) < 0) {
    VDEC_LOG("Setting buffer requirements failed");
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}
