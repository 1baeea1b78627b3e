// Where the component finds the hardware-platform file and the reference platform's marker
// folder. The defaults are build settings; tests may override both.
#ifndef HARLOW_PLATFORM_SETTINGS_H
#define HARLOW_PLATFORM_SETTINGS_H

#include <string>

namespace harlow::settings {

// "/sys/devices/system/soc/soc0/hw_platform" unless overridden.
std::string hw_platform_path();
// The folder holding "disableoverlay.txt"; the build's HARLOW_MARKER_DIR unless overridden.
std::string marker_dir();

// An empty string restores the default.
void set_hw_platform_path(const std::string& path);
void set_marker_dir(const std::string& dir);

}  // namespace harlow::settings

#endif  // HARLOW_PLATFORM_SETTINGS_H
