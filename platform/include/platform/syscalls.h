// The system-call seam. Everything the component does to a device, a descriptor or a file goes
// through these calls. In the product they go straight to libc; a test or the IL core may install
// another table (the driver and pmem emulator) and may make chosen calls fail.
//
// Results follow libc's conventions (-1 and errno, MAP_FAILED) with one exception: ioctl returns
// what the kernel returns, a negative errno on failure (so -512, the restart code, can be seen).
#ifndef HARLOW_PLATFORM_SYSCALLS_H
#define HARLOW_PLATFORM_SYSCALLS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace harlow::sys {

// One implementation of every call. Any pointer left null falls through to libc.
struct ops {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* arg);  // result >= 0, or -errno
  void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* addr, size_t length);
  int (*pipe)(int fds[2]);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fstat)(int fd, struct stat* st);
};

// Installs a table for the whole process (null restores libc). The table must outlive its use.
void install(const ops* table);
// The table in use (never null; libc's when nothing was installed).
const ops& current();
// The libc table.
const ops& libc();

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
int dup(int fd);
int ioctl(int fd, unsigned long request, void* arg);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int munmap(void* addr, size_t length);
int pipe(int fds[2]);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
int fstat(int fd, struct stat* st);

// Fault injection, for tests. Faults are checked before the installed table is called; a fault
// that fires does not reach the table. All functions are thread-safe.
enum class call { open, close, dup, ioctl, mmap, munmap, pipe, read, write, fstat };

struct fault {
  call which = call::open;
  // Only calls that match fire: open by path (empty matches every path), ioctl by request code
  // (0 matches every code). Other calls match always.
  const char* path = nullptr;
  unsigned long request = 0;
  int skip = 0;     // matching calls let through before the fault fires
  int count = 1;    // times it fires; then it is gone
  int error = 5;    // errno to report (EIO); ioctl returns -error
  // open and pipe only: instead of failing, hand out descriptor 0 without opening anything
  // (pipe reports 0 for both ends, so nothing needs closing).
  bool zero_fd = false;
};

void inject(const fault& f);
void clear_faults();
// How many injected faults have fired since the last clear_faults.
int faults_fired();

}  // namespace harlow::sys

#endif  // HARLOW_PLATFORM_SYSCALLS_H
