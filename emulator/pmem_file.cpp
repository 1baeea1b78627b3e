// The pmem allocator: a memfd sized at allocation time, mapped once by the emulator.
#include "emulator/pmem_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "driver/pmem.h"

namespace harlow::emu {

// Backs a pmem file with one shared mapping, made when the allocation request arrives. allocate()
// sizes the file, maps it and publishes the result under the lock; allocation() and mappable()
// read it under the same lock.
pmem_allocation::pmem_allocation(int memfd, uint32_t size) : size_(size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (p != MAP_FAILED) base_ = static_cast<uint8_t*>(p);
}

pmem_allocation::~pmem_allocation() {
  if (base_) ::munmap(base_, size_);
}

int pmem_file::allocate(int fd, uint32_t size, uint32_t alignment) {
  if (size == 0) return -EINVAL;
  if (alignment < PMEM_MIN_ALIGNMENT || (alignment & (alignment - 1)) != 0) return -EINVAL;
  std::lock_guard<std::mutex> g(lock_);
  if (alloc_) return -EINVAL;
  // Sizing precedes mapping, since touching mapped pages beyond the end of a file raises SIGBUS.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return -ENOMEM;
  auto a = std::make_shared<pmem_allocation>(fd, size);
  // alloc_ is still null here, so a failed attempt does not block a later one.
  if (!a->ok()) return -ENOMEM;
  alloc_ = std::move(a);
  return 0;
}

std::shared_ptr<pmem_allocation> pmem_file::allocation() const {
  std::lock_guard<std::mutex> g(lock_);
  return alloc_;
}

bool pmem_file::mappable(size_t length, off_t offset) const {
  std::lock_guard<std::mutex> g(lock_);
  if (!alloc_ || length == 0 || offset < 0) return false;
  long page = ::sysconf(_SC_PAGESIZE);
  // Rounded up to whole pages: 5000 bytes with 4096-byte pages allow 8192.
  uint64_t limit = (uint64_t{alloc_->size()} + page - 1) / page * page;
  uint64_t off = static_cast<uint64_t>(offset);
  // Comparing with the remainder avoids the overflow that off + length could cause.
  return off <= limit && length <= limit - off;
}

}  // namespace harlow::emu
