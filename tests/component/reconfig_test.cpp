// Output port reconfiguration over the emulator: a settings change of the stream, the events
// the client gets, the shadow it reads, and when the driver learns the new requirements.
#include "tests/component/params_fixture.h"

namespace harlow::test {
namespace {

constexpr unsigned long GET = VDEC_IOCTL_GET_BUFFER_REQ;
constexpr unsigned long SET = VDEC_IOCTL_SET_BUFFER_REQ;
constexpr unsigned long PICRES = VDEC_IOCTL_GET_PICRES;
constexpr unsigned long INTERLACE = VDEC_IOCTL_GET_INTERLACE_FORMAT;

bool same_requirement(const vdec_allocatorproperty& a, const vdec_allocatorproperty& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

class Reconfig : public ParamsFixture {
 protected:
  void SetUp() override {
    ParamsFixture::SetUp();
    harlow::emu::config cfg = harlow::emu::defaults();
    cfg.output.alignment = 4096;
    harlow::emu::set_defaults(cfg);
  }

  // The output requirement the emulator reports now, sized for `room` bytes of extradata.
  vdec_allocatorproperty expected_shadow(uint32_t room) {
    vdec_allocatorproperty r = dec_->requirement(1);
    if (room) r.buffer_size = static_cast<uint32_t>(
                  align_up(align_up(r.buffer_size, 4) + room, r.alignment));
    return r;
  }
};

TEST_F(Reconfig, ProgressiveChangeFillsShadowAndTellsClient) {
  omx_vdec& c = loaded();
  const vdec_allocatorproperty before = peer::op_buf(c);
  harlow::emu::clear_requests();
  dec_->change_settings(640, 480, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(1));

  const std::vector<seen_event> seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, OMX_EventPortSettingsChanged);
  EXPECT_EQ(seen[0].data1, 1u);
  EXPECT_EQ(seen[0].data2, 0u);
  const vdec_allocatorproperty shadow = expected_shadow(0);
  const std::vector<logged_request> expected = {
      {PICRES, 0}, {INTERLACE, VDEC_InterlaceFrameProgressive}, {GET, shadow.buffer_size}};
  EXPECT_EQ(requirement_log(), expected);
  EXPECT_TRUE(peer::in_reconfig(c));
  EXPECT_TRUE(same_requirement(peer::shadow(c), shadow));
  EXPECT_TRUE(same_requirement(peer::op_buf(c), before));

  // The client reads the new output requirements and picture size.
  const OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(1);
  EXPECT_EQ(def.nBufferSize, shadow.buffer_size);
  EXPECT_EQ(def.nBufferCountMin, shadow.min_count);
  EXPECT_EQ(def.nBufferCountActual, shadow.actual_count);
  EXPECT_EQ(def.format.video.nFrameWidth, 640u);
  EXPECT_EQ(def.format.video.nFrameHeight, 480u);
  EXPECT_EQ(peer::extradata_word(c), 0u);

  // The port-1 disable completion installs the shadow and only then is the driver told.
  harlow::emu::clear_requests();
  EXPECT_TRUE(peer::install_output_reconfig(c));
  EXPECT_FALSE(peer::in_reconfig(c));
  EXPECT_TRUE(same_requirement(peer::op_buf(c), shadow));
  const std::vector<logged_request> installed = {{SET, shadow.buffer_size}};
  EXPECT_EQ(requirement_log(), installed);
  EXPECT_TRUE(same_requirement(dec_->accepted(1), shadow));
  EXPECT_EQ(port_definition(1).nBufferSize, shadow.buffer_size);
}

TEST_F(Reconfig, InterlacedChangeAddsVendorEventAndInterlaceRoom) {
  omx_vdec& c = loaded();
  dec_->change_settings(1280, 720, VDEC_InterlaceInterleaveFrameTopFieldFirst);
  ASSERT_TRUE(wait_events(2));
  const std::vector<seen_event> seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, OMX_EventPortSettingsChanged);
  EXPECT_EQ(seen[0].data1, 1u);
  EXPECT_EQ(seen[1].event, static_cast<OMX_EVENTTYPE>(0x7F000000));
  EXPECT_EQ(seen[1].data1, 2u);
  EXPECT_EQ(seen[1].data2, 0u);
  EXPECT_EQ(peer::extradata_word(c), EXTRADATA_INTERLACE);
  EXPECT_EQ(peer::shadow(c).buffer_size, expected_shadow(68).buffer_size);

