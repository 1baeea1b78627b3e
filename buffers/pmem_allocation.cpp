/*
 * Gets a buffer from the pmem device in steps that build on one another: open a descriptor,
 * allocate on it by ioctl, map it. A failure after the open closes the descriptor in use, so the
 * caller has something to release only after pmem_step::none. Releasing takes the same descriptor,
 * base and size back.
 */
#include "buffers/pmem_allocation.h"

#include <fcntl.h>
#include <sys/mman.h>

#include "component/vdec_log.h"
#include "driver/pmem.h"
#include "platform/syscalls.h"

namespace harlow {

uint32_t pmem_request_alignment(uint32_t driver_alignment) {
  // Above 2^31 the doubling below would overflow to 0 and never end.
  if (driver_alignment > (1u << 31)) return 0;
  // Doubling gives a power of two only while PMEM_MIN_ALIGNMENT is one itself.
  uint32_t alignment = PMEM_MIN_ALIGNMENT;
  while (alignment < driver_alignment) alignment <<= 1;
  return alignment;
}

bool pmem_aligned_allocate(int fd, uint32_t size, uint32_t driver_alignment) {
  const uint32_t alignment = pmem_request_alignment(driver_alignment);
  if (size == 0 || alignment == 0) return false;
  pmem_aligned_allocation request{size, alignment};
  if (sys::ioctl(fd, PMEM_IOCTL_ALIGNED_ALLOCATION, &request) < 0) {
    VDEC_LOG("\n Aligment(%u) failed with pmem driver Sz(%lu)", alignment,
             static_cast<unsigned long>(size));
    return false;
  }
  return true;
}

pmem_step pmem_allocate(uint32_t size, uint32_t driver_alignment, pmem_mapping* out) {
  *out = pmem_mapping{};
  int fd = sys::open(PMEM_DEVICE_PATH, O_RDWR);
  // Descriptor 0 stays open so that the standard-input slot is never handed to the driver as a
  // buffer descriptor (a pmem_fd of 0 reads as "no buffer").
  if (fd == 0) fd = sys::open(PMEM_DEVICE_PATH, O_RDWR);
  if (fd < 0) return pmem_step::open;
  if (!pmem_aligned_allocate(fd, size, driver_alignment)) {
    sys::close(fd);
    return pmem_step::align;
  }
  void* base = sys::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    sys::close(fd);
    return pmem_step::map;
  }
  out->fd = fd;
  out->base = static_cast<uint8_t*>(base);
  out->size = size;
  return pmem_step::none;
}

void pmem_release(int fd, uint8_t* base, uint32_t size) {
  // A default pmem_mapping fails both tests, so releasing one does nothing.
  if (base != nullptr && size != 0) sys::munmap(base, size);
  if (fd > 0) sys::close(fd);
}

}  // namespace harlow
