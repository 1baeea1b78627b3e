// set_config and get_config: the stream's codec configuration bytes, the H.264 NAL length-field
// size, and the interlace, frame-packing and driver queries. Client threads; nothing here waits
// for the message thread.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "bitstream/h264_stream_parser.h"
#include "component/codec_config_record.h"
#include "component/component_names.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

// What the codec configuration index does for the component name in `kind`.
codec_config_handling handling_for(const char* kind) {
  const component_name_row* row = find_component_name(kind);
  return row != nullptr ? row->codec_config : codec_config_handling::none;
}

// Interlace kinds the output port lists: 0 progressive, 1 and 2 the two interlaced kinds.
constexpr OMX_U32 k_interlace_kinds = 3;

// Where the driver writes its vendor answer in the client's query record.
constexpr size_t k_driver_answer_at = offsetof(OMX_VEXA_CONFIG_DRIVERQUERYTYPE, nDriverAnswer);
static_assert(sizeof(OMX_VEXA_CONFIG_DRIVERQUERYTYPE::nDriverAnswer) == VDEC_VENDOR_CONFIG_SIZE,
              "the query record holds exactly the driver's answer");

// A heap copy of `size` bytes (null for 0 bytes); false when it cannot be allocated.
bool copy_bytes(const uint8_t* bytes, uint32_t size, std::unique_ptr<uint8_t[]>* out) {
  out->reset();
  if (size == 0) return true;
  out->reset(new (std::nothrow) uint8_t[size]);
  if (*out == nullptr) return false;
  std::memcpy(out->get(), bytes, size);
  return true;
}

}  // namespace

OMX_ERRORTYPE omx_vdec::set_config(OMX_HANDLETYPE, OMX_INDEXTYPE configIndex,
                                   OMX_PTR configData) {
  const uint32_t index = vexa_index_value(configIndex);
  const OMX_STATETYPE state = m_state.load();
  if (state == OMX_StateInvalid) return OMX_ErrorInvalidState;
  if (state == OMX_StateExecuting) {
    VDEC_LOG("set_config:Ignore in Exe state\n");
    return OMX_ErrorNone;
  }
  if (configData == nullptr) return OMX_ErrorBadParameter;
  switch (index) {
    case OMX_VexaIndexVideoCodecConfig:
      return set_codec_config(*static_cast<const OMX_VEXA_VIDEO_CODEC_CONFIG*>(configData));
    case static_cast<uint32_t>(OMX_IndexConfigVideoNalSize):
      return set_nal_size(static_cast<const OMX_VIDEO_CONFIG_NALSIZE*>(configData)->nNaluBytes);
    default:
      return OMX_ErrorNotImplemented;
  }
}

