// A descriptor with one owner: closed through the system-call seam when it is reset or destroyed,
// so the installed table (the emulator in tests) sees every close.
#ifndef HARLOW_PLATFORM_UNIQUE_FD_H
#define HARLOW_PLATFORM_UNIQUE_FD_H

#include "platform/syscalls.h"

namespace harlow::sys {

class unique_fd {
 public:
  // Holds nothing (-1).
  unique_fd() = default;
  // Takes `fd` (any negative value holds nothing).
  explicit unique_fd(int fd) : m_fd(fd < 0 ? -1 : fd) {}
  // Closes the descriptor it still holds.
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& other) noexcept : m_fd(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  // The descriptor, -1 when none is held; requests take it through get(). There is no
  // conversion to int: with one, `a.reset(b)` would compile and give the descriptor two owners.
  // Only reset() and the destructor close it (sys::close refuses the object itself, below).
  int get() const { return m_fd; }
  // Whether a descriptor is held.
  bool valid() const { return m_fd >= 0; }

  // Closes the held descriptor, if any (its close result is not looked at: the descriptor is
  // gone either way), and holds `fd` instead.
  void reset(int fd = -1) {
    const int old = m_fd;
    m_fd = fd < 0 ? -1 : fd;
    if (old >= 0) (void)sys::close(old);
  }
  // Gives the descriptor up without closing it; the caller owns it from here on.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

// An owned descriptor closes through reset(), never by hand: a hand close would close it twice.
int close(const unique_fd& fd) = delete;

}  // namespace harlow::sys

#endif  // HARLOW_PLATFORM_UNIQUE_FD_H
