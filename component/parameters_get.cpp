// get_parameter: the parameter records the client can read.
#include <cstring>
#include <mutex>

#include "component/omx_records.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "vexa_extensions.h"

using harlow::fill_header;
using harlow::sized_record;

namespace {

// The port-count record of one domain.
OMX_ERRORTYPE answer_ports(void* data, OMX_U32 ports) {
  // sized_record answers null for a record it does not accept, so the test has to come before
  // fill_header and the two field writes below.
  OMX_PORT_PARAM_TYPE* param = sized_record<OMX_PORT_PARAM_TYPE>(data);
  if (param == nullptr) return OMX_ErrorBadParameter;
  fill_header(param);
  param->nPorts = ports;
  // Port numbers start at 0, so an answer of two ports means ports 0 and 1, the same indexes the
  // port records below are checked against.
  param->nStartPortNumber = 0;
  return OMX_ErrorNone;
}

// Output colour formats by enumeration index.
const OMX_COLOR_FORMATTYPE k_output_color_formats[] = {
    OMX_COLOR_FormatYUV420SemiPlanar,
    OMX_COLOR_FormatYUV420SemiPlanarTiled,
};

// Codec records the component takes and answers without reading or writing a field.
template <typename T>
OMX_ERRORTYPE accept_codec_record(void* data) {
  return sized_record<T>(data) != nullptr ? OMX_ErrorNone : OMX_ErrorBadParameter;
}

}  // namespace

OMX_ERRORTYPE omx_vdec::get_parameter(OMX_HANDLETYPE, OMX_INDEXTYPE paramIndex,
                                      OMX_PTR paramData) {
  // The state is tested before the pointer, so a null paramData in the Invalid state is answered
  // with OMX_ErrorInvalidState and not with OMX_ErrorBadParameter.
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Get Param in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  if (paramData == nullptr) return OMX_ErrorBadParameter;

  const uint32_t index = vexa_index_value(paramIndex);
  switch (index) {
    case OMX_IndexParamPriorityMgmt: {
      OMX_PRIORITYMGMTTYPE* priority = sized_record<OMX_PRIORITYMGMTTYPE>(paramData);
      if (priority == nullptr) return OMX_ErrorBadParameter;
      fill_header(priority);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamImageInit:
      return answer_ports(paramData, 0);
    case OMX_IndexParamVideoInit:
      // The two video ports are 0 for compressed input and 1 for decoded output.
      return answer_ports(paramData, 2);
    case OMX_IndexParamOtherInit:
      VDEC_LOG("get_parameter: OMX_IndexParamOtherInit %08x\n",
               static_cast<unsigned>(index));
      // Unlike audio and image, which answer with zero ports, this domain is refused and the
      // record is left untouched.
      return OMX_ErrorUnsupportedIndex;
    case OMX_IndexParamStandardComponentRole: {
      OMX_PARAM_COMPONENTROLETYPE* role = sized_record<OMX_PARAM_COMPONENTROLETYPE>(paramData);
      if (role == nullptr) return OMX_ErrorBadParameter;
      fill_header(role);
      static_assert(sizeof(role->cRole) == sizeof(m_role), "role sizes");
      // The whole array is copied, terminator and tail included, which is why the sizes must agree
      // at compile time: a larger cRole would read past the end of m_role.
      std::memcpy(role->cRole, m_role, sizeof(role->cRole));
      return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: {
      OMX_PARAM_PORTDEFINITIONTYPE* def = sized_record<OMX_PARAM_PORTDEFINITIONTYPE>(paramData);
      // The header is not filled here because get_port_definition does that itself.
      return def != nullptr ? get_port_definition(def) : OMX_ErrorBadParameter;
    }
    case OMX_IndexParamCompBufferSupplier: {
      OMX_PARAM_BUFFERSUPPLIERTYPE* supplier =
          sized_record<OMX_PARAM_BUFFERSUPPLIERTYPE>(paramData);
      if (supplier == nullptr) return OMX_ErrorBadParameter;
      // The port is checked before the header is filled, so a record for a port above 1 goes back
      // unchanged.
      if (supplier->nPortIndex > 1) return OMX_ErrorBadPortIndex;
      fill_header(supplier);
      supplier->eBufferSupplier = OMX_BufferSupplyUnspecified;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoPortFormat: {
      OMX_VIDEO_PARAM_PORTFORMATTYPE* format =
          sized_record<OMX_VIDEO_PARAM_PORTFORMATTYPE>(paramData);
      if (format == nullptr) return OMX_ErrorBadParameter;
      fill_header(format);
      // The client lists formats by raising nIndex until it gets OMX_ErrorNoMore. Port 0 has a
      // single entry, m_coding_type, so every index but 0 ends the list.
      if (format->nPortIndex == 0) {
        if (format->nIndex != 0) {
          VDEC_LOG("get_parameter: OMX_IndexParamVideoPortFormat: NoMore compression formats\n");
          return OMX_ErrorNoMore;
        }
        format->eCompressionFormat = m_coding_type;
        format->eColorFormat = OMX_COLOR_FormatUnused;
        return OMX_ErrorNone;
      }
      if (format->nPortIndex == 1) {
        format->eCompressionFormat = OMX_VIDEO_CodingUnused;
        // The count follows the table, so a new row is listed without a change here. With two
        // rows, index 0 gives the semi-planar format, 1 the tiled one, and 2 ends the list.
        constexpr OMX_U32 count = sizeof(k_output_color_formats) / sizeof(k_output_color_formats[0]);
        // nIndex comes from the client and is used as an array subscript next, so this bound has
        // to stay ahead of the lookup.
        if (format->nIndex >= count) return OMX_ErrorNoMore;
        format->eColorFormat = k_output_color_formats[format->nIndex];
        return OMX_ErrorNone;
      }
      VDEC_LOG("get_parameter: Bad port index %d\n", static_cast<int>(format->nPortIndex));
      return OMX_ErrorBadPortIndex;
    }
    case OMX_IndexParamVideoMpeg4:
      return accept_codec_record<OMX_VIDEO_PARAM_MPEG4TYPE>(paramData);
    case OMX_IndexParamVideoAvc:
      return accept_codec_record<OMX_VIDEO_PARAM_AVCTYPE>(paramData);
    case OMX_IndexParamVideoH263:
      return accept_codec_record<OMX_VIDEO_PARAM_H263TYPE>(paramData);
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
      OMX_VIDEO_PARAM_PROFILELEVELTYPE* profile =
          sized_record<OMX_VIDEO_PARAM_PROFILELEVELTYPE>(paramData);
      return profile != nullptr ? get_supported_profile_level_for_720p(profile)
                                : OMX_ErrorBadParameter;
    }
    default:
      VDEC_LOG("get_parameter: unknown param %08x\n", static_cast<unsigned>(index));
      return OMX_ErrorUnsupportedIndex;
  }
}
