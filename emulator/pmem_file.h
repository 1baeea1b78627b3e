// One open pmem file: the state shared by every descriptor of one open of "/dev/pmem_tarv"
// (dup included), and the allocation behind it once PMEM_IOCTL_ALIGNED_ALLOCATION succeeded.
#ifndef HARLOW_EMULATOR_PMEM_FILE_H
#define HARLOW_EMULATOR_PMEM_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace harlow::emu {

// Memory of one allocation as the hardware sees it: the emulator's own shared mapping of the
// memfd. Registered buffers keep it alive, so a client that closes or unmaps early cannot make
// the hardware write into freed memory.
class pmem_allocation {
 public:
  // Maps size bytes of memfd. Check ok() before use.
  pmem_allocation(int memfd, uint32_t size);
  ~pmem_allocation();
  pmem_allocation(const pmem_allocation&) = delete;
  pmem_allocation& operator=(const pmem_allocation&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint32_t size() const { return size_; }
  // size bytes; written by the worker thread and read by it, the client touches the same
  // memory through its own mappings (as with real hardware, ordering is the messages').
  uint8_t* base() const { return base_; }

 private:
  uint8_t* base_ = nullptr;  // own mapping, or null when mapping failed
  uint32_t size_ = 0;        // bytes
};

class pmem_file {
 public:
  pmem_file() = default;
  pmem_file(const pmem_file&) = delete;
  pmem_file& operator=(const pmem_file&) = delete;

  // The aligned allocation through fd, a live descriptor of this file: 0, or a negative errno
  // (size 0, alignment not a power of two of at least 4096, a second allocation, no memory).
  int allocate(int fd, uint32_t size, uint32_t alignment);
  // The allocation, or null before a successful allocate().
  std::shared_ptr<pmem_allocation> allocation() const;
  // Whether a client mapping of length bytes at offset lies inside the allocation.
  bool mappable(size_t length, off_t offset) const;

 private:
  mutable std::mutex lock_;                 // guards alloc_
  std::shared_ptr<pmem_allocation> alloc_;  // set once by allocate()
};

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_PMEM_FILE_H
