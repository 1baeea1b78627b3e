// The slot a new buffer of a port takes: the lowest one whose bit in the port's allocation mask
// is clear.
#ifndef HARLOW_BUFFERS_FREE_SLOT_H
#define HARLOW_BUFFERS_FREE_SLOT_H

#include <cstdint>

namespace harlow {

// Lowest clear bit of `mask` below `count` (and below 32, the bits a mask has), or -1 when
// every one of them is set.
inline long lowest_free_slot(uint32_t mask, uint32_t count) {
  for (uint32_t i = 0; i < count && i < 32; ++i) {
    if ((mask & (1u << i)) == 0) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace harlow

#endif  // HARLOW_BUFFERS_FREE_SLOT_H
