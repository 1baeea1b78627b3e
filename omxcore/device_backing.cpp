#include "omxcore/device_backing.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "emulator/install.h"
#include "platform/log.h"

namespace harlow::omxcore {
namespace {

constexpr const char k_device[] = "/dev/kel_zorc_dec";

bool want_emulator() {
  const char* setting = std::getenv("HARLOW_EMULATOR");
  if (setting != nullptr && std::strcmp(setting, "1") == 0) return true;
  if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
  return ::access(k_device, F_OK) != 0;
}

}  // namespace

void choose_device_backing() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!want_emulator()) return;
    harlow::emu::install();
    __android_log_print(ANDROID_LOG_INFO, "OMX-CORE",
                        "decoder driver and pmem served by the emulator");
  });
}

}  // namespace harlow::omxcore
