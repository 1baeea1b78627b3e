// The binder shared-memory heap, as far as the component and its clients use it: a reference-
// counted heap over a descriptor and a mapping, reached through strong pointers.
#ifndef HARLOW_PLATFORM_MEMORY_HEAP_H
#define HARLOW_PLATFORM_MEMORY_HEAP_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace android {

// Intrusive strong count. An object starts with count 0; the first sp takes it to 1 and the last
// release deletes it.
class RefBase {
 public:
  void incStrong() const;
  void decStrong() const;
  // Current count, for tests and diagnostics.
  int32_t getStrongCount() const;

 protected:
  RefBase() = default;
  virtual ~RefBase();

 private:
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;
  mutable std::atomic<int32_t> m_strong{0};  // strong references; changed from any thread
};

// Strong pointer to a RefBase-derived T.
template <typename T>
class sp {
 public:
  sp() = default;
  sp(T* other) : m_ptr(other) {  // NOLINT(google-explicit-constructor): as the platform's sp
    if (m_ptr) m_ptr->incStrong();
  }
  sp(const sp& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->incStrong();
  }
  template <typename U>
  sp(const sp<U>& other) : m_ptr(other.get()) {  // NOLINT(google-explicit-constructor)
    if (m_ptr) m_ptr->incStrong();
  }
  sp(sp&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
  ~sp() {
    if (m_ptr) m_ptr->decStrong();
  }
  sp& operator=(const sp& other) {
    T* p = other.m_ptr;
    if (p) p->incStrong();
    if (m_ptr) m_ptr->decStrong();
    m_ptr = p;
    return *this;
  }
  sp& operator=(sp&& other) noexcept {
    if (this != &other) {
      if (m_ptr) m_ptr->decStrong();
      m_ptr = other.m_ptr;
      other.m_ptr = nullptr;
    }
    return *this;
  }
  sp& operator=(T* other) {
    if (other) other->incStrong();
    if (m_ptr) m_ptr->decStrong();
    m_ptr = other;
    return *this;
  }
  void clear() {
    if (m_ptr) m_ptr->decStrong();
    m_ptr = nullptr;
  }
  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  bool operator==(const T* other) const { return m_ptr == other; }
  bool operator!=(const T* other) const { return m_ptr != other; }

 private:
  T* m_ptr = nullptr;
};

// What a client of a heap may ask of it.
class IMemoryHeap : public virtual RefBase {
 public:
  virtual int getHeapID() const = 0;    // the heap's descriptor, -1 before init
  virtual void* getBase() const = 0;    // start of the mapping
  virtual size_t getSize() const = 0;   // bytes of the mapping
  virtual uint32_t getFlags() const = 0;
  virtual uint32_t getOffset() const = 0;  // always 0 here
};

// A heap over a descriptor and a mapping that somebody else made. The destructor closes the
// descriptor given to init; it does not unmap (the mapping belongs to whoever made it).
class MemoryHeapBase : public virtual IMemoryHeap {
 public:
  MemoryHeapBase();
  ~MemoryHeapBase() override;

  // Takes over `fd` (closed by the destructor) and describes `base` and `size`. Returns 0, or
  // -EINVAL when the heap already holds a descriptor or `fd` is negative (`fd` is then left
  // alone). The device name is copied.
  int init(int fd, void* base, size_t size, int flags = 0, const char* device = nullptr);

  int getHeapID() const override;
  void* getBase() const override;
  size_t getSize() const override;
  uint32_t getFlags() const override;
  uint32_t getOffset() const override;
  // The device name given to init, or null.
  const char* getDevice() const;

 private:
  int m_fd = -1;             // descriptor owned since init, -1 before
  void* m_base = nullptr;    // start of the mapping (not owned)
  size_t m_size = 0;         // bytes of the mapping
  uint32_t m_flags = 0;      // flags given to init
  std::string m_device;      // copy of the device name given to init
  bool m_has_device = false; // whether init was given a device name
};

}  // namespace android

#endif  // HARLOW_PLATFORM_MEMORY_HEAP_H
