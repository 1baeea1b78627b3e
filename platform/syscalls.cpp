// The system-call seam: one atomically swapped table of implementations, libc's by default, and a
// fault list that tests consult before any call reaches the table.
#include "platform/syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace harlow::sys {
namespace {

int libc_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int libc_close(int fd) { return ::close(fd); }
int libc_dup(int fd) { return ::dup(fd); }
// The kernel's form: a negative errno instead of -1.
int libc_ioctl(int fd, unsigned long request, void* arg) {
  int r = ::ioctl(fd, request, arg);
  return r < 0 ? -errno : r;
}
void* libc_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, length, prot, flags, fd, offset);
}
int libc_munmap(void* addr, size_t length) { return ::munmap(addr, length); }
int libc_pipe(int fds[2]) { return ::pipe(fds); }
ssize_t libc_read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t libc_write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int libc_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

const ops k_libc = {libc_open, libc_close, libc_dup,  libc_ioctl, libc_mmap,
                    libc_munmap, libc_pipe, libc_read, libc_write, libc_fstat};

// The table in use; swapped whole so a call never sees half of two tables.
std::atomic<const ops*> g_table{&k_libc};

// An injected fault with its own copy of the path, and what is left of its skip and count.
struct armed_fault {
  fault f;
  std::string path;
};

// The fault list and its counters. g_armed lets every call skip the lock while no fault is set.
std::mutex g_fault_lock;
std::vector<armed_fault> g_faults;   // guarded by g_fault_lock
int g_fired = 0;                     // guarded by g_fault_lock
std::atomic<bool> g_armed{false};    // whether g_faults may be non-empty

// What a fired fault asks of the call.
struct verdict {
  bool fire = false;
  bool zero_fd = false;
  int error = 0;
};

// Consumes one use of the first fault that matches this call.
verdict check(call which, const char* path, unsigned long request) {
  verdict v;
  if (!g_armed.load(std::memory_order_acquire)) return v;
  std::lock_guard<std::mutex> lock(g_fault_lock);
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    const fault& f = it->f;
    if (f.which != which) continue;
    if (which == call::open && !it->path.empty() && (path == nullptr || it->path != path)) continue;
    if (which == call::ioctl && f.request != 0 && f.request != request) continue;
    if (it->f.skip > 0) {
      --it->f.skip;
      return v;
    }
    v.fire = true;
    v.zero_fd = f.zero_fd && (which == call::open || which == call::pipe);
    v.error = f.error;
    ++g_fired;
    if (--it->f.count <= 0) g_faults.erase(it);
    if (g_faults.empty()) g_armed.store(false, std::memory_order_release);
    return v;
  }
  return v;
}

// Entry `member` of the installed table, or libc's when the table leaves it null.
template <typename Fn>
Fn pick(Fn ops::*member) {
  const ops* t = g_table.load(std::memory_order_acquire);
  Fn fn = t->*member;
  return fn ? fn : k_libc.*member;
}

// A call that only fails or passes on: an injected fault makes it return `failed` with errno
// set, otherwise the table's entry runs.
template <typename R, typename Fn, typename... A>
R run(call which, R failed, Fn ops::*member, A... args) {
  verdict v = check(which, nullptr, 0);
  if (v.fire) {
    errno = v.error;
    return failed;
  }
  return pick(member)(args...);
}

}  // namespace

void install(const ops* table) {
  g_table.store(table ? table : &k_libc, std::memory_order_release);
}
const ops& current() { return *g_table.load(std::memory_order_acquire); }
const ops& libc() { return k_libc; }

int open(const char* path, int flags, mode_t mode) {
  verdict v = check(call::open, path, 0);
  if (v.fire) {
    if (v.zero_fd) return 0;
    errno = v.error;
    return -1;
  }
  return pick(&ops::open)(path, flags, mode);
}

int close(int fd) { return run(call::close, -1, &ops::close, fd); }
int dup(int fd) { return run(call::dup, -1, &ops::dup, fd); }

int ioctl(int fd, unsigned long request, void* arg) {
  verdict v = check(call::ioctl, nullptr, request);
  if (v.fire) return -v.error;
  return pick(&ops::ioctl)(fd, request, arg);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return run(call::mmap, MAP_FAILED, &ops::mmap, addr, length, prot, flags, fd, offset);
}
int munmap(void* addr, size_t length) { return run(call::munmap, -1, &ops::munmap, addr, length); }

int pipe(int fds[2]) {
  verdict v = check(call::pipe, nullptr, 0);
  if (v.fire && !v.zero_fd) {
    errno = v.error;
    return -1;
  }
  if (v.fire) {
    // Nothing is opened: both ends read as descriptor 0, so the caller has nothing to close.
    fds[0] = 0;
    fds[1] = 0;
    return 0;
  }
  return pick(&ops::pipe)(fds);
}

ssize_t read(int fd, void* buf, size_t count) {
  return run(call::read, ssize_t{-1}, &ops::read, fd, buf, count);
}
ssize_t write(int fd, const void* buf, size_t count) {
  return run(call::write, ssize_t{-1}, &ops::write, fd, buf, count);
}
int fstat(int fd, struct stat* st) { return run(call::fstat, -1, &ops::fstat, fd, st); }

void inject(const fault& f) {
  if (f.count <= 0) return;
  armed_fault a{f, f.path ? std::string(f.path) : std::string()};
  a.f.path = nullptr;  // the copy in `path` is the one matched
  if (a.f.skip < 0) a.f.skip = 0;
  std::lock_guard<std::mutex> lock(g_fault_lock);
  g_faults.push_back(std::move(a));
  g_armed.store(true, std::memory_order_release);
}

void clear_faults() {
  std::lock_guard<std::mutex> lock(g_fault_lock);
  g_faults.clear();
  g_fired = 0;
  g_armed.store(false, std::memory_order_release);
}

int faults_fired() {
  std::lock_guard<std::mutex> lock(g_fault_lock);
  return g_fired;
}

}  // namespace harlow::sys
