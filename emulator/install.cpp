// The emulator behind the system-call seam: opens of the two device nodes make emulated
// descriptors (an eventfd per decoder instance, a memfd per pmem file), and every call on them
// is served here; all other paths and descriptors go to libc.
#include "emulator/install.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "driver/pmem.h"
#include "driver/vdec_driver.h"
#include "emulator/decoder_state.h"
#include "emulator/registry.h"
#include "platform/syscalls.h"

namespace harlow::emu {

namespace {

// Routes the process's open, close, dup, ioctl and mmap calls either to emulated devices or to
// libc. Opening a device path creates a real kernel descriptor and registers its number with a
// shared decoder or pmem object. The later calls look that number up and fall through to libc when
// nothing is registered under it. The flag here is only what installed() reports; the routing
// itself depends on the table handed to sys::install().
std::atomic<bool> g_installed{false};  // the table is in the seam

int make_memfd() {
#ifdef SYS_memfd_create
  // A failed call, for example on a kernel that lacks it, falls through to the temporary file
  // below.
  int mfd = static_cast<int>(::syscall(SYS_memfd_create, "pmem_tarv", 1u /* MFD_CLOEXEC */));
  if (mfd >= 0) return mfd;
#endif
  // Without memfd: an unlinked temporary file serves the same way.
  char path[] = "/tmp/harlow-pmem-XXXXXX";
  int fd = ::mkstemp(path);
  // Once unlinked, the file is reachable only through its descriptors and mappings, and its
  // storage goes away with the last of them.
  if (fd >= 0) ::unlink(path);
  return fd;
}

int emu_open(const char* path, int flags, mode_t mode) {
  if (path && std::strcmp(path, VDEC_DEVICE_PATH) == 0) {
    // A real descriptor keeps the number reserved in the kernel, so no other open can receive it
    // while the decoder is registered under it.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -1;
    uint64_t id = detail::next_instance_id();
    auto d = std::make_shared<decoder>(std::make_unique<decoder::state>(id, defaults()));
    d->internals().add_fd(fd);
    d->internals().start_worker();
    // Registered only after the descriptor is added and the worker started, so a lookup by number
    // finds a decoder that is already running.
    detail::add_decoder_fd(fd, d);
    detail::set_latest(d);
    return fd;
  }
  if (path && std::strcmp(path, PMEM_DEVICE_PATH) == 0) {
    int fd = make_memfd();
    if (fd < 0) return -1;
    // The file starts empty: until the allocation request sizes it, emu_mmap() refuses to map it.
    detail::add_pmem_fd(fd, std::make_shared<pmem_file>());
    return fd;
  }
  return sys::libc().open(path, flags, mode);
}

int emu_close(int fd) {
  // Unregistering must come before the libc close. Once the kernel frees the number, another
  // thread's open may get it and register it, and a late removal would drop that new entry.
  auto d = detail::remove_fd(fd);
  if (d) d->internals().close_fd(fd);
  return sys::libc().close(fd);
}

int emu_dup(int fd) {
  auto d = detail::decoder_at(fd);
  auto p = d ? nullptr : detail::pmem_at(fd);
  int n = sys::libc().dup(fd);
  if (n < 0) return n;
  if (d) {
    // The new number shares the existing object instead of getting its own, so a pmem allocation
    // made through one descriptor is seen through its duplicates.
    d->internals().add_fd(n);
    detail::add_decoder_fd(n, d);
  } else if (p) {
    detail::add_pmem_fd(n, p);
  }
  return n;
}

int pmem_ioctl(int fd, const std::shared_ptr<pmem_file>& p, unsigned long code, void* arg) {
  request_record rec;
  rec.fd = fd;
  rec.code = code;
  rec.thread = std::this_thread::get_id();
  // Every return goes through here, so rejected and faulted requests are logged with their result
  // too.
  auto finish = [&](int r) {
    rec.result = r;
    detail::log_request(rec);
    return r;
  };
  if (code != PMEM_IOCTL_ALIGNED_ALLOCATION) {
    detail::add_violation(fd, code, "pmem: request code the allocator does not know");
    return finish(-ENOTTY);
  }
  if (!arg) {
    detail::add_violation(fd, code, "pmem: no pmem_aligned_allocation");
    return finish(-EFAULT);
  }
  // The whole 8-byte record, whatever the code's size field says.
  std::memcpy(&rec.pmem, arg, sizeof rec.pmem);
  int fault = 0;
  bool perform = false;
  // An injected fault either replaces the allocation or, with perform set, lets it happen and
  // still reports the fault, so the client sees an error although the memory exists.
  bool faulted = detail::fault_fires(code, fd, &fault, &perform);
  if (faulted && !perform) return finish(fault);
  int r = p->allocate(fd, rec.pmem.size, rec.pmem.alignment);
  return finish(faulted ? fault : r);
}

int emu_ioctl(int fd, unsigned long code, void* arg) {
  // Live descriptors are looked up first, so a number that was closed and then reused reaches its
  // current owner and not the closed-decoder branch below.
  if (auto d = detail::decoder_at(fd)) return d->internals().ioctl(fd, code, arg);
  if (auto p = detail::pmem_at(fd)) return pmem_ioctl(fd, p, code, arg);
  // The mask keeps the second-lowest byte of the code: 0x7605 gives 0x7600 and matches. Other
  // requests on such a number go to libc.
  if ((code & 0xFF00u) == 0x7600u && detail::closed_decoder_fd(fd)) {
    request_record rec;
    rec.fd = fd;
    rec.code = code;
    rec.thread = std::this_thread::get_id();
    rec.result = -EBADF;
    detail::log_request(rec);
    detail::add_violation(fd, code, "decoder request on a closed descriptor");
    return -EBADF;
  }
  return sys::libc().ioctl(fd, code, arg);
}

void* emu_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (detail::decoder_at(fd)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (auto p = detail::pmem_at(fd)) {
    if (!p->mappable(length, offset)) {
      errno = EINVAL;
      return MAP_FAILED;
    }
  }
  return sys::libc().mmap(addr, length, prot, flags, fd, offset);
}

// The entries are positional and must follow the member order of sys::ops.
const sys::ops k_table = {
    emu_open, emu_close, emu_dup, emu_ioctl, emu_mmap,
    nullptr,  nullptr,   nullptr, nullptr,   nullptr,
};

}  // namespace

void install() {
  sys::install(&k_table);
  g_installed.store(true);
}

void uninstall() {
  sys::install(nullptr);
  g_installed.store(false);
}

bool installed() { return g_installed.load(); }

}  // namespace harlow::emu