  // Interlace extradata stays on for a later progressive stream, which gets no vendor event.
  dec_->change_settings(1280, 720, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(3));
  EXPECT_TRUE(eventually([&] { return events().size() == 3; }));
  EXPECT_EQ(events()[2].event, OMX_EventPortSettingsChanged);
  EXPECT_EQ(peer::extradata_word(c), EXTRADATA_INTERLACE);
  EXPECT_EQ(peer::shadow(c).buffer_size, expected_shadow(68).buffer_size);
}

// No disable completion comes for a port that is already disabled and empty: the shadow goes
// in at once, before the client hears of the change.
TEST_F(Reconfig, ChangeWhileOutputDisabledInstallsAtOnce) {
  omx_vdec& c = loaded();
  peer::set_enabled(c, 1, false);
  harlow::emu::clear_requests();
  dec_->change_settings(320, 240, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0].event, OMX_EventPortSettingsChanged);
  const vdec_allocatorproperty shadow = expected_shadow(0);
  const std::vector<logged_request> expected = {{PICRES, 0},
                                                {INTERLACE, VDEC_InterlaceFrameProgressive},
                                                {GET, shadow.buffer_size},
                                                {SET, shadow.buffer_size}};
  EXPECT_EQ(requirement_log(), expected);
  EXPECT_FALSE(peer::in_reconfig(c));
  EXPECT_TRUE(same_requirement(peer::op_buf(c), shadow));
  EXPECT_TRUE(same_requirement(dec_->accepted(1), shadow));
  peer::set_enabled(c, 1, true);
}

TEST_F(Reconfig, DisabledOutputStillHoldingBuffersWaitsForItsCompletion) {
  omx_vdec& c = loaded();
  peer::set_enabled(c, 1, false);
  peer::set_alloc_mask(c, 1, 0x1);
  harlow::emu::clear_requests();
  dec_->change_settings(320, 240, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(1));
  EXPECT_TRUE(peer::in_reconfig(c));
  EXPECT_EQ(harlow::emu::request_count(SET), 0u);
  peer::set_alloc_mask(c, 1, 0);
  peer::set_enabled(c, 1, true);
}

TEST_F(Reconfig, SecondChangeRereadsShadowAndRepeatsEvent) {
  omx_vdec& c = loaded();
  const vdec_allocatorproperty before = peer::op_buf(c);
  harlow::emu::clear_requests();
  dec_->change_settings(640, 480, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(1));
  dec_->change_settings(320, 240, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1].event, OMX_EventPortSettingsChanged);
  EXPECT_EQ(harlow::emu::request_count(GET), 2u);
  EXPECT_EQ(harlow::emu::request_count(SET), 0u);
  EXPECT_TRUE(same_requirement(peer::shadow(c), expected_shadow(0)));
  EXPECT_TRUE(same_requirement(peer::op_buf(c), before));
  EXPECT_EQ(port_definition(1).format.video.nFrameWidth, 320u);
  EXPECT_EQ(port_definition(1).nBufferSize, expected_shadow(0).buffer_size);
}

// A failed read of the changed stream reports the hardware error once, sends no settings
// event and marks no reconfiguration, so a later disable installs nothing stale.
TEST_F(Reconfig, FailedReadReportsHardwareErrorOnly) {
  struct row {
    const char* what;
    harlow::emu::request_fault fault;
  };
  const row rows[] = {
      {"picture size refused", {PICRES, -1, 0, 1, -EIO, false}},
      {"picture size non-zero", {PICRES, -1, 0, 1, 1, true}},
      {"interlace refused", {INTERLACE, -1, 0, 1, -EIO, false}},
      {"interlace non-zero", {INTERLACE, -1, 0, 1, 3, true}},
      {"requirements refused", {GET, -1, 0, 1, -EIO, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    omx_vdec& c = loaded();
    const vdec_allocatorproperty before = peer::op_buf(c);
    harlow::emu::inject(r.fault);
    dec_->change_settings(640, 480, VDEC_InterlaceFrameProgressive);
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(harlow::emu::faults_fired(), 1);
    const std::vector<seen_event> seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OMX_EventError);
    EXPECT_EQ(seen[0].data1, static_cast<OMX_U32>(OMX_ErrorHardware));
    EXPECT_FALSE(peer::in_reconfig(c));
    EXPECT_TRUE(same_requirement(peer::op_buf(c), before));
    harlow::emu::clear_faults();
    component_.reset();
    std::lock_guard<std::mutex> lock(events_lock_);
    events_.clear();
  }
}

// The driver refuses the shadow at the disable completion: the hardware error is reported,
// the reconfiguration is over and op_buf holds the shadow; the caller still completes the
// disable.
TEST_F(Reconfig, RefusedInstallReportsHardwareError) {
  omx_vdec& c = loaded();
  dec_->change_settings(640, 480, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(1));
  const vdec_allocatorproperty shadow = peer::shadow(c);
  harlow::emu::refuse(SET);
  EXPECT_FALSE(peer::install_output_reconfig(c));
  EXPECT_FALSE(peer::in_reconfig(c));
  EXPECT_TRUE(same_requirement(peer::op_buf(c), shadow));
  EXPECT_EQ(hardware_errors(), 1u);
  // Nothing is left to install.
  harlow::emu::clear_requests();
  EXPECT_TRUE(peer::install_output_reconfig(c));
  EXPECT_EQ(harlow::emu::request_count(SET), 0u);
}

}  // namespace
}  // namespace harlow::test
