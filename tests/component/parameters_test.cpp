// The parameter surface: which index is taken in which state, the port definition branches,
// colour formats, picture order, round trips, enumerations and undersized records.
#include <string>

#include "component/pending_flags.h"
#include "platform/log.h"
#include "tests/component/params_fixture.h"

namespace harlow::test {
namespace {

// Checks set_parameter and get_parameter of the decoder component, along with its role
// enumeration, against an emulated driver. Tables of cases drive most tests: each row builds a
// record, sends it to the component, then compares the answer with the component's fields, read
// through peer, and with what the driver received, read through dec_ and the request log. State,
// port enables and allocation masks are set directly through peer rather than by real transitions,
// so tests put them back before going on. Where rows share one component, their order matters,
// because a setting taken by one row is the starting point of the next.
constexpr OMX_ERRORTYPE NONE = OMX_ErrorNone;
constexpr OMX_ERRORTYPE WRONG_STATE = OMX_ErrorIncorrectStateOperation;

// A record for `index` that set_parameter takes in Loaded, built from what get_parameter
// reports where the index can be read.
struct set_case {
  const char* name;
  OMX_INDEXTYPE index;
  OMX_ERRORTYPE loaded;     // answer in Loaded
  OMX_ERRORTYPE elsewhere;  // answer in Idle, Executing and Pause (ports enabled)
};

// The NONE answers outside Loaded hold because no buffers are allocated here. Port format and
// framing answer WRONG_STATE there once an allocation bit is set on their port, as
// OutputColorFormats and VendorSettings check. The port definition is refused because its port is
// enabled.
const set_case k_set_cases[] = {
    {"priority", OMX_IndexParamPriorityMgmt, NONE, WRONG_STATE},
    {"role", OMX_IndexParamStandardComponentRole, NONE, WRONG_STATE},
    {"port definition", OMX_IndexParamPortDefinition, NONE, WRONG_STATE},
    {"buffer supplier", OMX_IndexParamCompBufferSupplier, NONE, NONE},
    {"port format", OMX_IndexParamVideoPortFormat, NONE, NONE},
    {"mpeg4", OMX_IndexParamVideoMpeg4, NONE, NONE},
    {"avc", OMX_IndexParamVideoAvc, NONE, NONE},
    {"h263", OMX_IndexParamVideoH263, NONE, NONE},
    {"framing", OMX_VexaIndexParamFramePackingFormat, NONE, NONE},
    {"divx", OMX_VexaIndexParamVideoDivx, NONE, NONE},
    {"picture order", OMX_VexaIndexParamVideoDecoderPictureOrder, NONE, NONE},
    {"mb map", OMX_VexaIndexParamMBMapExtradata, NONE, WRONG_STATE},
    {"frame info", OMX_VexaIndexParamFrameInfoExtradata, NONE, WRONG_STATE},
    {"interlace", OMX_VexaIndexParamInterlaceExtradata, NONE, WRONG_STATE},
    {"stream timing", OMX_VexaIndexParamStreamTimingExtradata, NONE, WRONG_STATE},
    {"unknown", static_cast<OMX_INDEXTYPE>(0x7F0000FF), OMX_ErrorUnsupportedIndex,
     OMX_ErrorUnsupportedIndex},
};

// Room for any record, with space behind it to see stray writes.
struct record_buffer {
  // The bytes are viewed as different OMX structures through casts, so the array needs an
  // alignment that suits them all.
  alignas(8) unsigned char bytes[1024];
};

class Parameters : public ParamsFixture {
 protected:
  // A record set_parameter takes for `index`.
  record_buffer valid_record(OMX_INDEXTYPE index) {
    record_buffer b;
    std::memset(&b, 0, sizeof(b));
    // Fills in just nSize, the first field of an OMX record. The other fields stay zero, so a case
    // that needs a port or a format sets it afterwards.
    auto header = [&](size_t size) {
      OMX_U32 n = size;
      std::memcpy(b.bytes, &n, sizeof(n));
    };
    switch (static_cast<uint32_t>(index)) {
      case OMX_IndexParamPriorityMgmt:
        header(sizeof(OMX_PRIORITYMGMTTYPE));
        break;
      case OMX_IndexParamStandardComponentRole: {
        auto* role = reinterpret_cast<OMX_PARAM_COMPONENTROLETYPE*>(b.bytes);
        header(sizeof(*role));
        // The role has to match the component's name, and loaded() without an argument gives the
        // avc decoder. With another decoder this record would be refused with
        // OMX_ErrorUnsupportedSetting.
        std::strcpy(reinterpret_cast<char*>(role->cRole), "video_decoder.avc");
        break;
      }
      case OMX_IndexParamPortDefinition: {
        // Starting from the current definition keeps size, count and direction acceptable to the
        // component. A zeroed record would fail the check of buffer size and count.
        OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(1);
        std::memcpy(b.bytes, &def, sizeof(def));
        break;
      }
      case OMX_IndexParamCompBufferSupplier:
        header(sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE));
        break;
      case OMX_IndexParamVideoPortFormat: {
        auto* f = reinterpret_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE*>(b.bytes);
        header(sizeof(*f));
        f->nPortIndex = 1;
        f->eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        break;
      }
      case OMX_IndexParamVideoMpeg4:
        header(sizeof(OMX_VIDEO_PARAM_MPEG4TYPE));
        break;
      case OMX_IndexParamVideoAvc:
        header(sizeof(OMX_VIDEO_PARAM_AVCTYPE));
        break;
      case OMX_IndexParamVideoH263:
        header(sizeof(OMX_VIDEO_PARAM_H263TYPE));
        break;
      case static_cast<uint32_t>(OMX_VexaIndexParamFramePackingFormat): {
        auto* p = reinterpret_cast<OMX_VEXA_PARAM_FRAMEPACKINGTYPE*>(b.bytes);
        header(sizeof(*p));
        p->nFramePackingFormat = OMX_VEXA_FramePacking_Arbitrary;
        break;
      }
      case static_cast<uint32_t>(OMX_VexaIndexParamVideoDivx):
        header(sizeof(OMX_VEXA_PARAM_DIVXTYPE));
        break;
      case static_cast<uint32_t>(OMX_VexaIndexParamVideoDecoderPictureOrder): {
        auto* p = reinterpret_cast<OMX_VEXA_PARAM_PICTUREORDERTYPE*>(b.bytes);
        header(sizeof(*p));
        p->eOutputPictureOrder = OMX_VEXA_PictureOrderDisplay;
        break;
      }
      // These records do not start with nSize. Setting the lowest byte of a zeroed little-endian
      // word makes the boolean 1.
      default:
        // The extradata switches: one 32-bit boolean; the unknown index: anything.
        b.bytes[0] = 1;
        break;
    }
    return b;
  }

