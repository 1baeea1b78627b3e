// VC-1 and WMV through the IL core with the emulator's synthetic backend in decoding order, as
// the VC-1 hardware gives pictures: the component's timestamp reordering must hand them out in
// display order with rising timestamps.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/vdec_driver.h"
#include "emulator/backend.h"
#include "emulator/emulator.h"
#include "tools/decode/omx_decoder.h"

namespace {

using namespace harlow;
using namespace harlow::tools;

// Chosen before the emulator makes its first instance in this process.
const bool g_synthetic = ::setenv("HARLOW_EMULATOR_BACKEND", "synthetic", 1) == 0;

constexpr int64_t kFirst = 1000, kInterval = 40000;

struct got_picture {
  std::vector<uint8_t> data;
  int64_t timestamp;
};

// Frames in decoding order with their types; the display order of I0 P1 B2 B3 P4 B5 P6 is
// I0 B2 B3 P1 B5 P4 P6.
const uint32_t kTypes[] = {PICTURE_TYPE_I, PICTURE_TYPE_P, PICTURE_TYPE_B, PICTURE_TYPE_B,
                           PICTURE_TYPE_P, PICTURE_TYPE_B, PICTURE_TYPE_P};
const size_t kDisplayOrder[] = {0, 2, 3, 1, 5, 4, 6};

class Vc1ReorderTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_synthetic);
    emu::config c = emu::defaults();
    ASSERT_FALSE(c.backend) << "the synthetic backend must be in use";
    c.picture_types.assign(std::begin(kTypes), std::end(kTypes));
    emu::set_defaults(c);
    ASSERT_EQ(core_.status(), OMX_ErrorNone);
  }
  il_core core_;
};

TEST_P(Vc1ReorderTest, DecodingOrderComesOutInDisplayOrder) {
  std::vector<got_picture> got;
  int eos = 0;
  omx_decoder d([&](const decoded_picture& p) {
    if (p.flags & OMX_BUFFERFLAG_EOS) ++eos;
    if (p.length > 0) got.push_back({std::vector<uint8_t>(p.data, p.data + p.length), p.timestamp});
  });
  ASSERT_TRUE(d.open(GetParam())) << d.error();
  ASSERT_TRUE(d.start()) << d.error();
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    frames.push_back(std::vector<uint8_t>(48 + i, static_cast<uint8_t>(0x30 + i)));
    ASSERT_TRUE(d.send(frames[i].data(), frames[i].size(), kFirst + kInterval * int64_t(i),
                       OMX_BUFFERFLAG_ENDOFFRAME))
        << d.error();
  }
  ASSERT_TRUE(d.finish()) << d.error();
  EXPECT_EQ(d.reconfigurations(), 0) << "the synthetic stream keeps the configured size";

  emu::picture_geometry g = emu::geometry_for(d.format().width, d.format().height, 1);
  ASSERT_EQ(got.size(), std::size(kTypes));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const auto& f = frames[kDisplayOrder[i]];
    EXPECT_TRUE(got[i].data == emu::synthetic_picture(f.data(), f.size(), g))
        << "expected the picture of frame " << kDisplayOrder[i];
    EXPECT_EQ(got[i].timestamp, kFirst + kInterval * int64_t(i));
  }
  EXPECT_EQ(eos, 1);
  EXPECT_EQ(d.eos_events(), 1);
  ASSERT_TRUE(d.stop()) << d.error();
  ASSERT_TRUE(d.close()) << d.error();
}

INSTANTIATE_TEST_SUITE_P(Names, Vc1ReorderTest,
                         ::testing::Values("OMX.vexa.video.decoder.vc1", "OMX.vexa.video.decoder.wmv"));

}  // namespace
