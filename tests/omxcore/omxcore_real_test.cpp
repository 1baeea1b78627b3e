// The core over the real component library, with the decoder driver and pmem from the emulator.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tests/platform/fd_count.h"
#include "vexa_extensions.h"

namespace {

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
  return OMX_ErrorNone;
}
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
OMX_CALLBACKTYPE g_callbacks = {on_event, on_buffer, on_buffer};

// The library next to the core. Without the device node the core must pick the emulator by
// itself; on a machine that has one the emulator is forced.
void use_default_setup() {
  ::unsetenv("HARLOW_COMPONENT_LIB");
  if (::access("/dev/kel_zorc_dec", F_OK) == 0) {
    ::setenv("HARLOW_EMULATOR", "1", 1);
  } else {
    ::unsetenv("HARLOW_EMULATOR");
  }
}

// One full life of a handle; false when any step fails.
bool create_check_free(const char* name) {
  OMX_HANDLETYPE h = nullptr;
  if (OMX_GetHandle(&h, const_cast<OMX_STRING>(name), nullptr, &g_callbacks) != OMX_ErrorNone)
    return false;
  auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
  OMX_STATETYPE state = OMX_StateInvalid;
  bool ok = c->GetState(c, &state) == OMX_ErrorNone && state == OMX_StateLoaded;
  return OMX_FreeHandle(h) == OMX_ErrorNone && ok;
}

class OmxCoreRealTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    use_default_setup();
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  }
  void TearDown() override { EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone); }
};

TEST_P(OmxCoreRealTest, HandleStartsLoadedAndFrees) {
  OMX_HANDLETYPE h = nullptr;
  int app_data = 0;
  ASSERT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>(GetParam()), &app_data, &g_callbacks),
            OMX_ErrorNone);
  ASSERT_NE(h, nullptr);
  auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
  EXPECT_EQ(c->pApplicationPrivate, &app_data);
  OMX_STATETYPE state = OMX_StateInvalid;
  EXPECT_EQ(c->GetState(c, &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateLoaded);
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
}

TEST_P(OmxCoreRealTest, RepeatedLivesLeaveNoDescriptor) {
  ASSERT_TRUE(create_check_free(GetParam()));  // the emulator's own set-up happens once
  int before = harlow::test::open_fd_count();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(create_check_free(GetParam())) << "round " << i;
  EXPECT_EQ(harlow::test::open_fd_count(), before);
}

// The codec configuration index lies above OMX_IndexMax; under UndefinedBehaviorSanitizer no
// step from the core's entry to the component's answer may load it as an enumeration value.
TEST(OmxCoreRealConfigTest, CodecConfigurationIndexThroughTheCore) {
  use_default_setup();
  ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  OMX_HANDLETYPE h = nullptr;
  ASSERT_EQ(OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.avc"), nullptr,
                          &g_callbacks),
            OMX_ErrorNone);
  OMX_U8 avcc[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0xA1,
                   0xA2, 0xA3, 0xA4, 0x01, 0x00, 0x02, 0xB1, 0xB2};
  OMX_VEXA_VIDEO_CODEC_CONFIG whole = {0, sizeof(avcc), avcc};
  OMX_VEXA_VIDEO_CODEC_CONFIG cut = {0, sizeof(avcc) - 1, avcc};
  const OMX_U32 codec = OMX_VexaIndexVideoCodecConfig;
  EXPECT_EQ(OMX_SetConfig(h, vexa_index_arg(codec), &whole), OMX_ErrorNone);
  EXPECT_EQ(OMX_SetConfig(h, vexa_index_arg(codec), &cut), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_SetConfig(h, vexa_index_arg(codec), nullptr), OMX_ErrorBadParameter);
  // Known only to set_config.
  EXPECT_EQ(OMX_GetConfig(h, vexa_index_arg(codec), &whole), OMX_ErrorBadParameter);
  EXPECT_EQ(OMX_GetParameter(h, vexa_index_arg(codec), &whole), OMX_ErrorUnsupportedIndex);
  EXPECT_EQ(OMX_SetParameter(h, vexa_index_arg(codec), &whole), OMX_ErrorUnsupportedIndex);
  // Its neighbour is no index of the component.
  EXPECT_EQ(OMX_SetConfig(h, vexa_index_arg(codec + 1), &whole), OMX_ErrorNotImplemented);
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
  EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
}

TEST(OmxCoreRealSeveralTest, AllSixAliveAtOnce) {
  use_default_setup();
  ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
  char name[OMX_MAX_STRINGNAME_SIZE];
  std::vector<OMX_HANDLETYPE> handles;
  for (OMX_U32 i = 0; OMX_ComponentNameEnum(name, sizeof(name), i) == OMX_ErrorNone; ++i) {
    OMX_HANDLETYPE h = nullptr;
    EXPECT_EQ(OMX_GetHandle(&h, name, nullptr, &g_callbacks), OMX_ErrorNone) << name;
    if (h != nullptr) handles.push_back(h);
  }
  EXPECT_EQ(handles.size(), 6u);
  for (OMX_HANDLETYPE h : handles) {
    auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
    OMX_STATETYPE state = OMX_StateInvalid;
    EXPECT_EQ(c->GetState(c, &state), OMX_ErrorNone);
    EXPECT_EQ(state, OMX_StateLoaded);
  }
  for (OMX_HANDLETYPE h : handles) EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
  EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
}

INSTANTIATE_TEST_SUITE_P(SixNames, OmxCoreRealTest,
                         ::testing::Values("OMX.vexa.video.decoder.mpeg4",
                                           "OMX.vexa.video.decoder.h263",
                                           "OMX.vexa.video.decoder.divx",
                                           "OMX.vexa.video.decoder.avc",
                                           "OMX.vexa.video.decoder.vc1",
                                           "OMX.vexa.video.decoder.wmv"));

}  // namespace