  OMX_ERRORTYPE set(OMX_INDEXTYPE index, void* data) {
    return component_->set_parameter(nullptr, index, data);
  }
  OMX_ERRORTYPE get(OMX_INDEXTYPE index, void* data) {
    return component_->get_parameter(nullptr, index, data);
  }
};

TEST_F(Parameters, SetIndexByStateTable) {
  omx_vdec& c = loaded();
  for (const set_case& row : k_set_cases) {
    SCOPED_TRACE(row.name);
    const struct {
      OMX_STATETYPE state;
      uint32_t flags;
      OMX_ERRORTYPE expected;
    } states[] = {
        {OMX_StateLoaded, 0, row.loaded},
        {OMX_StateIdle, 0, row.elsewhere},
        {OMX_StateExecuting, 0, row.elsewhere},
        {OMX_StatePause, 0, row.elsewhere},
        {OMX_StateInvalid, 0, OMX_ErrorInvalidState},
    };
    for (const auto& s : states) {
      SCOPED_TRACE(s.state);
      // The record is built while the component is still in Loaded, since the port definition has
      // to be read from the component and reads are refused in Invalid. Moving this below
      // set_state would break the Invalid row.
      record_buffer b = valid_record(row.index);
      peer::set_state(c, s.state);
      EXPECT_EQ(set(row.index, b.bytes), s.expected);
      // Back to Loaded before the next record is built, and before the switch-off below, which the
      // extradata indices refuse in other states.
      peer::set_state(c, OMX_StateLoaded);
      // Switches that were taken are switched off again for the next state.
      if (static_cast<uint32_t>(row.index) >= 0x7F000012u && s.expected == NONE) {
        std::memset(b.bytes, 0, 4);
        EXPECT_EQ(set(row.index, b.bytes), NONE);
      }
    }
  }
  // A null record in Invalid is a state error first, elsewhere a bad parameter.
  peer::set_state(c, OMX_StateInvalid);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, nullptr), OMX_ErrorInvalidState);
  EXPECT_EQ(get(OMX_IndexParamPortDefinition, nullptr), OMX_ErrorInvalidState);
  peer::set_state(c, OMX_StateLoaded);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(get(OMX_IndexParamPortDefinition, nullptr), OMX_ErrorBadParameter);
}

// Leaving Loaded (IDLE_PENDING) counts as not Loaded for the role and the port definitions.
TEST_F(Parameters, LoadedWithIdlePendingIsNotLoaded) {
  omx_vdec& c = loaded();
  // The state itself stays Loaded; the pending flag alone is what turns the answers to
  // WRONG_STATE.
  peer::set_flags(c, IDLE_PENDING);
  record_buffer role = valid_record(OMX_IndexParamStandardComponentRole);
  EXPECT_EQ(set(OMX_IndexParamStandardComponentRole, role.bytes), WRONG_STATE);
  OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(1);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), WRONG_STATE);
  // A disabled port may be redefined even with the transition pending, the same exception that
  // applies outside Loaded.
  peer::set_enabled(c, 1, false);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
  peer::set_enabled(c, 1, true);
  peer::set_flags(c, 0);
}

TEST_F(Parameters, GetIndexTable) {
  omx_vdec& c = loaded();
  struct row {
    OMX_INDEXTYPE index;
    OMX_ERRORTYPE expected;
  };
  // Divx can be set but not read, hence its unsupported answer here although k_set_cases expects
  // NONE for it.
  const row rows[] = {
      {OMX_IndexParamPriorityMgmt, NONE},
      {OMX_IndexParamAudioInit, NONE},
      {OMX_IndexParamImageInit, NONE},
      {OMX_IndexParamVideoInit, NONE},
      {OMX_IndexParamOtherInit, OMX_ErrorUnsupportedIndex},
      {OMX_IndexParamStandardComponentRole, NONE},
      {OMX_IndexParamPortDefinition, NONE},
      {OMX_IndexParamCompBufferSupplier, NONE},
      {OMX_IndexParamVideoPortFormat, NONE},
      {OMX_IndexParamVideoMpeg4, NONE},
      {OMX_IndexParamVideoAvc, NONE},
      {OMX_IndexParamVideoH263, NONE},
      {OMX_IndexParamVideoProfileLevelQuerySupported, NONE},
      {OMX_VexaIndexParamVideoDivx, OMX_ErrorUnsupportedIndex},
  };
  for (OMX_STATETYPE s : {OMX_StateLoaded, OMX_StateIdle, OMX_StateExecuting, OMX_StatePause,
                          OMX_StateInvalid}) {
    peer::set_state(c, s);
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "state " << s << " index 0x" << std::hex << r.index);
      record_buffer b;
      std::memset(&b, 0, sizeof(b));
      // The size has to cover the largest structure in the table, or the answer would be
      // OMX_ErrorBadParameter. The remaining zeros ask for port 0 and entry 0, which is valid for
      // the indices that look at them.
      OMX_U32 size = 512;
      std::memcpy(b.bytes, &size, sizeof(size));
      // Invalid outranks the index check: even the two unsupported indices answer
      // OMX_ErrorInvalidState there.
      EXPECT_EQ(get(r.index, b.bytes), s == OMX_StateInvalid ? OMX_ErrorInvalidState : r.expected);
    }
  }
  peer::set_state(c, OMX_StateLoaded);

  auto ports = omx_record<OMX_PORT_PARAM_TYPE>();
  ASSERT_EQ(get(OMX_IndexParamVideoInit, &ports), NONE);
  EXPECT_EQ(ports.nPorts, 2u);
  EXPECT_EQ(ports.nStartPortNumber, 0u);
  // The record still holds the 2 ports of the video answer, so reading 0 proves that the audio
  // query wrote the field.
  ASSERT_EQ(get(OMX_IndexParamAudioInit, &ports), NONE);
  EXPECT_EQ(ports.nPorts, 0u);
  auto role = omx_record<OMX_PARAM_COMPONENTROLETYPE>();
  ASSERT_EQ(get(OMX_IndexParamStandardComponentRole, &role), NONE);
  EXPECT_STREQ(reinterpret_cast<char*>(role.cRole), "video_decoder.avc");
  EXPECT_EQ(role.nSize, sizeof(OMX_PARAM_COMPONENTROLETYPE));
  EXPECT_EQ(role.nVersion.nVersion, 0x00000101u);
  auto supplier = omx_record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
  supplier.nPortIndex = 2;
  EXPECT_EQ(get(OMX_IndexParamCompBufferSupplier, &supplier), OMX_ErrorBadPortIndex);
  supplier.nPortIndex = 1;
  // A value other than the expected one goes in first, so OMX_BufferSupplyUnspecified afterwards
  // must have been written by the call.
  supplier.eBufferSupplier = OMX_BufferSupplyOutput;
  ASSERT_EQ(get(OMX_IndexParamCompBufferSupplier, &supplier), NONE);
  EXPECT_EQ(supplier.eBufferSupplier, OMX_BufferSupplyUnspecified);
}

