// What the emulator's tests need to talk to it as the component would: requests with a
// vdec_ioctl_args, and one pmem allocation with the client's own mapping.
#ifndef HARLOW_TESTS_EMULATOR_DRIVER_CLIENT_H
#define HARLOW_TESTS_EMULATOR_DRIVER_CLIENT_H

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>

#include "driver/pmem.h"
#include "driver/vdec_driver.h"
#include "platform/syscalls.h"

namespace harlow::test {

// A request whose argument record has `in` and `out` as given.
inline int io(int fd, unsigned long code, const void* in, void* out) {
  vdec_ioctl_args a{const_cast<void*>(in), out};
  return sys::ioctl(fd, code, &a);
}
inline int set_u32(int fd, unsigned long code, uint32_t v) { return io(fd, code, &v, nullptr); }

// One pmem allocation with the client's mapping; released by release() or the destructor.
struct pmem_buf {
  int fd = -1;              // the allocation's descriptor, -1 when none
  uint8_t* base = nullptr;  // the client's mapping
  uint32_t size = 0;        // bytes allocated and mapped
  pmem_buf() = default;
  pmem_buf(const pmem_buf&) = delete;
  pmem_buf& operator=(const pmem_buf&) = delete;
  ~pmem_buf() { release(); }
  bool open(uint32_t bytes, uint32_t alignment = 8192) {
    fd = sys::open(PMEM_DEVICE_PATH, O_RDWR);
    if (fd < 0) return false;
    pmem_aligned_allocation a{bytes, alignment};
    if (sys::ioctl(fd, PMEM_IOCTL_ALIGNED_ALLOCATION, &a) != 0) return false;
    void* p = sys::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<uint8_t*>(p);
    size = bytes;
    return true;
  }
  void release() {
    if (base) sys::munmap(base, size);
    if (fd >= 0) sys::close(fd);
    base = nullptr;
    fd = -1;
  }
  vdec_bufferinfo info(uint32_t offset, uint32_t length) const {
    return vdec_bufferinfo{base + offset, length, fd, offset, size};
  }
};

}  // namespace harlow::test

#endif  // HARLOW_TESTS_EMULATOR_DRIVER_CLIENT_H
