// The pmem allocator's contract: "/dev/pmem_tarv", its aligned-allocation request and record.
#ifndef HARLOW_DRIVER_PMEM_H
#define HARLOW_DRIVER_PMEM_H

#include <cstddef>
#include <cstdint>

#define PMEM_DEVICE_PATH "/dev/pmem_tarv"

// Direction to the allocator, type 'p', number 15. The size field reads 4 although the record is
// 8 bytes; the allocator reads the whole record whatever the code says.
#define PMEM_IOCTL_ALIGNED_ALLOCATION 0x4004700Fu

// Smallest alignment the allocator accepts; every alignment is a power of two.
#define PMEM_MIN_ALIGNMENT 4096u

// Argument of PMEM_IOCTL_ALIGNED_ALLOCATION, passed directly (no vdec_ioctl_args).
struct pmem_aligned_allocation {
  uint32_t size;       // bytes to allocate, not 0
  uint32_t alignment;  // power of two, at least PMEM_MIN_ALIGNMENT
};

static_assert(sizeof(pmem_aligned_allocation) == 8, "pmem_aligned_allocation layout");

#endif  // HARLOW_DRIVER_PMEM_H
