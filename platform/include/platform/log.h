// The platform log. __android_log_print is silent by default; setting HARLOW_LOG=1 in the
// environment (or log_to_stderr(true)) copies every line to standard error. The newest lines are
// also kept in a capture that tests can read and clear.
#ifndef HARLOW_PLATFORM_LOG_H
#define HARLOW_PLATFORM_LOG_H

#include <cstddef>
#include <string>
#include <vector>

enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
};

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

namespace harlow::log {

struct entry {
  int prio;
  std::string tag;   // empty when the caller gave none
  std::string text;  // the formatted message
};

// Lines the capture keeps: older ones are dropped, so a long run does not grow without end.
inline constexpr size_t kCaptureLimit = 16384;

void log_to_stderr(bool on);
// Copy of the last kCaptureLimit lines logged since the last clear, oldest first.
std::vector<entry> captured();
void clear_capture();
// Whether some kept line contains `text`.
bool captured_contains(const std::string& text);

}  // namespace harlow::log

#endif  // HARLOW_PLATFORM_LOG_H
