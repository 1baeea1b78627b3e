// How a client learns where an output buffer lives, and how it describes an EGL image it lends
// the decoder. Every output header's pPlatformPrivate points to a pmem_private_list of one entry
// whose info names the pmem memory behind the buffer.
#ifndef HARLOW_INCLUDE_VEXA_PMEM_H
#define HARLOW_INCLUDE_VEXA_PMEM_H

#include <stdint.h>

// Kind of memory a pmem_private_entry describes.
#define PMEM_PRIVATE_TYPE_PMEM 1u

// Where one buffer lives. For a buffer the component allocated, `pmem_fd` holds the address of
// the VideoHeap over the shared output region (the client reaches the region's descriptor, base
// and size through it) and `offset` is the buffer's place in that region; otherwise `pmem_fd`
// is the buffer's pmem descriptor. Pointer-wide so that the heap address fits on every target;
// 32 bits on the 32-bit target, as the platform's clients read it.
struct pmem_private_info {
  intptr_t pmem_fd;  // pmem descriptor, or the address of the output heap
  uint32_t offset;   // bytes from the start of that memory to the buffer
};

// One description of a buffer's memory.
struct pmem_private_entry {
  uint32_t type;            // PMEM_PRIVATE_TYPE_PMEM
  pmem_private_info* info;  // the description itself
};

// The platform-private record of an output header: a list of descriptions, always one.
struct pmem_private_list {
  uint32_t entry_count;          // entries behind `entries`; 1
  pmem_private_entry* entries;   // the descriptions
};

// What a client passes as the eglImage of UseEGLImage: pmem memory the decoder writes the
// picture into.
struct egl_pmem_image {
  int32_t pmem_fd;  // pmem descriptor of the image; negative is refused
  uint32_t offset;  // bytes from the start of that pmem memory to the image
};

#if defined(__arm__)
static_assert(sizeof(pmem_private_info) == 8, "pmem_private_info layout");
static_assert(sizeof(pmem_private_entry) == 8, "pmem_private_entry layout");
static_assert(sizeof(pmem_private_list) == 8, "pmem_private_list layout");
#endif
static_assert(sizeof(egl_pmem_image) == 8, "egl_pmem_image layout");

#endif  // HARLOW_INCLUDE_VEXA_PMEM_H
