// Whether a pointer handed back by the driver or the client is an element of one of the
// component's arrays, decided on integer addresses so that no foreign pointer is ever read.
#ifndef HARLOW_COMPONENT_ELEMENT_INDEX_H
#define HARLOW_COMPONENT_ELEMENT_INDEX_H

#include <cstddef>
#include <cstdint>

namespace harlow {

// Index of `element` in an array of `count` elements of `stride` bytes at `base`, or -1 when it
// is no element of it: a null array or element, below the array, between two elements or past
// the count.
inline long element_index(const void* base, uint32_t count, size_t stride, const void* element) {
  if (base == nullptr || element == nullptr || stride == 0) return -1;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t at = reinterpret_cast<uintptr_t>(element);
  if (at < start) return -1;
  const uintptr_t distance = at - start;
  if (distance % stride != 0) return -1;
  const uintptr_t index = distance / stride;
  return index < count ? static_cast<long>(index) : -1;
}

}  // namespace harlow

#endif  // HARLOW_COMPONENT_ELEMENT_INDEX_H