// Records whose nSize does not cover the structure are refused and nothing is written.
TEST_F(Parameters, UndersizedRecordsAreRefusedUntouched) {
  loaded();
  struct row {
    OMX_INDEXTYPE index;
    size_t size;
  };
  const row rows[] = {
      {OMX_IndexParamPriorityMgmt, sizeof(OMX_PRIORITYMGMTTYPE)},
      {OMX_IndexParamAudioInit, sizeof(OMX_PORT_PARAM_TYPE)},
      {OMX_IndexParamVideoInit, sizeof(OMX_PORT_PARAM_TYPE)},
      {OMX_IndexParamStandardComponentRole, sizeof(OMX_PARAM_COMPONENTROLETYPE)},
      {OMX_IndexParamPortDefinition, sizeof(OMX_PARAM_PORTDEFINITIONTYPE)},
      {OMX_IndexParamCompBufferSupplier, sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE)},
      {OMX_IndexParamVideoPortFormat, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE)},
      {OMX_IndexParamVideoMpeg4, sizeof(OMX_VIDEO_PARAM_MPEG4TYPE)},
      {OMX_IndexParamVideoAvc, sizeof(OMX_VIDEO_PARAM_AVCTYPE)},
      {OMX_IndexParamVideoH263, sizeof(OMX_VIDEO_PARAM_H263TYPE)},
      {OMX_IndexParamVideoProfileLevelQuerySupported, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE)},
      {OMX_VexaIndexParamFramePackingFormat, sizeof(OMX_VEXA_PARAM_FRAMEPACKINGTYPE)},
      {OMX_VexaIndexParamVideoDivx, sizeof(OMX_VEXA_PARAM_DIVXTYPE)},
      {OMX_VexaIndexParamVideoDecoderPictureOrder, sizeof(OMX_VEXA_PARAM_PICTUREORDERTYPE)},
  };
  // Runs parallel to rows by position, so a row added or moved there needs the same change here.
  // The three false entries are audio init, video init and the profile query, which are not sent
  // to set_parameter.
  const bool settable[] = {true, false, false, true, true, true, true,
                           true, true, true, false, true, true, true};
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(::testing::Message() << "index 0x" << std::hex << r.index);
    record_buffer b;
    // The pattern makes a stray write visible and also leaves nonsense in the port fields. The
    // supplier index would answer OMX_ErrorBadPortIndex for such a port, so OMX_ErrorBadParameter
    // shows that the size is checked first.
    std::memset(&b, 0xA5, sizeof(b));
    // One byte short is the tightest case: a structure of 96 bytes, say, would be announced as 95.
    OMX_U32 size = r.size - 1;
    std::memcpy(b.bytes, &size, sizeof(size));
    record_buffer before = b;
    if (r.index != OMX_IndexParamAudioInit && r.index != OMX_IndexParamVideoInit &&
        r.index != OMX_VexaIndexParamFramePackingFormat && r.index != OMX_VexaIndexParamVideoDivx &&
        r.index != OMX_VexaIndexParamVideoDecoderPictureOrder) {
      EXPECT_EQ(get(r.index, b.bytes), OMX_ErrorBadParameter);
    }
    if (settable[i]) {
      EXPECT_EQ(set(r.index, b.bytes), OMX_ErrorBadParameter);
    }
    // Compares all 1024 bytes, so writes past the end of the structure are caught as well as
    // writes inside it.
    EXPECT_EQ(std::memcmp(&b, &before, sizeof(b)), 0);
  }
}

