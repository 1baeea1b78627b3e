// Reference counting and the descriptor-owning heap.
#include "platform/memory_heap.h"

#include <cerrno>

#include "platform/syscalls.h"

namespace android {

// The destructor is defined here, out of line, and decStrong reaches it through delete this.
RefBase::~RefBase() = default;

// Relaxed is enough: a new reference is made from one already held, so nothing has to be ordered.
void RefBase::incStrong() const { m_strong.fetch_add(1, std::memory_order_relaxed); }

void RefBase::decStrong() const {
  // acq_rel: every earlier use of the object happens before the delete by the last owner.
  if (m_strong.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int32_t RefBase::getStrongCount() const { return m_strong.load(std::memory_order_relaxed); }

MemoryHeapBase::MemoryHeapBase() = default;

MemoryHeapBase::~MemoryHeapBase() {
  // Descriptor 0 counts as held. The memory at m_base is left as it is.
  if (m_fd >= 0) harlow::sys::close(m_fd);
}

int MemoryHeapBase::init(int fd, void* base, size_t size, int flags, const char* device) {
  // A heap is filled once. On -EINVAL nothing is stored and the caller still owns fd; on success
  // the heap closes it.
  if (m_fd >= 0 || fd < 0) return -EINVAL;
  m_fd = fd;
  m_base = base;
  m_size = size;
  m_flags = static_cast<uint32_t>(flags);
  m_device = device ? device : "";
  // Keeps a null name apart from an empty one, so getDevice can return null again.
  m_has_device = device != nullptr;
  return 0;
}

int MemoryHeapBase::getHeapID() const { return m_fd; }
void* MemoryHeapBase::getBase() const { return m_base; }
size_t MemoryHeapBase::getSize() const { return m_size; }
uint32_t MemoryHeapBase::getFlags() const { return m_flags; }
uint32_t MemoryHeapBase::getOffset() const { return 0; }
const char* MemoryHeapBase::getDevice() const { return m_has_device ? m_device.c_str() : nullptr; }

}  // namespace android
