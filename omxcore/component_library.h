// The component library as this core loads it: one dlopen reference per live handle.
#ifndef HARLOW_OMXCORE_COMPONENT_LIBRARY_H
#define HARLOW_OMXCORE_COMPONENT_LIBRARY_H

#include <string>

#include "harlow_factory.h"

namespace harlow::omxcore {

// Path of the component library: the file HARLOW_COMPONENT_LIB names, else "libHarlow.so" in
// the folder this core library was loaded from.
std::string component_library_path();

// One reference to the loaded component library. Dropping it releases the reference; the
// objects the factory made must be destroyed before that.
class component_library {
 public:
  component_library() = default;
  ~component_library();
  component_library(component_library&& other) noexcept;
  component_library& operator=(component_library&& other) noexcept;
  component_library(const component_library&) = delete;
  component_library& operator=(const component_library&) = delete;

  // Loads `path` and resolves the factory. Returns false (and logs why) when the file cannot be
  // loaded or lacks the factory; nothing stays loaded then.
  bool open(const std::string& path);
  // The library's factory; null unless open succeeded.
  harlow_factory_fn factory() const { return m_factory; }

 private:
  void release();

  void* m_handle = nullptr;            // dlopen handle, null when nothing is held
  harlow_factory_fn m_factory = nullptr;  // resolved entry point of m_handle
};

}  // namespace harlow::omxcore

#endif  // HARLOW_OMXCORE_COMPONENT_LIBRARY_H
