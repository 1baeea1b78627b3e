// One pmem buffer taken from the allocator and mapped into the process: the open, aligned
// allocation and mapping steps that every buffer the driver reads or writes goes through.
// Input and output allocation share them; each caller logs its own message for the step that
// failed.
#ifndef HARLOW_BUFFERS_PMEM_ALLOCATION_H
#define HARLOW_BUFFERS_PMEM_ALLOCATION_H

#include <cstddef>
#include <cstdint>

namespace harlow {

// Which step of pmem_allocate failed; none on success.
enum class pmem_step { none, open, align, map };

// A pmem allocation mapped shared, readable and writable, from offset 0. Plain data: the
// caller keeps the fields in its driver record and releases them with pmem_release.
struct pmem_mapping {
  int fd = -1;            // pmem descriptor, above 0 while the allocation exists
  uint8_t* base = nullptr;  // the mapping in the component's address space
  uint32_t size = 0;      // bytes mapped (the bytes allocated)
};

// The alignment sent to the allocator for a driver alignment: the smallest power of two not
// below it, and at least PMEM_MIN_ALIGNMENT (0 and 1 give PMEM_MIN_ALIGNMENT). Driver
// alignments above 2^31 give 0 (no such power of two: the request must be refused).
uint32_t pmem_request_alignment(uint32_t driver_alignment);

// Sends PMEM_IOCTL_ALIGNED_ALLOCATION for `size` bytes on `fd` at the alignment
// pmem_request_alignment gives for `driver_alignment`. False when the allocator refuses (logged
// "\n Aligment(%u) failed with pmem driver Sz(%lu)"), when `size` is 0 or when no alignment
// exists; nothing is sent in the last two cases. omx_vdec::align_pmem_buffers is this call.
bool pmem_aligned_allocate(int fd, uint32_t size, uint32_t driver_alignment);

// Opens "/dev/pmem_tarv" read-write (a descriptor of 0 is kept open and the device opened once
// more, the second descriptor used), allocates `size` bytes at `driver_alignment` and maps them.
// On success fills `out` and returns pmem_step::none. On failure returns the step that failed
// with everything undone (descriptor closed, nothing mapped) and `out` left as {-1, null, 0}.
pmem_step pmem_allocate(uint32_t size, uint32_t driver_alignment, pmem_mapping* out);

// Unmaps `size` bytes at `base` (when base is not null) and closes `fd` (when above 0).
void pmem_release(int fd, uint8_t* base, uint32_t size);

}  // namespace harlow

#endif  // HARLOW_BUFFERS_PMEM_ALLOCATION_H