TEST_F(Parameters, PortChosenByDirection) {
  omx_vdec& c = loaded();
  // Copies taken before the change, to show that one port moved and the other did not.
  const vdec_allocatorproperty in = peer::ip_buf(c);
  const vdec_allocatorproperty out = peer::op_buf(c);

  // Port 1 in nPortIndex with eDir input changes the input port.
  OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(0);
  // The record now contradicts itself: nPortIndex names the output port, eDir the input port. The
  // checks below expect eDir to win, with the input count dropping to its minimum and the output
  // count unchanged.
  def.nPortIndex = 1;
  def.nBufferCountActual = in.min_count;
  ASSERT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
  EXPECT_EQ(peer::ip_buf(c).actual_count, in.min_count);
  EXPECT_EQ(peer::op_buf(c).actual_count, out.actual_count);
  EXPECT_EQ(dec_->accepted(0).actual_count, in.min_count);

  harlow::emu::clear_requests();
  // OMX_DirMax is refused as a bad port, while another value that is neither input nor output is
  // accepted and ignored. The single log check after both covers the two calls: neither may send a
  // request to the driver.
  def.eDir = OMX_DirMax;
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), OMX_ErrorBadPortIndex);
  def.eDir = static_cast<OMX_DIRTYPE>(5);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
  EXPECT_TRUE(requirement_log().empty());

  // Outside Loaded only a disabled, empty port may change.
  peer::set_state(c, OMX_StateExecuting);
  OMX_PARAM_PORTDEFINITIONTYPE outdef = port_definition(1);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &outdef), WRONG_STATE);
  peer::set_enabled(c, 1, false);
  // Any set bit means a held buffer. Disabled but not empty is still refused; with the mask back
  // at 0 the same record is taken.
  peer::set_alloc_mask(c, 1, 0x4);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &outdef), WRONG_STATE);
  peer::set_alloc_mask(c, 1, 0);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &outdef), NONE);
  // The record still carries nPortIndex 1, and port 1 is disabled and empty at this point. It is
  // refused all the same, because the state check also follows eDir and the input port is enabled.
  def.eDir = OMX_DirInput;
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), WRONG_STATE);
  peer::set_enabled(c, 1, true);
  peer::set_state(c, OMX_StateLoaded);
}

TEST_F(Parameters, OutputDefinitionMatchesRequirementsExactly) {
  omx_vdec& c = loaded();
  const vdec_allocatorproperty out = peer::op_buf(c);
  struct row {
    const char* what;
    OMX_U32 count;
    OMX_U32 size;
    bool refuse_set;
    OMX_ERRORTYPE expected;
    uint32_t count_after;
  };
  // The accepted row has to stay last: it moves the count to 10 for good, while the rows above
  // expect the original count after their refusal. The size must match exactly, so a single byte
  // more is refused.
  const row rows[] = {
      {"size one above", out.actual_count, out.buffer_size + 1, false, OMX_ErrorBadParameter,
       out.actual_count},
      {"count below min", out.min_count - 1, out.buffer_size, false, OMX_ErrorBadParameter,
       out.actual_count},
      {"count above 32", 33, out.buffer_size, false, OMX_ErrorBadParameter, out.actual_count},
      {"driver refuses", 10, out.buffer_size, true, OMX_ErrorInsufficientResources,
       out.actual_count},
      {"taken", 10, out.buffer_size, false, NONE, 10},
  };
  int window = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(1);
    def.nBufferCountActual = r.count;
    def.nBufferSize = r.size;
    // The window is expected to be recorded after each row, the first refused one included, so it
    // is stored even when count or size is rejected.
    def.format.video.pNativeWindow = &window;
    // The next row sends the same count and size without resetting anything, so it relies on this
    // refusal being used up by one request.
    if (r.refuse_set) harlow::emu::refuse(VDEC_IOCTL_SET_BUFFER_REQ);
    EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), r.expected);
    EXPECT_EQ(peer::op_buf(c).actual_count, r.count_after);
    EXPECT_EQ(port_definition(1).nBufferCountActual, r.count_after);
    EXPECT_EQ(peer::native_window(c), &window);
  }
  EXPECT_EQ(dec_->accepted(1).actual_count, 10u);
}

// The intervals are in microseconds with fractions cut off: frm_int is 1000000 / rate, fint_top is
// 1000000 / (rate - 5) and fint_bot is 1000000 / (rate + 5). For 30 that gives 33333, 1000000 / 25
// = 40000 and 1000000 / 35 = 28571. A rate that is not taken has zeros in these columns, which the
// test does not compare.
struct rate_row {
  OMX_U32 xframerate;
  bool taken;
  uint32_t frm_int, fint_top, fint_bot;
};
// Rates of 5 and below cannot divide by rate - 5, so their fint_top is 1000000. Rate 6 reaches the
// same figure by division, 1000000 / 1. The accepted range ends at 120, where fint_top is 1000000
// / 115 = 8695; 121 and 0 lie just outside it.
const rate_row k_rates[] = {
    {30, true, 33333, 40000, 28571},  {5, true, 200000, 1000000, 100000},
    {1, true, 1000000, 1000000, 166666}, {6, true, 166666, 1000000, 90909},
    {120, true, 8333, 8695, 8000},    {121, false, 0, 0, 0},
    {0, false, 0, 0, 0},              {1966080, false, 0, 0, 0},
};

TEST_F(Parameters, InputFrameRateWholeFramesPerSecond) {
  omx_vdec& c = loaded();
  for (const rate_row& r : k_rates) {
    SCOPED_TRACE(r.xframerate);
    // Read afresh for each row, because the component is shared: when 121 is ignored, the values
    // that must survive are those left by 120.
    const uint32_t frm = peer::frm_int(c), top = peer::fint_top(c), bot = peer::fint_bot(c);
    const vdec_framerate rate = peer::frame_rate(c);
    OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(0);
    def.format.video.xFramerate = r.xframerate;
    // Cleared after the definition has been read, so that the log holds nothing but what the set
    // call sends.
    harlow::emu::clear_requests();
    // A rate out of range is no error: the call still succeeds and the old rate stays in force.
    ASSERT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
    if (r.taken) {
      EXPECT_EQ(peer::frame_rate(c).fps_numerator, r.xframerate);
      EXPECT_EQ(peer::frame_rate(c).fps_denominator, 1u);
      EXPECT_EQ(peer::frm_int(c), r.frm_int);
      EXPECT_EQ(peer::fint_top(c), r.fint_top);
      EXPECT_EQ(peer::fint_bot(c), r.fint_bot);
      ASSERT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_FRAME_RATE), 1u);
      EXPECT_EQ(dec_->frame_rate().fps_numerator, r.xframerate);
      EXPECT_EQ(port_definition(0).format.video.xFramerate, r.xframerate);
    } else {
      EXPECT_EQ(peer::frame_rate(c).fps_numerator, rate.fps_numerator);
      EXPECT_EQ(peer::frm_int(c), frm);
      EXPECT_EQ(peer::fint_top(c), top);
      EXPECT_EQ(peer::fint_bot(c), bot);
      EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_FRAME_RATE), 0u);
    }
  }
}

