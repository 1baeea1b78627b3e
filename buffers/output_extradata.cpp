// Extradata behind the picture of an output buffer: the driver's records are retyped or hidden,
// the component's interlace and frame-information records are appended where they fit, and the
// terminator closes the list. Message thread only.
//
// Everything is addressed as byte offsets from the start of the memory the picture lies in, and
// no offset is used before it is known to lie inside the buffer: the driver's list is read as it
// was written, whatever it holds.
#include <OMX_Core.h>
#include <OMX_Video.h>

#include <cstdint>
#include <cstring>

#include "bitstream/h264_stream_parser.h"
#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "driver/extradata_record.h"
#include "vexa_extensions.h"
#include "vexa_records.h"

namespace {

namespace xd = harlow::extradata;

constexpr uint32_t k_flag_extradata = OMX_BUFFERFLAG_EXTRADATA;

// nSize of the component's three records.
using harlow::k_frame_info_record_size;
using harlow::k_interlace_record_size;
using harlow::k_terminator_record_size;

// Most driver records one walk looks at. The driver writes a handful (map, SEI, VUI, its end
// record); a list longer than this is taken as broken, like one that runs past the buffer.
constexpr unsigned k_max_driver_records = 64;

uint8_t* record_at(OMX_OTHER_EXTRADATATYPE* extra) { return reinterpret_cast<uint8_t*>(extra); }

// Writes a component record at `p`: header, then `payload` (zeroed before its fields were set),
// leaving the reserved bytes behind it alone.
template <typename T>
void put_record(uint8_t* p, uint32_t type, const T& payload) {
  xd::write_header(p, static_cast<OMX_U32>(xd::k_overhead + sizeof(T)), type, sizeof(T));
  std::memcpy(p + xd::k_header, &payload, sizeof(T));
}
OMX_OTHER_EXTRADATATYPE* as_record(uint8_t* p) {
  return reinterpret_cast<OMX_OTHER_EXTRADATATYPE*>(p);
}

// interlace_type of both records for the driver's interlace format.
OMX_U32 interlace_type_of(uint32_t format) {
  switch (format) {
    case VDEC_InterlaceInterleaveFrameTopFieldFirst: return 1;
    case VDEC_InterlaceInterleaveFrameBottomFieldFirst: return 2;
    default: return 0;
  }
}

// OpenMAX picture type for the driver's pic_type.
OMX_U32 picture_type_of(uint32_t pic_type) {
  switch (pic_type) {
    case PICTURE_TYPE_I: return OMX_VIDEO_PictureTypeI;
    case PICTURE_TYPE_P: return OMX_VIDEO_PictureTypeP;
    case PICTURE_TYPE_B: return OMX_VIDEO_PictureTypeB;
    default: return 0;
  }
}

}  // namespace

uint8_t* omx_vdec::extradata_memory(OMX_BUFFERHEADERTYPE* buffer, uint64_t* end) {
  const int slot = output_slot(buffer);
  if (slot < 0 || m_use_egl_image) return nullptr;  // the image is not the component's to write
  if (m_out_copy_to_client) {
    // The driver wrote into the slot's own pmem; the picture is copied out of it afterwards.
    if (drv_ctx.m_out_drv_buffers == nullptr) return nullptr;
    const vdec_bufferinfo& own = drv_ctx.m_out_drv_buffers[slot];
    if (own.buffer_address == nullptr) return nullptr;
    *end = own.buffer_length < buffer->nAllocLen ? own.buffer_length : buffer->nAllocLen;
    return own.buffer_address;
  }
  if (buffer->pBuffer == nullptr) return nullptr;
  *end = buffer->nAllocLen;
  return buffer->pBuffer;
}

