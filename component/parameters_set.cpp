// set_parameter: the parameter records the client can change.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "component/component_names.h"
#include "component/extradata_flags.h"
#include "component/omx_records.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"
#include "vexa_extensions.h"

using harlow::sized_record;

namespace {

// The extradata kind behind each switch index.
struct extradata_switch_row {
  uint32_t index;  // OMX_VexaIndexParam...Extradata
  uint32_t flag;   // selection bit it switches
};
// An index listed here is handled before the switch in set_parameter, so a new extradata kind
// needs only a row in this table and no case there.
const extradata_switch_row k_extradata_switches[] = {
    {static_cast<uint32_t>(OMX_VexaIndexParamMBMapExtradata), DRIVER_EXTRADATA_MB_MAP},
    {static_cast<uint32_t>(OMX_VexaIndexParamFrameInfoExtradata), EXTRADATA_FRAME_INFO},
    {static_cast<uint32_t>(OMX_VexaIndexParamInterlaceExtradata), EXTRADATA_INTERLACE},
    {static_cast<uint32_t>(OMX_VexaIndexParamStreamTimingExtradata), EXTRADATA_STREAM_TIMING},
};

// Null is the normal answer for an index that is not an extradata switch; set_parameter then goes
// on to its switch statement. The returned row lives in the constant table, so the pointer stays
// valid.
const extradata_switch_row* find_extradata_switch(uint32_t index) {
  for (const extradata_switch_row& row : k_extradata_switches) {
    if (row.index == index) return &row;
  }
  return nullptr;
}

// Codec records the component takes without reading a field.
template <typename T>
OMX_ERRORTYPE accept_codec_record(void* data) {
  return sized_record<T>(data) != nullptr ? OMX_ErrorNone : OMX_ErrorBadParameter;
}

int send_u32(int fd, unsigned long code, uint32_t value) {
  // The driver gets the address of the local parameter, which is enough because the value is only
  // needed until ioctl returns. The second pointer stays null as no reply is expected.
  vdec_ioctl_args args = {&value, nullptr};
  return harlow::sys::ioctl(fd, code, &args);
}

}  // namespace

