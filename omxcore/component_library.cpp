#include "omxcore/component_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <utility>

#include "platform/log.h"

namespace harlow::omxcore {
namespace {

constexpr const char k_tag[] = "OMX-CORE";
constexpr const char k_library_name[] = "libHarlow.so";

}  // namespace

std::string component_library_path() {
  const char* chosen = std::getenv("HARLOW_COMPONENT_LIB");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  Dl_info info{};
  // Any address inside this library names the file it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&component_library_path), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) return self.substr(0, slash + 1) + k_library_name;
  }
  return k_library_name;  // the loader's own search path
}

component_library::~component_library() { release(); }

component_library::component_library(component_library&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_factory(std::exchange(other.m_factory, nullptr)) {}

component_library& component_library::operator=(component_library&& other) noexcept {
  if (this != &other) {
    release();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_factory = std::exchange(other.m_factory, nullptr);
  }
  return *this;
}

bool component_library::open(const std::string& path) {
  release();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    __android_log_print(ANDROID_LOG_ERROR, k_tag, "cannot load %s: %s", path.c_str(),
                        why ? why : "unknown error");
    return false;
  }
  void* symbol = dlsym(handle, HARLOW_FACTORY_SYMBOL);
  if (symbol == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, k_tag, "%s has no %s", path.c_str(),
                        HARLOW_FACTORY_SYMBOL);
    dlclose(handle);
    return false;
  }
  m_handle = handle;
  m_factory = reinterpret_cast<harlow_factory_fn>(symbol);
  return true;
}

void component_library::release() {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_factory = nullptr;
}

}  // namespace harlow::omxcore
