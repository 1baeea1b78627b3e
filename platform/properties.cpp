// System properties stand-in: per-process values from a setter, then the environment.
#include "platform/properties.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace harlow::props {
namespace {

std::mutex g_lock;
std::map<std::string, std::string> g_values;  // guarded by g_lock

// Environment name for a key: HARLOW_PROP_ and the key with every '.' as '_'.
std::string env_name(const char* key) {
  std::string name = "HARLOW_PROP_";
  for (const char* p = key; *p != '\0'; ++p) name.push_back(*p == '.' ? '_' : *p);
  return name;
}

}  // namespace

void set(const char* key, const char* value) {
  if (key == nullptr) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (value == nullptr) {
    g_values.erase(key);
  } else {
    g_values[key] = value;
  }
}

void clear_all() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_values.clear();
}

// The value for `key`, if it has one.
static bool lookup(const char* key, std::string* out) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_values.find(key);
    if (it != g_values.end()) {
      *out = it->second;
      return true;
    }
  }
  const char* env = std::getenv(env_name(key).c_str());
  if (env == nullptr) return false;
  *out = env;
  return true;
}

}  // namespace harlow::props

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return -1;
  std::string found;
  const char* src = default_value ? default_value : "";
  if (key != nullptr && harlow::props::lookup(key, &found)) src = found.c_str();
  size_t n = std::strlen(src);
  if (n > PROPERTY_VALUE_MAX - 1) n = PROPERTY_VALUE_MAX - 1;
  std::memcpy(value, src, n);
  value[n] = '\0';
  return static_cast<int>(n);
}
