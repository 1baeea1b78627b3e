// Platform paths: build defaults with test overrides.
#include "platform/settings.h"

#include <mutex>

namespace harlow::settings {
namespace {

std::mutex g_lock;
std::string g_hw_platform;  // override; empty means the build default (guarded by g_lock)
std::string g_marker_dir;   // override; empty means the build default (guarded by g_lock)

}  // namespace

std::string hw_platform_path() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_hw_platform.empty() ? std::string(HARLOW_HW_PLATFORM_FILE_DEFAULT) : g_hw_platform;
}

std::string marker_dir() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_marker_dir.empty() ? std::string(HARLOW_MARKER_DIR_DEFAULT) : g_marker_dir;
}

void set_hw_platform_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_hw_platform = path;
}

void set_marker_dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_marker_dir = dir;
}

}  // namespace harlow::settings
