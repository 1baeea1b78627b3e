// Counting this process's open descriptors, to show that a call opened or closed nothing.
#ifndef HARLOW_TESTS_PLATFORM_FD_COUNT_H
#define HARLOW_TESTS_PLATFORM_FD_COUNT_H

#include <dirent.h>

namespace harlow::test {

// Entries of /proc/self/fd, less the one the listing itself holds.
inline int open_fd_count() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n - 3;  // ".", ".." and the listing's own descriptor
}

}  // namespace harlow::test

#endif  // HARLOW_TESTS_PLATFORM_FD_COUNT_H
