// Sizing of the driver's buffer requirements: the room behind each output picture for the
// selected extradata and the driver's alignment, checked so that nothing later can overflow.
#ifndef HARLOW_COMPONENT_BUFFER_REQUIREMENTS_H
#define HARLOW_COMPONENT_BUFFER_REQUIREMENTS_H

#include <OMX_Core.h>

#include <cstdint>

#include "driver/vdec_driver.h"

namespace harlow {

// Ports hold at most this many buffers: one allocation mask bit each.
inline constexpr uint32_t k_max_port_buffers = 32;

// Whether `v` is a power of two (0 is not).
constexpr bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// `size` raised to a multiple of `alignment` (a power of two), in 64 bits so it cannot wrap.
constexpr uint64_t raise_to(uint64_t size, uint32_t alignment) {
  return (size + alignment - 1) & ~(static_cast<uint64_t>(alignment) - 1);
}

// Asks the driver on `fd` for the requirements of the port `answer->buffer_type` names and
// sizes them for extradata selection word `extradata`: with room, the driver's size raised to
// 4, plus the room, raised to the alignment; without, the size raised to the alignment. The
// driver's own size goes to `driver_size`. OMX_ErrorInsufficientResources when the driver
// refuses, or answers an alignment that is not a power of two, a count above
// k_max_port_buffers or a size that does not fit 32 bits; `answer` then holds nothing usable.
OMX_ERRORTYPE query_requirements(int fd, uint32_t extradata, vdec_allocatorproperty* answer,
                                 uint32_t* driver_size);

}  // namespace harlow

#endif  // HARLOW_COMPONENT_BUFFER_REQUIREMENTS_H
