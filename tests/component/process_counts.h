// What this process holds: open descriptors, threads and mappings, to show that teardown gives
// everything back. Counts settle asynchronously (an emulator worker ends after its instance), so
// tests wait for them with a deadline.
#ifndef HARLOW_TESTS_COMPONENT_PROCESS_COUNTS_H
#define HARLOW_TESTS_COMPONENT_PROCESS_COUNTS_H

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace harlow::test {

inline int dir_entries(const char* path) {
  DIR* d = opendir(path);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Open descriptors, less the one the listing itself holds.
inline int fd_count() { return dir_entries("/proc/self/fd") - 1; }
inline int thread_count() { return dir_entries("/proc/self/task"); }
// Mappings of pmem (the emulator backs it with memfds named after the device): the only
// memory the component maps itself.
inline int pmem_mapping_count() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  std::string line;
  while (std::getline(maps, line)) n += line.find("pmem_tarv") != std::string::npos ? 1 : 0;
  return n;
}

// Polls `done` until it holds or `seconds` pass; returns its last answer.
inline bool eventually(const std::function<bool()>& done, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_PROCESS_COUNTS_H
