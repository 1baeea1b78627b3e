// Output buffer sizing by the extradata selection: which requests each switch sends, the size
// that reaches the driver, and what a refusal leaves behind.
#include <tuple>

#include "tests/component/params_fixture.h"

namespace harlow::test {
namespace {

constexpr unsigned long GET = VDEC_IOCTL_GET_BUFFER_REQ;
constexpr unsigned long SET = VDEC_IOCTL_SET_BUFFER_REQ;
constexpr unsigned long EXT = VDEC_IOCTL_SET_EXTRADATA;

constexpr uint32_t MB = DRIVER_EXTRADATA_MB_MAP;
constexpr uint32_t FI = EXTRADATA_FRAME_INFO;
constexpr uint32_t IL = EXTRADATA_INTERLACE;
constexpr uint32_t ST = EXTRADATA_STREAM_TIMING;

OMX_INDEXTYPE index_of(uint32_t flag) {
  switch (flag) {
    case MB:
      return OMX_VexaIndexParamMBMapExtradata;
    case FI:
      return OMX_VexaIndexParamFrameInfoExtradata;
    case IL:
      return OMX_VexaIndexParamInterlaceExtradata;
    default:
      return OMX_VexaIndexParamStreamTimingExtradata;
  }
}

// Room the records of a selection take behind the picture.
uint32_t room_of(uint32_t word) {
  const bool fi = word & FI, il = word & IL;
  return (fi ? 104 : 0) + (il ? 44 : 0) + (fi || il ? 24 : 0);
}

// What a switch must send.
enum class sends {
  extradata,  // SET_EXTRADATA with the new driver half, GET, and SET when the size grew
  selection,  // GET and then SET, always
  nothing,
};

struct step {
  uint32_t flag;
  bool on;
  sends expect;
};

struct sequence {
  const char* name;
  std::vector<step> steps;
};

const sequence k_sequences[] = {
    {"frame_info", {{FI, true, sends::extradata}, {FI, false, sends::extradata}}},
    {"interlace", {{IL, true, sends::selection}, {IL, false, sends::selection}}},
    {"stream_timing", {{ST, true, sends::selection}, {ST, false, sends::selection}}},
    {"mb_map_alone", {{MB, true, sends::extradata}, {MB, false, sends::extradata}}},
    {"mb_map_under_frame_info",
     {{FI, true, sends::extradata},
      {MB, true, sends::nothing},
      {FI, false, sends::selection},
      {MB, false, sends::extradata}}},
    {"all_kinds",
     {{FI, true, sends::extradata},
      {IL, true, sends::selection},
      {ST, true, sends::selection},
      {FI, false, sends::extradata},
      {IL, false, sends::selection}}},
    {"repeat_is_quiet", {{IL, true, sends::selection}, {IL, true, sends::nothing}}},
};

// Driver size (0: derived from the picture), alignment, sequence.
using sizing_param = std::tuple<uint32_t, uint32_t, sequence>;

class RequirementSizing : public ParamsFixture,
                          public ::testing::WithParamInterface<sizing_param> {};

TEST_P(RequirementSizing, EachSwitchSendsItsRequestsAndSizesTheOutput) {
  const auto& [driver_size, alignment, seq] = GetParam();
  harlow::emu::config cfg = harlow::emu::defaults();
  cfg.output.size = driver_size;
  cfg.output.alignment = alignment;
  harlow::emu::set_defaults(cfg);
  harlow::emu::clear_requests();
  omx_vdec& c = loaded();
  // With nothing selected the driver's aligned size stands and nothing is sent back.
  EXPECT_EQ(harlow::emu::request_count(SET), 0u);
  EXPECT_EQ(peer::op_buf(c).buffer_size, dec_->requirement(1).buffer_size);

  uint32_t word = 0;
  for (const step& s : seq.steps) {
    SCOPED_TRACE(::testing::Message() << "flag 0x" << std::hex << s.flag << " on " << s.on);
    const uint32_t before_size = peer::op_buf(c).buffer_size;
    word = s.on ? (word | s.flag) : (word & ~s.flag);
    const uint32_t half = (word & 0xFFFF) | ((word & FI) ? MB : 0);
    harlow::emu::clear_requests();
    ASSERT_EQ(set_switch(index_of(s.flag), s.on), OMX_ErrorNone);

    const uint32_t d = dec_->requirement(1).buffer_size;
    const uint32_t room = room_of(word);
    const uint32_t sized = static_cast<uint32_t>(
        room ? align_up(align_up(d, 4) + room, alignment) : align_up(d, alignment));
    std::vector<logged_request> expected;
    switch (s.expect) {
      case sends::extradata:
        expected = {{EXT, half}, {GET, d}};
        if (sized != d) expected.push_back({SET, sized});
        break;
      case sends::selection:
        expected = {{GET, d}, {SET, sized}};
        break;
      case sends::nothing:
        break;
    }
    EXPECT_EQ(requirement_log(), expected);
    EXPECT_EQ(peer::extradata_word(c), word);
    EXPECT_EQ(peer::driver_extradata(c), half);
    EXPECT_EQ(dec_->extradata(), half);
    EXPECT_EQ(peer::op_buf(c).buffer_size, s.expect == sends::nothing ? before_size : sized);
    if (s.expect != sends::nothing && sized != d) {
      EXPECT_EQ(dec_->accepted(1).buffer_size, sized);
    }
    // What the client is told is what the driver was told.
    EXPECT_EQ(port_definition(1).nBufferSize, peer::op_buf(c).buffer_size);
  }
}

std::string sizing_name(const ::testing::TestParamInfo<sizing_param>& info) {
  const auto& [size, alignment, seq] = info.param;
  return std::string(size ? "size" + std::to_string(size) : "derived") + "_align" +
         std::to_string(alignment) + "_" + seq.name;
}

INSTANTIATE_TEST_SUITE_P(SizeAlignmentSequence, RequirementSizing,
                         ::testing::Combine(::testing::Values(0u, 100004u),
                                            ::testing::Values(4u, 8192u),
                                            ::testing::ValuesIn(k_sequences)),
                         sizing_name);

using RequirementFailures = ParamsFixture;

// Driver answers that would make later size, mask or mapping arithmetic unsafe.
TEST_F(RequirementFailures, UnusableDriverAnswersFailInit) {
  struct row {
    const char* what;
    uint32_t alignment;
    uint32_t min_count;
    uint32_t actual_count;
  };
  const row rows[] = {
      {"alignment 0", 0, 4, 8},
      {"alignment 3", 3, 4, 8},
      {"actual count 33", 4096, 4, 33},
      {"min count 33", 4096, 33, 8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    harlow::emu::config cfg = harlow::emu::defaults();
    cfg.output.alignment = r.alignment;
    cfg.output.min_count = r.min_count;
    cfg.output.actual_count = r.actual_count;
    cfg.output.size = 65536;
    harlow::emu::set_defaults(cfg);
    harlow::emu::clear_requests();
    make();
    EXPECT_EQ(init("OMX.vexa.video.decoder.mpeg4"), OMX_ErrorInsufficientResources);
    EXPECT_EQ(harlow::emu::request_count(SET), 0u);
    component_.reset();
  }
}

// A refused switch leaves the selection, the driver half and the output requirements as they
// were, so the buffers later allocated match what the driver was last told.
TEST_F(RequirementFailures, RefusedSwitchRestoresSelectionAndSize) {
  struct row {
    const char* what;
    uint32_t flag;
    unsigned long refused;  // request code made to fail; 0 for none
    uint32_t driver_size;   // output size the emulator reports
    OMX_ERRORTYPE expected;
  };
  const row rows[] = {
      {"extradata refused", FI, EXT, 65536, OMX_ErrorUnsupportedSetting},
      {"set requirement refused", IL, SET, 65536, OMX_ErrorInsufficientResources},
      {"get requirement refused", IL, GET, 65536, OMX_ErrorInsufficientResources},
      {"size overflows", IL, 0, 0xFFFFFFF0u, OMX_ErrorInsufficientResources},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    harlow::emu::config cfg = harlow::emu::defaults();
    cfg.output.alignment = 4;
    cfg.output.size = r.driver_size;
    harlow::emu::set_defaults(cfg);
    omx_vdec& c = loaded();
    const vdec_allocatorproperty before = peer::op_buf(c);
    if (r.refused != 0) harlow::emu::refuse(r.refused);
    EXPECT_EQ(set_switch(index_of(r.flag), true), r.expected);
    EXPECT_EQ(peer::extradata_word(c), 0u);
    EXPECT_EQ(peer::driver_extradata(c), 0u);
    EXPECT_EQ(peer::op_buf(c).buffer_size, before.buffer_size);
    EXPECT_EQ(peer::op_buf(c).actual_count, before.actual_count);
    EXPECT_EQ(port_definition(1).nBufferSize, before.buffer_size);
    harlow::emu::clear_faults();
    component_.reset();
    events_.clear();
  }
}

TEST_F(RequirementFailures, SwitchesOutsideLoadedAreRefusedAndSendNothing) {
  omx_vdec& c = loaded();
  for (OMX_STATETYPE s : {OMX_StateIdle, OMX_StateExecuting, OMX_StatePause}) {
    peer::set_state(c, s);
    harlow::emu::clear_requests();
    for (uint32_t flag : {MB, FI, IL, ST}) {
      EXPECT_EQ(set_switch(index_of(flag), true), OMX_ErrorIncorrectStateOperation);
    }
    EXPECT_TRUE(requirement_log().empty());
    EXPECT_EQ(peer::extradata_word(c), 0u);
  }
  peer::set_state(c, OMX_StateLoaded);
}

// While a reconfiguration is under way a requirement read only stores: the driver learns the
// output requirements when port 1 is empty.
TEST_F(RequirementFailures, ReadDuringReconfigurationSendsNothing) {
  harlow::emu::config cfg = harlow::emu::defaults();
  cfg.output.alignment = 4;
  harlow::emu::set_defaults(cfg);
  omx_vdec& c = loaded();
  dec_->change_settings(640, 480, VDEC_InterlaceFrameProgressive);
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(peer::in_reconfig(c));
  harlow::emu::clear_requests();
  ASSERT_EQ(set_switch(OMX_VexaIndexParamFrameInfoExtradata, true), OMX_ErrorNone);
  const uint32_t d = dec_->requirement(1).buffer_size;
  const std::vector<logged_request> expected = {
      {EXT, MB}, {GET, d}};
  EXPECT_EQ(requirement_log(), expected);
  EXPECT_EQ(peer::op_buf(c).buffer_size, align_up(align_up(d, 4) + 128, 4));
}

}  // namespace
}  // namespace harlow::test
