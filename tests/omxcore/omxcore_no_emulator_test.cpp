// The core with the emulator forbidden, on a machine without the decoder device.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/platform/fd_count.h"

namespace {

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
  return OMX_ErrorNone;
}
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
OMX_CALLBACKTYPE g_callbacks = {on_event, on_buffer, on_buffer};

TEST(OmxCoreNoEmulatorTest, WithoutDeviceOrEmulatorGetHandleFailsCleanly) {
  if (::access("/dev/kel_zorc_dec", F_OK) == 0) GTEST_SKIP() << "this machine has the device";
  ::unsetenv("HARLOW_COMPONENT_LIB");
  ::setenv("HARLOW_EMULATOR", "0", 1);
  ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  int before = harlow::test::open_fd_count();
  for (int i = 0; i < 3; ++i) {
    OMX_HANDLETYPE h = nullptr;
    // The component cannot open its driver and says so.
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.avc"), nullptr,
                            &g_callbacks),
              OMX_ErrorInsufficientResources);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(harlow::test::open_fd_count(), before);
  // Nothing was left behind, so the core can be shut down.
  EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
}

}  // namespace
