// The platform log stand-in: every line is kept for tests; standard error sees it only on request.
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/bounded_log.h"

namespace harlow::log {
namespace {

// Copy to standard error: -1 until first asked (then taken from HARLOW_LOG), else 0 or 1.
std::atomic<int> g_to_stderr{-1};

std::mutex g_lock;
bounded_log<entry, kCaptureLimit> g_capture;  // guarded by g_lock

// Letters the platform's log uses for each priority.
constexpr char k_prio_letter[] = {'?', 'D', 'V', 'D', 'I', 'W', 'E', 'F', 'S'};

bool stderr_on() {
  int v = g_to_stderr.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* env = std::getenv("HARLOW_LOG");
    v = (env != nullptr && std::strcmp(env, "1") == 0) ? 1 : 0;
    int expected = -1;
    // log_to_stderr may have decided meanwhile; its choice wins.
    if (!g_to_stderr.compare_exchange_strong(expected, v)) v = expected;
  }
  return v == 1;
}

}  // namespace

void log_to_stderr(bool on) { g_to_stderr.store(on ? 1 : 0); }

std::vector<entry> captured() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_capture.copy();
}

void clear_capture() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_capture.clear();
}

bool captured_contains(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (const entry& e : g_capture.kept()) {
    if (e.text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace harlow::log

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  using namespace harlow::log;
  std::string text;
  if (fmt != nullptr) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
      text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
      text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(&text[0], text.size(), fmt, again);
      text.resize(static_cast<size_t>(n));
    }
    va_end(again);
  }
  entry e{prio, tag ? std::string(tag) : std::string(), std::move(text)};
  if (stderr_on()) {
    size_t letter = (prio >= 0 && static_cast<size_t>(prio) < sizeof(k_prio_letter))
                        ? static_cast<size_t>(prio)
                        : 0;
    std::fprintf(stderr, "%c/%s: %s\n", k_prio_letter[letter], e.tag.c_str(), e.text.c_str());
  }
  int written = static_cast<int>(e.text.size());
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_capture.push(std::move(e));
  }
  return written;
}