TEST_F(Parameters, InputSizeBranches) {
  omx_vdec& c = loaded();
  const vdec_allocatorproperty in = peer::ip_buf(c);

  // Same size: a refused count leaves everything as it was, the frame rate included.
  OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(0);
  // The rate of 25 would be valid by itself. Since the count is refused and the rate remains 30,
  // the count must be checked before the rate is applied.
  def.format.video.xFramerate = 25;
  def.nBufferCountActual = in.min_count - 1;
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
  EXPECT_EQ(peer::frame_rate(c).fps_numerator, 30u);
  def.nBufferCountActual = 33;
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
  def.nBufferCountActual = in.actual_count;
  def.nBufferSize = in.buffer_size + 4;
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);

  // A new size: count and buffer size are not looked at; the output requirements are re-read.
  def = port_definition(0);
  // A rate of 0 is ignored, which keeps this call to the picture size alone.
  def.format.video.xFramerate = 0;
  def.format.video.nFrameWidth = 640;
  def.format.video.nFrameHeight = 480;
  def.nBufferSize = 1;
  harlow::emu::clear_requests();
  ASSERT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
  const vdec_picsize size = peer::resolution(c);
  EXPECT_EQ(size.width, 640u);
  EXPECT_EQ(size.stride, 640u);
  EXPECT_EQ(size.scan_lines, 480u);
  EXPECT_EQ(dec_->geometry().width, 640u);
  const uint32_t d = dec_->requirement(1).buffer_size;
  // The order counts: the driver must have the new size before it is asked for requirements, or
  // the figures would still describe the old picture. The logged value d is compared with what the
  // component then keeps in op_buf.
  const std::vector<logged_request> expected = {{VDEC_IOCTL_SET_PICRES, 0},
                                                {VDEC_IOCTL_GET_BUFFER_REQ, d}};
  EXPECT_EQ(requirement_log(), expected);
  EXPECT_EQ(peer::op_buf(c).buffer_size, d);

  // A zero side: nothing.
  def.format.video.nFrameWidth = 0;
  harlow::emu::clear_requests();
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
  EXPECT_TRUE(requirement_log().empty());

  // Refused: the size in force stays recorded.
  def.format.video.nFrameWidth = 5000;
  def.format.video.nFrameHeight = 5000;
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), OMX_ErrorUnsupportedSetting);
  EXPECT_EQ(peer::resolution(c).width, 640u);

  // Outside Loaded a new size cannot change the output requirements under held buffers.
  def.format.video.nFrameWidth = 320;
  def.format.video.nFrameHeight = 240;
  peer::set_state(c, OMX_StateExecuting);
  // With the input port disabled and empty, its own state check passes. The refusal that follows
  // therefore comes from the buffer held on port 1, whose requirements a new size would change.
  peer::set_enabled(c, 0, false);
  peer::set_alloc_mask(c, 1, 0x1);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), WRONG_STATE);
  peer::set_alloc_mask(c, 1, 0);
  EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
  peer::set_enabled(c, 0, true);
  peer::set_state(c, OMX_StateLoaded);
}

// The 720p core takes at most 3600 macroblocks and 1280 pixels a side: a bigger size is an
// unsupported setting a client can fall back on. The input requirement does not follow the
// size, so the input definition the client reads back afterwards is taken as it stands.
TEST_F(Parameters, PictureSizesBeyondTheCoreAreUnsupportedAndTheInputDefinitionWritesBack) {
  struct row {
    uint32_t width, height;
    OMX_ERRORTYPE expected;
  };
  // Macroblocks are 16 x 16 pixels. 1280x720 is 80 x 45 = 3600 and 960x960 is 60 x 60 = 3600, both
  // exactly at the limit. 1280x736 is 80 x 46 = 3680, too many although the sides fit, and 1281x16
  // has few macroblocks but a side one pixel too long.
  const row rows[] = {
      {1280, 720, NONE},   {720, 1280, NONE},   {640, 480, NONE},
      {960, 960, NONE},    {1920, 1080, OMX_ErrorUnsupportedSetting},
      {1281, 16, OMX_ErrorUnsupportedSetting},  {1280, 736, OMX_ErrorUnsupportedSetting},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height);
    // Each row gets a new component, so that a size accepted by one row is not the starting size
    // of the next.
    loaded();
    OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(0);
    const OMX_U32 input_size = def.nBufferSize;
    def.format.video.xFramerate = 0;
    def.format.video.nFrameWidth = r.width;
    def.format.video.nFrameHeight = r.height;
    EXPECT_EQ(set(OMX_IndexParamPortDefinition, &def), r.expected);
    // Read back after refused sizes too. Writing it unchanged must succeed, which also shows that
    // a refused size has not been left behind in the definition.
    OMX_PARAM_PORTDEFINITIONTYPE back = port_definition(0);
    EXPECT_EQ(back.nBufferSize, input_size);
    EXPECT_EQ(set(OMX_IndexParamPortDefinition, &back), NONE);
    component_.reset();
  }
}