OMX_ERRORTYPE omx_vdec::set_parameter(OMX_HANDLETYPE, OMX_INDEXTYPE paramIndex,
                                      OMX_PTR paramData) {
  // As in get_parameter, the Invalid state wins over a null record.
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Set Param in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  if (paramData == nullptr) return OMX_ErrorBadParameter;

  const uint32_t index = vexa_index_value(paramIndex);
  if (const extradata_switch_row* row = find_extradata_switch(index)) {
    OMX_VEXA_PARAM_EXTRADATA_SWITCH value;
    std::memcpy(&value, paramData, sizeof(value));
    // Any nonzero bEnable counts as on, not just OMX_TRUE. The result of enable_extradata is the
    // answer to the client.
    return enable_extradata(row->flag, value.bEnable != 0);
  }

  switch (index) {
    case OMX_IndexParamPriorityMgmt: {
      const auto* priority = sized_record<const OMX_PRIORITYMGMTTYPE>(paramData);
      if (priority == nullptr) return OMX_ErrorBadParameter;
      if (m_state.load() != OMX_StateLoaded) {
        VDEC_LOG("Set Parameter called in Invalid State\n");
        return OMX_ErrorIncorrectStateOperation;
      }
      // Only the two group fields are taken over, so the size and version words of the client's
      // record never reach m_priority_mgm.
      m_priority_mgm.nGroupPriority = priority->nGroupPriority;
      m_priority_mgm.nGroupID = priority->nGroupID;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamStandardComponentRole: {
      const auto* role = sized_record<const OMX_PARAM_COMPONENTROLETYPE>(paramData);
      if (role == nullptr) return OMX_ErrorBadParameter;
      // The role is fixed once a move to Idle has begun: in_loaded_for_setup also refuses while
      // the state still reads Loaded but IDLE_PENDING is set.
      if (!in_loaded_for_setup()) {
        VDEC_LOG("Set Parameter called in Invalid State\n");
        return OMX_ErrorIncorrectStateOperation;
      }
      // The role is not free to choose. The component kind selects a row, and the client may only
      // ask for the role in that row.
      const component_name_row* name = find_component_name(drv_ctx.kind);
      if (name == nullptr) {
        VDEC_LOG("Setparameter: unknown param %.128s\n", drv_ctx.kind);
        return OMX_ErrorInvalidComponentName;
      }
      const char* asked = reinterpret_cast<const char*>(role->cRole);
      // The bound keeps the comparison inside cRole even when the client left out the terminator.
      // A longer string that merely begins with the expected role is refused, because the
      // comparison also covers the terminator of name->role.
      if (std::strncmp(asked, name->role, sizeof(role->cRole)) != 0) {
        VDEC_LOG("Setparameter: unknown Index %.128s\n", asked);
        return OMX_ErrorUnsupportedSetting;
      }
      // Clearing first and then copying at most sizeof(m_role) - 1 bytes keeps m_role terminated.
      // It also leaves no bytes of an earlier role behind, which matters because get_parameter
      // hands out the whole array.
      std::memset(m_role, 0, sizeof(m_role));
      std::memcpy(m_role, name->role, strnlen(name->role, sizeof(m_role) - 1));
      return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: {
      const auto* def = sized_record<const OMX_PARAM_PORTDEFINITIONTYPE>(paramData);
      return def != nullptr ? set_port_definition(def) : OMX_ErrorBadParameter;
    }
    case OMX_IndexParamCompBufferSupplier: {
      const auto* supplier = sized_record<const OMX_PARAM_BUFFERSUPPLIERTYPE>(paramData);
      if (supplier == nullptr) return OMX_ErrorBadParameter;
      if (supplier->nPortIndex > 1) return OMX_ErrorBadPortIndex;
      // Recorded as given, as long as it is a value of the type at all.
      const uint32_t word = harlow::enum_word(supplier->eBufferSupplier);
      // The comparison is unsigned, so a word that would be negative as an enum value is far above
      // the maximum and is refused too. Only after this test is the cast back to the enum type
      // made.
      if (word > static_cast<uint32_t>(OMX_BufferSupplyMax)) return OMX_ErrorBadParameter;
      m_buffer_supplier.eBufferSupplier = static_cast<OMX_BUFFERSUPPLIERTYPE>(word);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoPortFormat: {
      const auto* format = sized_record<const OMX_VIDEO_PARAM_PORTFORMATTYPE>(paramData);
      if (format == nullptr) return OMX_ErrorBadParameter;
      // Only the output port has a choice of format. For any other port index the record is
      // accepted and nothing changes.
      return format->nPortIndex == 1
                 ? set_output_color_format(harlow::enum_word(format->eColorFormat))
                 : OMX_ErrorNone;
    }
    case OMX_IndexParamVideoMpeg4:
      return accept_codec_record<const OMX_VIDEO_PARAM_MPEG4TYPE>(paramData);
    case OMX_IndexParamVideoAvc:
      return accept_codec_record<const OMX_VIDEO_PARAM_AVCTYPE>(paramData);
    case OMX_IndexParamVideoH263:
      return accept_codec_record<const OMX_VIDEO_PARAM_H263TYPE>(paramData);
    case static_cast<uint32_t>(OMX_VexaIndexParamFramePackingFormat): {
      const auto* packing = sized_record<const OMX_VEXA_PARAM_FRAMEPACKINGTYPE>(paramData);
      if (packing == nullptr) return OMX_ErrorBadParameter;
      // Framing concerns the input port alone, so a record for another port is accepted without
      // its format being looked at.
      if (packing->nPortIndex != 0) return OMX_ErrorNone;
      const OMX_U32 code = packing->nFramePackingFormat;
      if (code != OMX_VEXA_FramePacking_Arbitrary &&
          code != OMX_VEXA_FramePacking_OnlyOneCompleteFrame) {
        VDEC_LOG("Setparameter: unknown FramePacking format %d\n", static_cast<int>(code));
        return OMX_ErrorUnsupportedSetting;
      }
      // Input buffers are made for one mode; it cannot change under them.
      if (!in_loaded_for_setup() && !input_port_empty()) {
        VDEC_LOG("Set Parameter called in Invalid State\n");
        return OMX_ErrorIncorrectStateOperation;
      }
      // Reached in Loaded with no move to Idle pending, or in any other valid state as long as
      // port 0 holds no buffers. 1 stands for arbitrary chunks, 0 for one complete frame per
      // buffer.
      m_arbitrary_bytes = code == OMX_VEXA_FramePacking_Arbitrary ? 1 : 0;
      return OMX_ErrorNone;
    }
    case static_cast<uint32_t>(OMX_VexaIndexParamVideoDivx): {
      const auto* divx = sized_record<const OMX_VEXA_PARAM_DIVXTYPE>(paramData);
      if (divx == nullptr) return OMX_ErrorBadParameter;
      // This one format is turned down; every other eFormat value is accepted, and nothing from
      // the record is stored.
      if (divx->eFormat == OMX_VEXA_DivxFormat311) {
        VDEC_LOG("set_parameter: DivX 3.11 not supported in 4v20 core.");
        return OMX_ErrorUnsupportedSetting;
      }
      return OMX_ErrorNone;
    }
    case static_cast<uint32_t>(OMX_VexaIndexParamVideoDecoderPictureOrder): {
      const auto* order = sized_record<const OMX_VEXA_PARAM_PICTUREORDERTYPE>(paramData);
      if (order == nullptr) return OMX_ErrorBadParameter;
      // The order is passed on unchecked because set_picture_order logs it as given and refuses
      // values outside the two known orders.
      return set_picture_order(order->eOutputPictureOrder);
    }
    default:
      VDEC_LOG("Setparameter: unknown param %d\n", static_cast<int>(index));
      return OMX_ErrorUnsupportedIndex;
  }
}

// Translates the OMX format to the driver's layout, sends it, and has the output requirements read
// again, since they depend on the layout. The recorded format goes back to the earlier one if
// either driver step fails, so drv_ctx.output_format keeps naming the layout that was in force
// before the call.
OMX_ERRORTYPE omx_vdec::set_output_color_format(uint32_t format) {
  uint32_t wanted;
  if (format == static_cast<uint32_t>(OMX_COLOR_FormatYUV420SemiPlanar)) {
    wanted = VDEC_YUV_FORMAT_NV12;
  } else if (format == static_cast<uint32_t>(OMX_COLOR_FormatYUV420SemiPlanarTiled)) {
    wanted = VDEC_YUV_FORMAT_TILE_4x2;
  } else {
    return OMX_ErrorBadParameter;
  }
  // Asking for the current layout succeeds at once, also while output buffers are held. Without
  // this early return such a harmless request would fail the buffer check below.
  if (wanted == drv_ctx.output_format) return OMX_ErrorNone;
  // The layout decides the output size, which buffers already held were made for.
  if (!in_loaded_for_setup() && !output_port_empty()) {
    VDEC_LOG("Set Parameter called in Invalid State\n");
    return OMX_ErrorIncorrectStateOperation;
  }
  // Kept for both failure paths below, and handed to reread_output_req along with the code of the
  // request that made the change.
  const uint32_t previous = drv_ctx.output_format;
  drv_ctx.output_format = wanted;
  if (send_u32(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_OUTPUT_FORMAT, wanted) < 0) {
    VDEC_LOG("\n Set output format failed");
    drv_ctx.output_format = previous;
    return OMX_ErrorUnsupportedSetting;
  }
  const OMX_ERRORTYPE result = reread_output_req(VDEC_IOCTL_SET_OUTPUT_FORMAT, &previous);
  // The driver accepted the layout here, but its new requirements could not be taken over, so the
  // recorded format must not stay ahead of the recorded buffer sizes.
  if (result != OMX_ErrorNone) drv_ctx.output_format = previous;
  return result;
}

// Two values are in play: the order the client asked for, which is recorded, and the order sent to
// the driver, which can differ while timestamp reordering is on. Nothing is recorded until the
// driver has accepted the request.
OMX_ERRORTYPE omx_vdec::set_picture_order(OMX_U32 order) {
  // The value as the client gave it, also one outside the two orders: that is what a client
  // looking for its mistake needs to see.
  if (order <= static_cast<OMX_U32>(INT32_MAX)) {
    // Up to 2147483647 the cast to int keeps the value. A larger one, such as 4294967295, would
    // show up as -1 here, so it takes the wider format in the other branch.
    VDEC_LOG("set_parameter: OMX_VexaIndexParamVideoDecoderPictureOrder %d\n",
             static_cast<int>(order));
  } else {
    VDEC_LOG("set_parameter: OMX_VexaIndexParamVideoDecoderPictureOrder %llu\n",
             static_cast<unsigned long long>(order));
  }
  uint32_t to_driver;
  if (order == VDEC_ORDER_DISPLAY) {
    // Reordering needs the pictures in decoding order from the driver.
    to_driver = m_ts_reorder.load() == 1 ? VDEC_ORDER_DECODE : VDEC_ORDER_DISPLAY;
  } else if (order == VDEC_ORDER_DECODE) {
    // Decoding order goes to the driver as it is, whatever m_ts_reorder says.
    to_driver = VDEC_ORDER_DECODE;
  } else {
    // An unknown order is refused before the driver or drv_ctx is touched.
    return OMX_ErrorBadParameter;
  }
  // The order changes only once the driver took it: a refusal leaves reordering as it was.
  if (send_u32(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_PICTURE_ORDER, to_driver) < 0) {
    VDEC_LOG("\n Set picture order failed");
    return OMX_ErrorUnsupportedSetting;
  }
  // This is the client's order, not to_driver. With m_ts_reorder at 1 and display order asked for,
  // the driver gets VDEC_ORDER_DECODE while VDEC_ORDER_DISPLAY is recorded. The cast loses
  // nothing, as only the two known orders get this far.
  drv_ctx.picture_order = static_cast<uint32_t>(order);
  if (order == VDEC_ORDER_DECODE) {
    // Nothing will swap with the picture reordering holds back: it goes to the client first,
    // and reordering is off from here on.
    (void)release_held_reorder_buffer();
  }
  return OMX_ErrorNone;
}