OMX_ERRORTYPE omx_vdec::set_codec_config(const OMX_VEXA_VIDEO_CODEC_CONFIG& record) {
  const codec_config_handling handling = handling_for(drv_ctx.kind);
  if (handling == codec_config_handling::none) return OMX_ErrorNone;
  if (record.pData == nullptr) {
    VDEC_LOG("set_config: codec configuration without bytes\n");
    return OMX_ErrorBadParameter;
  }
  // OMX_U32 is wider than the component's sizes where `long` is 64 bits.
  if (static_cast<uint64_t>(record.nDataSize) > std::numeric_limits<uint32_t>::max()) {
    VDEC_LOG("set_config: codec configuration of %llu bytes\n",
             static_cast<unsigned long long>(record.nDataSize));
    return OMX_ErrorBadParameter;
  }
  const uint8_t* bytes = record.pData;
  const uint32_t size = static_cast<uint32_t>(record.nDataSize);

  // The new copy is made before anything changes, so every refusal leaves the old one in place.
  codec_config fresh{record.nLeadingWord, 0, nullptr};
  uint32_t length_size = 0;  // avc: the NAL length-field size the record names
  vc1::kind vc1_kind = vc1::unknown;  // vc1: the kind the bytes show
  switch (handling) {
    case codec_config_handling::avcc: {
      avcc_parameter_sets sets;
      const avcc_result read = read_avcc(bytes, size, &sets);
      if (read != avcc_result::ok) {
        VDEC_LOG("set_config: avcC record refused (%s)\n",
                 read == avcc_result::truncated             ? "truncated"
                 : read == avcc_result::length_size_refused ? "3-byte NAL lengths"
                                                            : "parameter set over 255 bytes");
        return OMX_ErrorBadParameter;
      }
      fresh.size = length_prefixed_size(sets);
      fresh.data.reset(new (std::nothrow) uint8_t[fresh.size]);
      if (fresh.data == nullptr) return OMX_ErrorInsufficientResources;
      write_length_prefixed(sets, fresh.data.get());
      length_size = sets.length_size;
      break;
    }
    case codec_config_handling::vc1:
      if (size < 4) {
        VDEC_LOG("set_config: VC-1 configuration of %u bytes\n", size);
        return OMX_ErrorBadParameter;
      }
      vc1_kind = vc1_config_kind(bytes, size);
      if (vc1_kind == vc1::unknown) {
        // Not a sequence layer: the previous one goes and nothing takes its place.
        fresh = codec_config{0, 0, nullptr};
        break;
      }
      [[fallthrough]];
    case codec_config_handling::copy:
      if (!copy_bytes(bytes, size, &fresh.data)) return OMX_ErrorInsufficientResources;
      fresh.size = size;
      break;
    case codec_config_handling::none:
      break;
  }

  // The copy that goes (the refused new one, or the one replaced) is freed outside the lock.
  std::unique_ptr<uint8_t[]> released;
  bool refused = false;
  {
    harlow::MutexLock hold(m_codec_config_lock);
    // The framer reads length fields of the new size from now on: not while it is inside one.
    if (length_size != 0 && m_frame_parser.init_nal_length(length_size) < 0) {
      refused = true;
      released = std::move(fresh.data);
    } else {
      if (length_size != 0) m_nal_length = length_size;
      if (vc1_kind != vc1::unknown) m_vc1_profile = vc1_kind;
      released = std::move(m_codec_config.data);
      m_codec_config = std::move(fresh);
    }
  }
  released.reset();
  if (refused) {
    VDEC_LOG("set_config: NAL length size not taken in the middle of a NAL unit\n");
    return OMX_ErrorBadParameter;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::set_nal_size(OMX_U32 bytes) {
  if (bytes != 0 && bytes != 1 && bytes != 2 && bytes != 4) {
    VDEC_LOG("set_config: NAL size %llu refused\n", static_cast<unsigned long long>(bytes));
    return OMX_ErrorBadParameter;
  }
  harlow::MutexLock hold(m_codec_config_lock);
  // Start codes (0) leave the framer's size as it is; a change away from length fields is no
  // more allowed inside one than a change of their size (setting the current size again only
  // asks the framer whether it is inside one).
  const uint32_t framer_size = bytes != 0 ? static_cast<uint32_t>(bytes) : m_nal_length;
  if (framer_size != 0 && m_frame_parser.init_nal_length(framer_size) < 0) {
    VDEC_LOG("set_config: NAL size not taken in the middle of a NAL unit\n");
    return OMX_ErrorBadParameter;
  }
  m_nal_length = static_cast<uint32_t>(bytes);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::get_config(OMX_HANDLETYPE, OMX_INDEXTYPE configIndex,
                                   OMX_PTR configData) {
  const uint32_t index = vexa_index_value(configIndex);
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Get Config in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  if (configData == nullptr) return OMX_ErrorBadParameter;
  switch (index) {
    case static_cast<uint32_t>(OMX_VexaIndexConfigInterlaced):
      return get_interlace_kind(static_cast<OMX_VEXA_CONFIG_INTERLACETYPE*>(configData));
    case static_cast<uint32_t>(OMX_VexaIndexConfigDriverQuery):
      return query_driver(static_cast<OMX_VEXA_CONFIG_DRIVERQUERYTYPE*>(configData));
    case static_cast<uint32_t>(OMX_VexaIndexConfigVideoFramePackingArrangement):
      return get_frame_packing(static_cast<OMX_VEXA_FRAME_PACK_ARRANGEMENT*>(configData));
    default:
      VDEC_LOG("get_config: unknown param %d\n", static_cast<int>(index));
      return OMX_ErrorBadParameter;
  }
}

OMX_ERRORTYPE omx_vdec::get_interlace_kind(OMX_VEXA_CONFIG_INTERLACETYPE* query) {
  if (query->nPortIndex != 1) {
    VDEC_LOG("get_config: Bad port index %d queried on only o/p port\n",
             static_cast<int>(query->nPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  if (query->nIndex >= k_interlace_kinds) {
    VDEC_LOG("get_config: OMX_VexaIndexConfigInterlaced: NoMore Interlaced formats\n");
    return OMX_ErrorNoMore;
  }
  query->eInterlaceType = query->nIndex;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::query_driver(OMX_VEXA_CONFIG_DRIVERQUERYTYPE* query) {
  // The driver writes its whole answer: the record must hold it.
  if (query->nSize < k_driver_answer_at + VDEC_VENDOR_CONFIG_SIZE) {
    VDEC_LOG("get_config: driver query record of %llu bytes\n",
             static_cast<unsigned long long>(query->nSize));
    return OMX_ErrorBadParameter;
  }
  vdec_ioctl_args args = {nullptr, &query->nDriverAnswer};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_GET_VENDOR_CONFIG, &args) < 0) {
    VDEC_LOG("get_config: driver query refused\n");
    return OMX_ErrorHardware;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::get_frame_packing(OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement) {
  // Only an avc component with its stream parser has seen frame-packing SEI.
  if (drv_ctx.decoder_format != VDEC_CODECTYPE_H264 || m_h264_parser == nullptr) {
    VDEC_LOG("get_config: Framepack data not supported for non H264 codecs");
    return OMX_ErrorNone;
  }
  // False only for a null record, which get_config has refused already.
  (void)m_h264_parser->get_frame_pack_data(arrangement);
  return OMX_ErrorNone;
}