TEST_F(Parameters, OutputColorFormats) {
  omx_vdec& c = loaded();
  struct row {
    const char* what;
    OMX_U32 port;
    OMX_COLOR_FORMATTYPE format;
    bool refuse;
    OMX_ERRORTYPE expected;
    uint32_t format_after;
    size_t requests;  // SET_OUTPUT_FORMAT requests
  };
  // The rows build on each other. Asking for the format in force sends nothing, a refused request
  // is counted but leaves format 1, and the tiled row then makes the last one a real change back.
  const row rows[] = {
      {"current format", 1, OMX_COLOR_FormatYUV420SemiPlanar, false, NONE, 1, 0},
      {"port 0 ignored", 0, OMX_COLOR_FormatYUV420SemiPlanarTiled, false, NONE, 1, 0},
      {"unknown format", 1, OMX_COLOR_FormatYUV420Planar, false, OMX_ErrorBadParameter, 1, 0},
      {"refused", 1, OMX_COLOR_FormatYUV420SemiPlanarTiled, true, OMX_ErrorUnsupportedSetting,
       1, 1},
      {"tiled", 1, OMX_COLOR_FormatYUV420SemiPlanarTiled, false, NONE, 2, 1},
      {"back to nv12", 1, OMX_COLOR_FormatYUV420SemiPlanar, false, NONE, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto f = omx_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    f.nPortIndex = r.port;
    f.eColorFormat = r.format;
    // Cleared per row, since the request counts below are for this row's call alone.
    harlow::emu::clear_requests();
    if (r.refuse) harlow::emu::refuse(VDEC_IOCTL_SET_OUTPUT_FORMAT);
    EXPECT_EQ(set(OMX_IndexParamVideoPortFormat, &f), r.expected);
    EXPECT_EQ(peer::output_format(c), r.format_after);
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_OUTPUT_FORMAT), r.requests);
    EXPECT_EQ(port_definition(1).format.video.eColorFormat,
              r.format_after == 2 ? OMX_COLOR_FormatYUV420SemiPlanarTiled
                                  : OMX_COLOR_FormatYUV420SemiPlanar);
    if (r.expected == NONE && r.requests == 1) {
      EXPECT_EQ(dec_->output_format(), r.format_after);
      // A new layout can need other buffer sizes, so the requirements are read again after the
      // change. The count of one also spans the port_definition(1) call above, which must not
      // cause a further read.
      EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_GET_BUFFER_REQ), 1u);
    }
  }
  // Outside Loaded the layout cannot change under held output buffers.
  auto f = omx_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
  f.nPortIndex = 1;
  f.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanarTiled;
  peer::set_state(c, OMX_StateIdle);
  // The port stays enabled throughout: for the layout it is the held buffer that decides, not the
  // enable. The request is not repeated once the mask is cleared.
  peer::set_alloc_mask(c, 1, 0x1);
  EXPECT_EQ(set(OMX_IndexParamVideoPortFormat, &f), WRONG_STATE);
  peer::set_alloc_mask(c, 1, 0);
  peer::set_state(c, OMX_StateLoaded);

  // Enumeration: port 1 lists both layouts whatever the current one is, port 0 the coding.
  for (OMX_U32 i = 0; i < 3; ++i) {
    auto e = omx_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    e.nPortIndex = 1;
    e.nIndex = i;
    EXPECT_EQ(get(OMX_IndexParamVideoPortFormat, &e), i < 2 ? NONE : OMX_ErrorNoMore);
    EXPECT_EQ(e.eCompressionFormat, OMX_VIDEO_CodingUnused);
    if (i < 2) {
      EXPECT_EQ(e.eColorFormat, i == 0 ? OMX_COLOR_FormatYUV420SemiPlanar
                                       : OMX_COLOR_FormatYUV420SemiPlanarTiled);
    }
  }
  auto e = omx_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
  ASSERT_EQ(get(OMX_IndexParamVideoPortFormat, &e), NONE);
  EXPECT_EQ(e.eCompressionFormat, OMX_VIDEO_CodingAVC);
  // The input port has one coding to list, so entry 1 is already past its end.
  e.nIndex = 1;
  EXPECT_EQ(get(OMX_IndexParamVideoPortFormat, &e), OMX_ErrorNoMore);
  e.nPortIndex = 2;
  e.nIndex = 0;
  EXPECT_EQ(get(OMX_IndexParamVideoPortFormat, &e), OMX_ErrorBadPortIndex);
}

TEST_F(Parameters, PictureOrder) {
  struct row {
    const char* name;
    OMX_U32 order;
    OMX_ERRORTYPE expected;
    uint32_t sent;  // 0: nothing sent
    uint32_t reorder_after;
  };
  // For vc1 and wmv, display order (1) is sent to the driver as 2 and the component turns on its
  // own timestamp reordering. Order 2 is sent as it is and turns reordering off. The refused vc1
  // row ends with reordering at 1 because that is how a new vc1 component starts; the refused
  // mpeg4 and avc rows stay at 0.
  const row rows[] = {
      {"OMX.vexa.video.decoder.mpeg4", 1, NONE, 1, 0},
      {"OMX.vexa.video.decoder.mpeg4", 2, NONE, 2, 0},
      {"OMX.vexa.video.decoder.vc1", 1, NONE, 2, 1},
      {"OMX.vexa.video.decoder.wmv", 1, NONE, 2, 1},
      {"OMX.vexa.video.decoder.wmv", 2, NONE, 2, 0},
      {"OMX.vexa.video.decoder.vc1", 3, OMX_ErrorBadParameter, 0, 1},
      {"OMX.vexa.video.decoder.mpeg4", 0, OMX_ErrorBadParameter, 0, 0},
      {"OMX.vexa.video.decoder.avc", 7, OMX_ErrorBadParameter, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.name << " order " << r.order);
    omx_vdec& c = loaded(r.name);
    auto p = omx_record<OMX_VEXA_PARAM_PICTUREORDERTYPE>();
    p.eOutputPictureOrder = r.order;
    harlow::emu::clear_requests();
    // Emptied so that a match must come from this row's call. The line break in the expected text
    // pins the end of the number, so that 1 would not match a logged 10.
    harlow::log::clear_capture();
    EXPECT_EQ(set(OMX_VexaIndexParamVideoDecoderPictureOrder, &p), r.expected);
    // The log says what the client asked for, also when it is refused.
    EXPECT_TRUE(harlow::log::captured_contains(
        "set_parameter: OMX_VexaIndexParamVideoDecoderPictureOrder " + std::to_string(r.order) +
        "\n"));
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_PICTURE_ORDER), r.sent ? 1u : 0u);
    if (r.sent) {
      EXPECT_EQ(dec_->picture_order(), r.sent);
      // The component remembers what the client asked for, not what was sent: for wmv with order 1
      // the driver has 2 and this field holds 1.
      EXPECT_EQ(peer::picture_order(c), r.order);
    }
    EXPECT_EQ(peer::ts_reorder(c), r.reorder_after);
    component_.reset();
  }
  omx_vdec& c = loaded("OMX.vexa.video.decoder.vc1");
  auto p = omx_record<OMX_VEXA_PARAM_PICTUREORDERTYPE>();
  p.eOutputPictureOrder = 1;
  harlow::emu::refuse(VDEC_IOCTL_SET_PICTURE_ORDER);
  EXPECT_EQ(set(OMX_VexaIndexParamVideoDecoderPictureOrder, &p), OMX_ErrorUnsupportedSetting);
  EXPECT_EQ(peer::picture_order(c), 1u);
}

