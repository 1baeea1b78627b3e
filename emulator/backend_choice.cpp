// Which decode backend instances get when a test or tool chose none.
#include <cstdlib>
#include <cstring>

#include "emulator/emulator.h"
#ifdef HARLOW_WITH_LIBAV
#include "emulator/libav_backend.h"
#endif

namespace harlow::emu {

backend_factory backend_from_environment() {
  const char* setting = std::getenv("HARLOW_EMULATOR_BACKEND");
  if (setting != nullptr && std::strcmp(setting, "synthetic") == 0) return nullptr;
#ifdef HARLOW_WITH_LIBAV
  return [](uint32_t codec) { return make_libav_backend(codec); };
#else
  return nullptr;
#endif
}

}  // namespace harlow::emu
