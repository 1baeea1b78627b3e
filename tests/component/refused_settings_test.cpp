// A refused SetParameter or SetConfig changes nothing the client or the driver can see: asked
// again it is refused again with the same answer, both port definitions read back as before,
// and the driver holds the settings and requirements it held before. One row per refusing road,
// each refusal coming from the record itself, from the state, or from the driver (the emulator
// refuses a request once, or a picture above 3600 macroblocks or with a side above 1280, as the
// 720p hardware does).
#include <functional>

#include "tests/component/params_fixture.h"

namespace harlow::test {
namespace {

constexpr char kAvc[] = "OMX.vexa.video.decoder.avc";
constexpr char kVc1[] = "OMX.vexa.video.decoder.vc1";
constexpr char kDivx[] = "OMX.vexa.video.decoder.divx";

// An avcC record with one 4-byte SPS and one 2-byte PPS and 4-byte NAL lengths.
const uint8_t kAvcc[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0xA1,
                         0xA2, 0xA3, 0xA4, 0x01, 0x00, 0x02, 0xB1, 0xB2};

// Compares field by field, so bytes outside these five members, such as padding, cannot make two
// equal requirements differ. reconfig_test.cpp compares whole records with memcmp instead.
bool same(const vdec_allocatorproperty& a, const vdec_allocatorproperty& b) {
  return a.buffer_type == b.buffer_type && a.min_count == b.min_count &&
         a.actual_count == b.actual_count && a.buffer_size == b.buffer_size &&
         a.alignment == b.alignment;
}

// What a client and the driver can see of the settings.
struct visible {
  // Both definitions come from get_parameter, so they hold the component's answer to a client,
  // while the members below come from the emulated decoder or the peer.
  OMX_PARAM_PORTDEFINITIONTYPE in;   // read first: it reports the recorded picture size
  OMX_PARAM_PORTDEFINITIONTYPE out;
  // The driver's side.
  harlow::emu::picture_geometry geometry;
  uint32_t output_format, extradata, picture_order;
  vdec_framerate frame_rate;
  // The requirements the driver last took for each port, as opposed to the ones the port
  // definitions report. A component that changed its own copy but was refused by the driver would
  // show a difference in one place and not in the other.
  vdec_allocatorproperty accepted_in, accepted_out;
  // What later decisions of the component follow.
  uint32_t recorded_order, ts_reorder, extradata_word, arbitrary_bytes;
  // Holds its own copy of the configuration bytes, so a snapshot stays comparable after the
  // component replaces or drops its configuration.
  omx_vdec_params_peer::stored_config config;
  uint32_t nal_length;
};

// Uses EXPECT rather than ASSERT, so one run lists every compared field that a refused call
// disturbed.
void expect_same_port(const OMX_PARAM_PORTDEFINITIONTYPE& a,
                      const OMX_PARAM_PORTDEFINITIONTYPE& b) {
  EXPECT_EQ(a.nBufferCountActual, b.nBufferCountActual);
  EXPECT_EQ(a.nBufferCountMin, b.nBufferCountMin);
  EXPECT_EQ(a.nBufferSize, b.nBufferSize);
  EXPECT_EQ(a.format.video.nFrameWidth, b.format.video.nFrameWidth);
  EXPECT_EQ(a.format.video.nFrameHeight, b.format.video.nFrameHeight);
  EXPECT_EQ(a.format.video.nStride, b.format.video.nStride);
  EXPECT_EQ(a.format.video.nSliceHeight, b.format.video.nSliceHeight);
  EXPECT_EQ(a.format.video.xFramerate, b.format.video.xFramerate);
  EXPECT_EQ(a.format.video.eColorFormat, b.format.video.eColorFormat);
}

// The inner blocks end each SCOPED_TRACE early; without them the failures of the driver and
// component checks further down would also be labelled with a port.
void expect_same(const visible& a, const visible& b) {
  {
    SCOPED_TRACE("input port");
    expect_same_port(a.in, b.in);
  }
  {
    SCOPED_TRACE("output port");
    expect_same_port(a.out, b.out);
  }
  EXPECT_EQ(a.geometry.width, b.geometry.width);
  EXPECT_EQ(a.geometry.height, b.geometry.height);
  EXPECT_EQ(a.output_format, b.output_format);
  EXPECT_EQ(a.extradata, b.extradata);
  EXPECT_EQ(a.picture_order, b.picture_order);
  EXPECT_EQ(a.frame_rate.fps_numerator, b.frame_rate.fps_numerator);
  EXPECT_EQ(a.frame_rate.fps_denominator, b.frame_rate.fps_denominator);
  EXPECT_TRUE(same(a.accepted_in, b.accepted_in));
  EXPECT_TRUE(same(a.accepted_out, b.accepted_out));
  EXPECT_EQ(a.recorded_order, b.recorded_order);
  EXPECT_EQ(a.ts_reorder, b.ts_reorder);
  EXPECT_EQ(a.extradata_word, b.extradata_word);
  EXPECT_EQ(a.arbitrary_bytes, b.arbitrary_bytes);
  // A size recorded without any bytes behind it is caught here too: codec_config() then returns a
  // vector of that size, which differs from an empty one.
  EXPECT_EQ(a.config.present, b.config.present);
  EXPECT_EQ(a.config.bytes, b.config.bytes);
  EXPECT_EQ(a.nal_length, b.nal_length);
}

class RefusedSettings : public ParamsFixture {
 protected:
  // Takes a snapshot of the current row's component. It needs loaded() to have run, since it
  // dereferences component_ and dec_, and it must run with no fault pending, because
  // port_definition() expects its get_parameter call to succeed.
  visible look() {
    omx_vdec& c = *component_;
    visible v;
    v.in = port_definition(0);
    v.out = port_definition(1);
    v.geometry = dec_->geometry();
    v.output_format = dec_->output_format();
    v.extradata = dec_->extradata();
    v.picture_order = dec_->picture_order();
    v.frame_rate = dec_->frame_rate();
    v.accepted_in = dec_->accepted(0);
    v.accepted_out = dec_->accepted(1);
    // The component's own record of the order, kept beside the decoder's value in picture_order. A
    // refused change that updated just one of the two sides is visible this way.
    v.recorded_order = peer::picture_order(c);
    v.ts_reorder = peer::ts_reorder(c);
    v.extradata_word = peer::extradata_word(c);
    v.arbitrary_bytes = peer::arbitrary_bytes(c);
    v.config = peer::codec_config(c);
    v.nal_length = peer::nal_length(c);
    return v;
  }