TEST_F(Parameters, VendorSettings) {
  omx_vdec& c = loaded();
  auto packing = omx_record<OMX_VEXA_PARAM_FRAMEPACKINGTYPE>();
  packing.nFramePackingFormat = OMX_VEXA_FramePacking_OnlyOneCompleteFrame;
  ASSERT_EQ(set(OMX_VexaIndexParamFramePackingFormat, &packing), NONE);
  EXPECT_EQ(peer::arbitrary_bytes(c), 0u);
  packing.nFramePackingFormat = 2;
  EXPECT_EQ(set(OMX_VexaIndexParamFramePackingFormat, &packing), OMX_ErrorUnsupportedSetting);
  // Framing belongs to the input port. For port 1 the call succeeds without effect, so the flag
  // stays at 0 even though arbitrary framing was asked for.
  packing.nPortIndex = 1;
  packing.nFramePackingFormat = OMX_VEXA_FramePacking_Arbitrary;
  EXPECT_EQ(set(OMX_VexaIndexParamFramePackingFormat, &packing), NONE);
  EXPECT_EQ(peer::arbitrary_bytes(c), 0u);
  // The framing cannot change under held input buffers outside Loaded.
  packing.nPortIndex = 0;
  peer::set_state(c, OMX_StateExecuting);
  // Input buffers decide here, not the state alone: with the bit cleared, the same record is
  // accepted while still in Executing.
  peer::set_alloc_mask(c, 0, 0x1);
  EXPECT_EQ(set(OMX_VexaIndexParamFramePackingFormat, &packing), WRONG_STATE);
  peer::set_alloc_mask(c, 0, 0);
  EXPECT_EQ(set(OMX_VexaIndexParamFramePackingFormat, &packing), NONE);
  EXPECT_EQ(peer::arbitrary_bytes(c), 1u);
  peer::set_state(c, OMX_StateLoaded);

  auto divx = omx_record<OMX_VEXA_PARAM_DIVXTYPE>();
  divx.eFormat = OMX_VEXA_DivxFormat311;
  EXPECT_EQ(set(OMX_VexaIndexParamVideoDivx, &divx), OMX_ErrorUnsupportedSetting);
  divx.eFormat = 4;
  EXPECT_EQ(set(OMX_VexaIndexParamVideoDivx, &divx), NONE);

  auto priority = omx_record<OMX_PRIORITYMGMTTYPE>();
  // Two different values, so that swapped fields would be noticed.
  priority.nGroupPriority = 7;
  priority.nGroupID = 9;
  ASSERT_EQ(set(OMX_IndexParamPriorityMgmt, &priority), NONE);
  EXPECT_EQ(peer::priority(c).nGroupPriority, 7u);
  EXPECT_EQ(peer::priority(c).nGroupID, 9u);

  auto supplier = omx_record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
  supplier.nPortIndex = 1;
  supplier.eBufferSupplier = OMX_BufferSupplyInput;
  ASSERT_EQ(set(OMX_IndexParamCompBufferSupplier, &supplier), NONE);
  EXPECT_EQ(peer::supplier(c), OMX_BufferSupplyInput);
  supplier.nPortIndex = 2;
  EXPECT_EQ(set(OMX_IndexParamCompBufferSupplier, &supplier), OMX_ErrorBadPortIndex);
}

