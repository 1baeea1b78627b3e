// Timestamp reordering for VC-1 and WMV: the driver hands pictures back in decode order with
// their input timestamps, so one reference picture is held back and each B picture that
// follows it takes the held picture's (earlier) timestamp in exchange for its own.
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

void omx_vdec::emit_reordered(OMX_BUFFERHEADERTYPE* header, uint32_t status) {
  post_event(reinterpret_cast<uintptr_t>(header), status, OMX_COMPONENT_GENERATE_FBD);
}

void omx_vdec::handle_timestamp_reordering(OMX_BUFFERHEADERTYPE* header, vdec_msginfo* message) {
  HARLOW_DCHECK_ON_DRIVER_EVENT_THREAD(this);
  if (header == nullptr || message == nullptr) {
    VDEC_LOG("\nReorder not required %p, %p", static_cast<void*>(header),
             static_cast<void*>(message));
    return;
  }
  const uint32_t code = message->msgcode;
  const uint32_t status = message->status_code;
  harlow::MutexLock lock(m_reorder_lock);
  const bool output = code == DRV_MSG_OUTPUT_DONE || code == DRV_MSG_OUTPUT_RETURNED;
  if (!m_ts_reorder.load()) {
    // Switched off while the message was on its way; the held buffer has already gone out.
    if (output) emit_reordered(header, status);
    return;
  }
  OMX_BUFFERHEADERTYPE* held = m_reorder_held_buffer;
  // A driver that hands back the buffer already held would make it go out twice: its new
  // contents win and it stops being held.
  if (output && held == header) held = nullptr;
  m_reorder_held_buffer = nullptr;

  switch (code) {
    case DRV_MSG_OUTPUT_DONE: {
      const bool eos = (header->nFlags & OMX_BUFFERFLAG_EOS) != 0;
      const bool b_picture = message->msgdata.output_frame.pic_type == PICTURE_TYPE_B;
      if (held == nullptr) {
        if (eos) {
          emit_reordered(header, status);
        } else {
          m_reorder_held_buffer = header;
          m_reorder_held_status = status;
        }
      } else if (b_picture && !(eos && header->nFilledLen == 0)) {
        const OMX_TICKS ts = header->nTimeStamp;
        header->nTimeStamp = held->nTimeStamp;
        held->nTimeStamp = ts;
        if (eos) {
          // The held picture now goes out last, so the end of stream travels with it.
          header->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS);
          held->nFlags |= OMX_BUFFERFLAG_EOS;
          emit_reordered(header, status);
          emit_reordered(held, m_reorder_held_status);
        } else {
          emit_reordered(header, status);
          m_reorder_held_buffer = held;
        }
      } else {
        // A reference picture, or an empty end-of-stream buffer, which has no picture to swap.
        emit_reordered(held, m_reorder_held_status);
        if (eos) {
          emit_reordered(header, status);
        } else {
          m_reorder_held_buffer = header;
          m_reorder_held_status = status;
        }
      }
      break;
    }
    case DRV_MSG_OUTPUT_RETURNED:
      if (held != nullptr) emit_reordered(held, m_reorder_held_status);
      emit_reordered(header, status);
      break;
    case DRV_MSG_OUTPUT_FLUSH_DONE:
      if (held != nullptr) emit_reordered(held, m_reorder_held_status);
      break;
    default:
      VDEC_LOG("\ndefault: %d", static_cast<int>(code));
      m_reorder_held_buffer = held;
      break;
  }
}

bool omx_vdec::release_held_reorder_buffer() {
  harlow::MutexLock lock(m_reorder_lock);
  m_ts_reorder.store(0);
  return emit_held_reorder_buffer();
}

bool omx_vdec::let_go_held_reorder_buffer() {
  harlow::MutexLock lock(m_reorder_lock);
  return emit_held_reorder_buffer();
}

bool omx_vdec::emit_held_reorder_buffer() {
  OMX_BUFFERHEADERTYPE* held = m_reorder_held_buffer;
  m_reorder_held_buffer = nullptr;
  if (held == nullptr) return false;
  emit_reordered(held, m_reorder_held_status);
  return true;
}

OMX_BUFFERHEADERTYPE* omx_vdec::held_reorder_buffer() {
  harlow::MutexLock lock(m_reorder_lock);
  return m_reorder_held_buffer;
}
