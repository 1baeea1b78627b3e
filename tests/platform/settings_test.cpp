#include "platform/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsTest, DefaultsAndOverrides) {
  EXPECT_EQ(harlow::settings::hw_platform_path(), HARLOW_HW_PLATFORM_FILE);
  EXPECT_EQ(harlow::settings::marker_dir(), HARLOW_MARKER_DIR);
  harlow::settings::set_hw_platform_path("/tmp/hw");
  harlow::settings::set_marker_dir("/tmp/marker");
  EXPECT_EQ(harlow::settings::hw_platform_path(), "/tmp/hw");
  EXPECT_EQ(harlow::settings::marker_dir(), "/tmp/marker");
  harlow::settings::set_hw_platform_path("");
  harlow::settings::set_marker_dir("");
  EXPECT_EQ(harlow::settings::hw_platform_path(), HARLOW_HW_PLATFORM_FILE);
  EXPECT_EQ(harlow::settings::marker_dir(), HARLOW_MARKER_DIR);
}

}  // namespace