TEST_F(Parameters, GetThenSetRoundTripOnBothPorts) {
  omx_vdec& c = loaded();
  for (OMX_U32 port : {0u, 1u}) {
    SCOPED_TRACE(port);
    // Chooses the requirement record that belongs to the port, to be compared byte for byte after
    // the write.
    const vdec_allocatorproperty before = port == 0 ? peer::ip_buf(c) : peer::op_buf(c);
    OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(port);
    EXPECT_EQ(def.eDir, port == 0 ? OMX_DirInput : OMX_DirOutput);
    EXPECT_EQ(def.nBufferSize, before.buffer_size);
    EXPECT_EQ(def.nBufferCountActual, before.actual_count);
    EXPECT_EQ(def.nBufferCountMin, before.min_count);
    EXPECT_EQ(def.bEnabled, OMX_TRUE);
    EXPECT_EQ(def.format.video.xFramerate, 30u);
    EXPECT_EQ(def.format.video.nFrameWidth, 1280u);
    EXPECT_EQ(def.format.video.nFrameHeight, 720u);
    EXPECT_EQ(def.eDomain, OMX_PortDomainVideo);
    EXPECT_EQ(def.nSize, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
    // Writes back exactly what was read. Clients commonly read a definition, change one field and
    // write it again, so the unchanged record must be accepted and leave the requirements alone.
    ASSERT_EQ(set(OMX_IndexParamPortDefinition, &def), NONE);
    const vdec_allocatorproperty after = port == 0 ? peer::ip_buf(c) : peer::op_buf(c);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
  }
  OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(0);
  EXPECT_EQ(def.format.video.eCompressionFormat, OMX_VIDEO_CodingAVC);
  // A bad port is reported in two ways, by the error and by eDir becoming OMX_DirMax. The picture
  // width from the earlier read remains, so the rest of the record is not cleared.
  def.nPortIndex = 2;
  EXPECT_EQ(get(OMX_IndexParamPortDefinition, &def), OMX_ErrorBadPortIndex);
  EXPECT_EQ(def.eDir, OMX_DirMax);
  EXPECT_EQ(def.format.video.nFrameWidth, 1280u);
  // The output definition reads the picture size from the driver.
  def.nPortIndex = 1;
  harlow::emu::refuse(VDEC_IOCTL_GET_PICRES);
  EXPECT_EQ(get(OMX_IndexParamPortDefinition, &def), OMX_ErrorHardware);
}

TEST_F(Parameters, ProfileEnumeration) {
  struct row {
    const char* name;
    std::vector<std::pair<OMX_U32, OMX_U32>> levels;
    bool end_logged;
  };
  // Pairs of profile and level in the order the component must list them. An empty list means that
  // the very first query already answers OMX_ErrorNoMore. The last column says whether the end of
  // the list is logged, which differs between decoders.
  const row rows[] = {
      {"OMX.vexa.video.decoder.avc", {{0x1, 0x200}, {0x2, 0x200}, {0x8, 0x200}}, false},
      {"OMX.vexa.video.decoder.h263", {{0x1, 0x80}}, true},
      {"OMX.vexa.video.decoder.mpeg4", {{0x1, 0x80}, {0x8000, 0x80}}, true},
      {"OMX.vexa.video.decoder.divx", {}, false},
      {"OMX.vexa.video.decoder.vc1", {}, false},
      {"OMX.vexa.video.decoder.wmv", {}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    loaded(r.name);
    std::vector<std::pair<OMX_U32, OMX_U32>> seen;
    auto q = omx_record<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
    OMX_ERRORTYPE result = NONE;
    // The record's own index field is the loop counter. The bound of 10 stops a list that never
    // ends; in that case result would still be NONE and the check after the loop would fail.
    for (q.nProfileIndex = 0; q.nProfileIndex < 10; ++q.nProfileIndex) {
      // Clearing before each query leaves only the output of the final one, the call that ended
      // the list, for the log check below.
      harlow::log::clear_capture();
      result = get(OMX_IndexParamVideoProfileLevelQuerySupported, &q);
      if (result != NONE) break;
      seen.emplace_back(q.eProfile, q.eLevel);
    }
    EXPECT_EQ(result, OMX_ErrorNoMore);
    EXPECT_EQ(seen, r.levels);
    EXPECT_EQ(harlow::log::captured_contains("nProfileIndex ret NoMore"), r.end_logged);
    q.nPortIndex = 1;
    // Back to a low index, so that the refusal is due to the port and not to the end of the list.
    q.nProfileIndex = 0;
    EXPECT_EQ(get(OMX_IndexParamVideoProfileLevelQuerySupported, &q), OMX_ErrorBadPortIndex);
    component_.reset();
  }
}

TEST_F(Parameters, RoleEnumerationAndSetting) {
  for (const char* name : k_all_names) {
    SCOPED_TRACE(name);
    loaded(name);
    // The prefix "OMX.vexa.video.decoder." is 23 characters long, so "OMX.vexa.video.decoder.avc"
    // yields "video_decoder.avc". The wmv name is the exception: it shares the vc1 role.
    const std::string expected = std::string(name).find("wmv") != std::string::npos
                                     ? "video_decoder.vc1"
                                     : "video_decoder." + std::string(name).substr(23);
    OMX_U8 role[OMX_MAX_STRINGNAME_SIZE];
    // With no zero byte in the buffer beforehand, the string comparison holds only if the call
    // writes the terminator itself.
    std::memset(role, 0x5A, sizeof(role));
    ASSERT_EQ(component_->component_role_enum(nullptr, role, 0), NONE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(role)), expected);
    EXPECT_EQ(component_->component_role_enum(nullptr, role, 1), OMX_ErrorNoMore);
    EXPECT_EQ(component_->component_role_enum(nullptr, nullptr, 0), OMX_ErrorBadParameter);
    // Entry 1 would answer OMX_ErrorNoMore with a real buffer, so this shows that the null pointer
    // is checked before the index.
    EXPECT_EQ(component_->component_role_enum(nullptr, nullptr, 1), OMX_ErrorBadParameter);

    auto r = omx_record<OMX_PARAM_COMPONENTROLETYPE>();
    // The extra byte copies the terminating zero along with the text.
    std::memcpy(r.cRole, expected.c_str(), expected.size() + 1);
    EXPECT_EQ(set(OMX_IndexParamStandardComponentRole, &r), NONE);
    // A role that is not this name's, also one filling all 128 bytes, is refused.
    std::strcpy(reinterpret_cast<char*>(r.cRole), "video_decoder.mpeg2");
    EXPECT_EQ(set(OMX_IndexParamStandardComponentRole, &r), OMX_ErrorUnsupportedSetting);
    // No terminator is left anywhere in the array, so the comparison of roles has to stop at the
    // array's end by itself.
    std::memset(r.cRole, 'x', sizeof(r.cRole));
    EXPECT_EQ(set(OMX_IndexParamStandardComponentRole, &r), OMX_ErrorUnsupportedSetting);
    component_.reset();
  }
  // An object whose init named none of the six answers an invalid name.
  make();
  // The failed init leaves the object alive but without a decoder kind, and the role query below
  // must cope with that.
  EXPECT_EQ(init("OMX.vexa.video.decoder.mpeg2"), OMX_ErrorInvalidComponentName);
  OMX_U8 role[OMX_MAX_STRINGNAME_SIZE];
  EXPECT_EQ(component_->component_role_enum(nullptr, role, 0), OMX_ErrorInvalidComponentName);
}

}  // namespace
}  // namespace harlow::test