  OMX_ERRORTYPE set_parameter(OMX_INDEXTYPE index, void* data) {
    return component_->set_parameter(nullptr, index, data);
  }
  // Takes a plain uint32_t so that standard, vendor and made-up indices all pass through the same
  // conversion.
  OMX_ERRORTYPE set_config(uint32_t index, void* data) {
    return component_->set_config(nullptr, vexa_index_arg(index), data);
  }

  // Port `port`'s definition as read, changed by `edit`, set.
  OMX_ERRORTYPE set_definition(OMX_U32 port,
                               const std::function<void(OMX_PARAM_PORTDEFINITIONTYPE&)>& edit) {
    // Starting from the definition just read leaves every field that `edit` does not touch at its
    // current value, so a refusal can be put down to the edited fields or to the injected fault.
    OMX_PARAM_PORTDEFINITIONTYPE def = port_definition(port);
    edit(def);
    return set_parameter(OMX_IndexParamPortDefinition, &def);
  }
  OMX_ERRORTYPE set_color(OMX_COLOR_FORMATTYPE format) {
    auto f = omx_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    f.nPortIndex = 1;
    f.eColorFormat = format;
    return set_parameter(OMX_IndexParamVideoPortFormat, &f);
  }
  OMX_ERRORTYPE set_order(OMX_U32 order) {
    auto p = omx_record<OMX_VEXA_PARAM_PICTUREORDERTYPE>();
    p.eOutputPictureOrder = order;
    return set_parameter(OMX_VexaIndexParamVideoDecoderPictureOrder, &p);
  }
  OMX_ERRORTYPE set_codec_config(const uint8_t* bytes, OMX_U32 size) {
    // The cast is there because the record's member is a non-const pointer. The bytes in kAvcc are
    // constant, so nothing may write through it. A null pointer with a non-zero size is passed on
    // as it is, which one row relies on.
    OMX_VEXA_VIDEO_CODEC_CONFIG record = {0x12345678, size, const_cast<uint8_t*>(bytes)};
    return set_config(OMX_VexaIndexVideoCodecConfig, &record);
  }
};

// One refusing call with the answer it must give. The std::function members may be left as {},
// which tests false, so the loop checks setup and fault before calling them; call is required.
struct refusal_row {
  const char* what;
  const char* name;  // component name
  OMX_ERRORTYPE expected;
  std::function<void()> setup;  // before anything is looked at; may be empty
  // Runs three times for each row, so it has to be repeatable: a refusal armed in the emulator is
  // used up by one request and must be armed again for the next call.
  std::function<void()> fault;  // before each call: what the driver refuses, or the state the
                                // call is made in (Loaded again after it); may be empty
  std::function<OMX_ERRORTYPE()> call;
};

TEST_F(RefusedSettings, ChangeNothingAndAreRefusedAgain) {
  using emu_fault = std::function<void()>;
  // Arms nothing yet; it returns a function that does so when the loop calls it. The code is
  // captured by value because the parameter is gone by then.
  auto refuse = [](unsigned long code) -> emu_fault {
    return [code] { harlow::emu::refuse(code); };
  };
  // Writes the state directly without a transition, so the port stays enabled and the decoder is
  // untouched; only the state check can tell the difference.
  auto in_executing = [this] { peer::set_state(*component_, OMX_StateExecuting); };
  auto store_avcc = [this] {
    // A failing ASSERT returns from this lambda only, not from the test, and it needs a function
    // returning void.
    ASSERT_EQ(set_codec_config(kAvcc, sizeof(kAvcc)), OMX_ErrorNone);
  };
  // Reads the minimum when the row's call runs, because component_ is a different object for each
  // row.
  auto min_in = [this] { return peer::ip_buf(*component_).min_count; };
  auto min_out = [this] { return peer::op_buf(*component_).min_count; };
  // Values are captured by copy, as the returned editor outlives this call. Of the sizes used
  // below, 1920x1080 is 120 x 68 = 8160 macroblocks, while 1281x16 is just 81 x 1 and so fails on
  // its side alone. 640x480 is 40 x 30 = 1200 and passes, which lets that row fail later, at the
  // requirement read.
  auto size = [](OMX_U32 w, OMX_U32 h, OMX_U32 fps) {
    return [w, h, fps](OMX_PARAM_PORTDEFINITIONTYPE& d) {
      d.format.video.nFrameWidth = w;
      d.format.video.nFrameHeight = h;
      d.format.video.xFramerate = fps;
    };
  };

  // The table is built before the loop has created a component, so whatever depends on one sits
  // inside a lambda. Capturing the helpers by reference works because the rows do not outlive this
  // function.
  const refusal_row rows[] = {
      // Input port definition.
      {"input size above 3600 macroblocks", kAvc, OMX_ErrorUnsupportedSetting, {}, {},
       [&] { return set_definition(0, size(1920, 1080, 25)); }},
      {"input side above 1280", kAvc, OMX_ErrorUnsupportedSetting, {}, {},
       [&] { return set_definition(0, size(1281, 16, 0)); }},
      {"input size taken, output requirements unreadable", kAvc,
       OMX_ErrorInsufficientResources, {}, refuse(VDEC_IOCTL_GET_BUFFER_REQ),
       [&] { return set_definition(0, size(640, 480, 25)); }},
      {"input count below the minimum", kAvc, OMX_ErrorBadParameter, {}, {},
       [&] {
         return set_definition(0, [&](OMX_PARAM_PORTDEFINITIONTYPE& d) {
           // An acceptable frame rate travels with the bad count. If the component applied the
           // rate before refusing the count, the port definition or the driver's frame rate could
           // give it away.
           d.format.video.xFramerate = 25;
           d.nBufferCountActual = min_in() - 1;
         });
       }},
      {"input buffer size off by 4", kAvc, OMX_ErrorBadParameter, {}, {},
       [&] {
         return set_definition(0, [](OMX_PARAM_PORTDEFINITIONTYPE& d) {
           d.format.video.xFramerate = 25;
           d.nBufferSize += 4;
         });
       }},
      {"input requirement refused by the driver", kAvc, OMX_ErrorInsufficientResources, {},
       refuse(VDEC_IOCTL_SET_BUFFER_REQ),
       [&] {
         return set_definition(0, [&](OMX_PARAM_PORTDEFINITIONTYPE& d) {
           d.format.video.xFramerate = 25;
           // One above the minimum passes the count check, so the refusal has to come from the
           // driver. The expected answer shows which: OMX_ErrorInsufficientResources here,
           // OMX_ErrorBadParameter for a bad count.
           d.nBufferCountActual = min_in() + 1;
         });
       }},
      {"input definition on an enabled port outside Loaded", kAvc,
       OMX_ErrorIncorrectStateOperation, {}, in_executing,
       [&] { return set_definition(0, size(640, 480, 25)); }},
      // Output port definition.
      {"output count below the minimum", kAvc, OMX_ErrorBadParameter, {}, {},
       [&] {
         return set_definition(1, [&](OMX_PARAM_PORTDEFINITIONTYPE& d) {
           d.nBufferCountActual = min_out() - 1;
         });
       }},
      {"output buffer size one byte over", kAvc, OMX_ErrorBadParameter, {}, {},
       [&] { return set_definition(1, [](OMX_PARAM_PORTDEFINITIONTYPE& d) { ++d.nBufferSize; }); }},
      {"output requirement refused by the driver", kAvc, OMX_ErrorInsufficientResources, {},
       refuse(VDEC_IOCTL_SET_BUFFER_REQ),
       [&] {
         return set_definition(1, [&](OMX_PARAM_PORTDEFINITIONTYPE& d) {
           d.nBufferCountActual = min_out() + 1;
         });
       }},
      {"definition of direction OMX_DirMax", kAvc, OMX_ErrorBadPortIndex, {}, {},
       [&] {
         // The port index stays a valid 0; the direction alone causes the bad port answer.
         return set_definition(0, [](OMX_PARAM_PORTDEFINITIONTYPE& d) { d.eDir = OMX_DirMax; });
       }},
      // Output colour format.
      {"colour format the port does not list", kAvc, OMX_ErrorBadParameter, {}, {},
       [&] { return set_color(OMX_COLOR_FormatYUV420Planar); }},
      {"tiled layout refused by the driver", kAvc, OMX_ErrorUnsupportedSetting, {},
       refuse(VDEC_IOCTL_SET_OUTPUT_FORMAT),
       [&] { return set_color(OMX_COLOR_FormatYUV420SemiPlanarTiled); }},
      {"tiled layout taken, output requirements unreadable", kAvc,
       OMX_ErrorInsufficientResources, {}, refuse(VDEC_IOCTL_GET_BUFFER_REQ),
       [&] { return set_color(OMX_COLOR_FormatYUV420SemiPlanarTiled); }},
      // Picture order.
      {"picture order 3", kVc1, OMX_ErrorBadParameter, {}, {}, [&] { return set_order(3); }},
      {"decode order refused by the driver", kVc1, OMX_ErrorUnsupportedSetting, {},
       refuse(VDEC_IOCTL_SET_PICTURE_ORDER), [&] { return set_order(2); }},
      {"display order refused by the driver", kAvc, OMX_ErrorUnsupportedSetting,
       [&] { ASSERT_EQ(set_order(2), OMX_ErrorNone); }, refuse(VDEC_IOCTL_SET_PICTURE_ORDER),
       [&] { return set_order(1); }},
      // Extradata switches.
      {"macroblock map refused by the driver", kAvc, OMX_ErrorUnsupportedSetting, {},
       refuse(VDEC_IOCTL_SET_EXTRADATA),
       [&] { return set_switch(OMX_VexaIndexParamMBMapExtradata, true); }},
      {"macroblock map taken, output requirements unreadable", kAvc,
       OMX_ErrorInsufficientResources, {}, refuse(VDEC_IOCTL_GET_BUFFER_REQ),
       [&] { return set_switch(OMX_VexaIndexParamMBMapExtradata, true); }},
      {"frame information, output requirements unreadable", kAvc,
       OMX_ErrorInsufficientResources, {}, refuse(VDEC_IOCTL_GET_BUFFER_REQ),
       [&] { return set_switch(OMX_VexaIndexParamFrameInfoExtradata, true); }},
      {"frame information, output requirement refused", kAvc, OMX_ErrorInsufficientResources,
       {}, refuse(VDEC_IOCTL_SET_BUFFER_REQ),
       [&] { return set_switch(OMX_VexaIndexParamFrameInfoExtradata, true); }},
      {"extradata outside Loaded", kAvc, OMX_ErrorIncorrectStateOperation, {}, in_executing,
       [&] { return set_switch(OMX_VexaIndexParamInterlaceExtradata, true); }},
      // The other indices.
      {"framing code 2", kAvc, OMX_ErrorUnsupportedSetting, {}, {},
       [&] {
         auto p = omx_record<OMX_VEXA_PARAM_FRAMEPACKINGTYPE>();
         p.nFramePackingFormat = 2;
         return set_parameter(OMX_VexaIndexParamFramePackingFormat, &p);
       }},
      {"DivX 3.11", kDivx, OMX_ErrorUnsupportedSetting, {}, {},
       [&] {
         auto p = omx_record<OMX_VEXA_PARAM_DIVXTYPE>();
         p.eFormat = OMX_VEXA_DivxFormat311;
         return set_parameter(OMX_VexaIndexParamVideoDivx, &p);
       }},
      {"another component's role", kAvc, OMX_ErrorUnsupportedSetting, {}, {},
       [&] {
         auto r = omx_record<OMX_PARAM_COMPONENTROLETYPE>();
         // cRole is an array of OMX_U8, hence the cast. The role is well formed but belongs to a
         // different decoder than the AVC one loaded here.
         std::strcpy(reinterpret_cast<char*>(r.cRole), "video_decoder.mpeg4");
         return set_parameter(OMX_IndexParamStandardComponentRole, &r);
       }},
      {"buffer supplier of port 2", kAvc, OMX_ErrorBadPortIndex, {}, {},
       [&] {
         auto s = omx_record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
         // The ports are 0 and 1, so 2 is the first index out of range; the supplier value itself
         // is a valid one.
         s.nPortIndex = 2;
         s.eBufferSupplier = OMX_BufferSupplyOutput;
         return set_parameter(OMX_IndexParamCompBufferSupplier, &s);
       }},
      {"unknown parameter index", kAvc, OMX_ErrorUnsupportedIndex, {}, {},
       [&] {
         // A real word to point at, so the refusal is about the index and not about a null
         // pointer.
         uint32_t word = 1;
         return set_parameter(static_cast<OMX_INDEXTYPE>(0x7F0000FF), &word);
       }},
      // Configuration, with a codec configuration stored before.
      {"avcC record cut short", kAvc, OMX_ErrorBadParameter, store_avcc, {},
       [&] { return set_codec_config(kAvcc, 10); }},
      {"codec configuration without bytes", kAvc, OMX_ErrorBadParameter, store_avcc, {},
       [&] { return set_codec_config(nullptr, 17); }},
      {"VC-1 configuration of 3 bytes", kVc1, OMX_ErrorBadParameter, {}, {},
       [&] { return set_codec_config(kAvcc, 3); }},
      {"NAL size 3", kAvc, OMX_ErrorBadParameter, store_avcc, {},
       [&] {
         auto n = omx_record<OMX_VIDEO_CONFIG_NALSIZE>();
         // The configuration stored by setup declares 4-byte lengths, and the snapshot holds both
         // its bytes and the component's NAL length, so a 3 that slipped in would show.
         n.nNaluBytes = 3;
         return set_config(OMX_IndexConfigVideoNalSize, &n);
       }},
      {"unknown configuration index", kAvc, OMX_ErrorNotImplemented, store_avcc, {},
       [&] {
         uint32_t word = 1;
         return set_config(0x7F0000FF, &word);
       }},
  };

  for (const refusal_row& r : rows) {
    SCOPED_TRACE(r.what);
    omx_vdec& c = loaded(r.name);
    if (r.setup) r.setup();
    // Taken after setup, so what setup stored or changed counts as the state to preserve.
    const visible before = look();
    // Asked twice before anything is read back: the second answer is judged on what the first
    // left behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt == 0 ? "first call" : "same call again");
      if (r.fault) r.fault();
      EXPECT_EQ(r.call(), r.expected);
      // Drops a refusal the call never reached; left armed, it could hit the reads in look() or
      // the next call instead.
      harlow::emu::clear_faults();
      // Undoes in_executing before the snapshot. For the other rows the state is Loaded already.
      peer::set_state(c, OMX_StateLoaded);
    }
    expect_same(look(), before);
    // A third call, because reading the definitions back might itself alter what the component
    // goes by; the answer must be the same after that too.
    if (r.fault) r.fault();
    EXPECT_EQ(r.call(), r.expected) << "after reading back";
    harlow::emu::clear_faults();
    peer::set_state(c, OMX_StateLoaded);
    // Ends this row's component before the next loaded() makes another. `c` refers to the object
    // destroyed here, so nothing may use it after this point.
    component_.reset();
  }
}

}  // namespace
}  // namespace harlow::test