void omx_vdec::handle_extradata(OMX_BUFFERHEADERTYPE* buffer) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  uint64_t end = 0;
  uint8_t* base = extradata_memory(buffer, &end);
  const uint64_t data_end = uint64_t{buffer->nOffset} + buffer->nFilledLen;
  if (base == nullptr || data_end > end) {
    // No memory of the buffer's own to write records into: the client reads none.
    buffer->nFlags &= ~k_flag_extradata;
    return;
  }
  const uint32_t selection = m_extradata_flags.load();
  const uint64_t start =
      data_end + ((4u - (reinterpret_cast<uintptr_t>(base + data_end) & 3u)) & 3u);
  // A place is an offset where at least one record header fits before the end.
  const auto is_place = [end](uint64_t at) { return at <= end && end - at >= xd::k_header; };
  uint64_t at = start;
  bool place = is_place(at);
  uint32_t mb_percent = 0;

  if (drv_ctx.extradata != 0 && (buffer->nFlags & k_flag_extradata)) {
    if (place && xd::read_header(base + at).type != DRIVER_EXTRADATA_NONE) {
      uint64_t r = at;
      for (unsigned records = 1;; ++records) {
        const xd::header h = xd::read_header(base + r);
        if (h.type == DRIVER_EXTRADATA_MB_MAP) {
          if (selection & EXTRADATA_FRAME_INFO) {
            mb_percent = count_MB_in_extradata(as_record(base + r),
                                               static_cast<OMX_U32>(end - r));
          }
          xd::write_type(base + r, (selection & DRIVER_EXTRADATA_MB_MAP)
                                       ? static_cast<uint32_t>(EXTRADATA_TYPE_MB_MAP)
                                       : static_cast<uint32_t>(OMX_ExtraDataMax));
        } else if (h.type == DRIVER_EXTRADATA_SEI || h.type == DRIVER_EXTRADATA_VUI) {
          xd::write_type(base + r, static_cast<uint32_t>(OMX_ExtraDataMax));
        }
        // The next record must lie inside the buffer, and the walk must move on.
        if (h.size < xd::k_header || h.size > end - r || !is_place(r + h.size) ||
            records == k_max_driver_records) {
          place = false;
          break;
        }
        const uint64_t q = r + h.size;
        const xd::header next = xd::read_header(base + q);
        if (next.type == DRIVER_EXTRADATA_NONE) {
          at = q;  // the component's records take the place of the driver's end record
          break;
        }
        if (next.data_size == 0) {
          place = false;
          break;
        }
        r = q;
      }
    }
    if (!(selection & DRIVER_EXTRADATA_MB_MAP)) {
      // The client did not ask for the driver's records: the component's overwrite them.
      at = start;
      place = is_place(at);
      buffer->nFlags &= ~k_flag_extradata;
    }
  }

  // A record is appended only when it ends before the buffer does.
  const auto fits = [&](uint64_t size) { return place && end - at > size; };
  if ((selection & EXTRADATA_INTERLACE) && fits(k_interlace_record_size)) {
    buffer->nFlags |= k_flag_extradata;
    append_interlace_extradata(as_record(base + at));
    at += k_interlace_record_size;
  }
  if ((selection & EXTRADATA_FRAME_INFO) && fits(k_frame_info_record_size)) {
    buffer->nFlags |= k_flag_extradata;
    const vdec_output_frame* frame =
        static_cast<const vdec_output_frame*>(buffer->pOutputPortPrivate);
    append_frame_info_extradata(as_record(base + at), mb_percent,
                                frame != nullptr ? frame->pic_type : ~0u, buffer->nTimeStamp);
    at += k_frame_info_record_size;
  }
  if (buffer->nFlags & k_flag_extradata) {
    if (fits(k_terminator_record_size)) {
      append_terminator_extradata(as_record(base + at));
    } else {
      VDEC_LOG("ERROR: Terminator extradata cannot be added");
      buffer->nFlags &= ~k_flag_extradata;
    }
  }
}

void omx_vdec::append_interlace_extradata(OMX_OTHER_EXTRADATATYPE* extra) {
  interlace_extradata payload;
  std::memset(&payload, 0, sizeof payload);
  payload.nSize = sizeof(interlace_extradata);
  payload.nVersion.nVersion = 0x101;
  payload.nPortIndex = 1;
  const uint32_t format = drv_ctx.interlace;
  payload.interlaced = interlace_type_of(format) != 0 ? 1 : 0;
  payload.interlace_type = interlace_type_of(format);
  put_record(record_at(extra), EXTRADATA_TYPE_INTERLACE, payload);
}

void omx_vdec::append_frame_info_extradata(OMX_OTHER_EXTRADATATYPE* extra, OMX_U32 num_conceal_mb,
                                           OMX_U32 picture_type, OMX_S64 timestamp) {
  frame_info_extradata payload;
  std::memset(&payload, 0, sizeof payload);
  payload.picture_type = picture_type_of(picture_type);
  payload.interlace_type = interlace_type_of(drv_ctx.interlace);
  if (drv_ctx.decoder_format == VDEC_CODECTYPE_H264 && m_h264_parser != nullptr) {
    m_h264_parser->fill_pan_scan_data(&payload.panscan, timestamp);
  }
  payload.mb_percent = num_conceal_mb;
  put_record(record_at(extra), EXTRADATA_TYPE_FRAME_INFO, payload);
}

void omx_vdec::append_terminator_extradata(OMX_OTHER_EXTRADATATYPE* extra) {
  uint8_t* p = record_at(extra);
  xd::write_header(p, static_cast<OMX_U32>(k_terminator_record_size), OMX_ExtraDataNone, 0);
  p[xd::k_header] = 0;
}

OMX_U32 omx_vdec::count_MB_in_extradata(OMX_OTHER_EXTRADATATYPE* extra, OMX_U32 available) {
  if (available < xd::k_header) return 0;
  const uint8_t* p = record_at(extra);
  const xd::header h = xd::read_header(p);
  // A map that runs past the buffer is counted as far as the buffer goes.
  const uint64_t bytes = h.data_size < available - xd::k_header ? h.data_size
                                                                : available - xd::k_header;
  uint64_t bits = 0;
  for (uint64_t i = 0; i < bytes; ++i) {
    bits += static_cast<uint64_t>(__builtin_popcount(p[xd::k_header + i]));
  }
  vdec_picsize size;
  {
    harlow::MutexLock lock(m_req_lock);
    size = drv_ctx.video_resolution;
  }
  // The product of the padded sizes, not of the whole macroblock counts.
  const uint32_t mbs = ((size.width + 15u) * (size.height + 15u)) >> 8;
  if (mbs == 0) return 0;
  const uint64_t percent = (100u * bits) / mbs;
  return percent > UINT32_MAX ? UINT32_MAX : static_cast<OMX_U32>(percent);
}
