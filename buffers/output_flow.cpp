// The output buffer's circuit: the client hands an empty buffer in (client thread), the message
// thread gives it to the driver, and after the driver-event thread copied the picture's
// description into the header the message thread completes it and hands it back.
#include <OMX_Core.h>

#include <cstdint>
#include <cstring>

#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

OMX_ERRORTYPE omx_vdec::fill_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) {
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("FTB in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  if (!m_out_enabled.load()) {
    VDEC_LOG("\nERROR:FTB incorrect state operation, output port is disabled.");
    return OMX_ErrorIncorrectStateOperation;
  }
  // As for input: the move to Loaded waits for the client to free every buffer.
  if (in_unload_sequence()) {
    VDEC_LOG("\nERROR:FTB incorrect state operation, the move to Loaded is under way.");
    return OMX_ErrorIncorrectStateOperation;
  }
  const int slot = buffer != nullptr ? output_slot(buffer) : -1;
  if (slot < 0 || (m_out_alloc_mask.load() & (1u << slot)) == 0) return OMX_ErrorBadParameter;
  if (buffer->nOutputPortIndex != 1) {
    VDEC_LOG("\nERROR:FTB invalid port in header %d", static_cast<int>(buffer->nOutputPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  // From here until it comes back the buffer is the component's.
  if (!take_from_client(m_out_with_component, static_cast<uint32_t>(slot))) {
    VDEC_LOG("\nERROR:FTB buffer is already with the component");
    return OMX_ErrorIncorrectStateOperation;
  }
  // A dropped event would lose the buffer: the client keeps it and hears so.
  if (!post_client_request(reinterpret_cast<uintptr_t>(hComp),
                           reinterpret_cast<uintptr_t>(buffer), OMX_COMPONENT_GENERATE_FTB)) {
    m_out_with_component.fetch_and(~(1u << slot));
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

void omx_vdec::return_client_output(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  hand_back(hComp, buffer, m_cb.FillBufferDone.load(), m_out_with_component, m_out_returning,
            output_slot(buffer));
}

void omx_vdec::return_unfilled_output(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  // Nothing in it describes a picture.
  buffer->nFilledLen = 0;
  buffer->nOffset = 0;
  buffer->nFlags = 0;
  return_client_output(hComp, buffer);
}

OMX_ERRORTYPE omx_vdec::fill_this_buffer_proxy(OMX_HANDLETYPE hComp,
                                               OMX_BUFFERHEADERTYPE* buffer) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const int slot = output_slot(buffer);
  if (slot < 0) return OMX_ErrorBadParameter;
  if (m_out_enabled.load() != 1 || output_flush_progress.load() || refusing_new_buffers()) {
    return_unfilled_output(hComp, buffer);
    return OMX_ErrorNone;
  }
  if (drv_ctx.m_out_drv_buffers == nullptr || drv_ctx.m_out_frame_records == nullptr) {
    return OMX_ErrorBadParameter;
  }
  // What the driver writes for this fill is all the header will carry; an end of stream of an
  // earlier fill must not come back.
  buffer->nFilledLen = 0;
  buffer->nOffset = 0;
  buffer->nFlags = 0;
  vdec_fillbuffer_cmd fill = {drv_ctx.m_out_drv_buffers[slot], buffer};
  vdec_ioctl_args args = {&fill, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_FILL_OUTPUT_BUFFER, &args) < 0) {
    VDEC_LOG("\n Decoder frame failed");
    return_unfilled_output(hComp, buffer);
    return OMX_ErrorBadParameter;
  }
  m_out_in_driver.fetch_or(1u << slot);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::fill_buffer_done(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const int slot = output_slot(buffer);
  if (slot < 0) {
    VDEC_LOG("\n [FBD] ERROR in ptr(%p)", static_cast<void*>(buffer));
    return OMX_ErrorBadParameter;
  }
  const bool flushing = output_flush_progress.load() != 0;
  if (flushing) {
    buffer->nFilledLen = 0;
    buffer->nTimeStamp = 0;
    buffer->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EXTRADATA);
  }
  m_out_in_driver.fetch_and(~(1u << slot));

  if (buffer->nFlags & OMX_BUFFERFLAG_EOS) {
    VDEC_LOG("\n Output EOS has been reached");
    // A full ring drops the event with its own message; there is no other road to the client.
    if (!flushing) (void)post_event(0, 0, OMX_COMPONENT_GENERATE_EOS_DONE);
    // The framer is left alone: the end of stream left it when it was sent, and what it holds
    // now belongs to the stream after it.
  }

  if (m_cb.FillBufferDone.load() == nullptr) {
    // Nobody to give it to: it is not the component's any more either.
    m_out_with_component.fetch_and(~(1u << slot));
    return OMX_ErrorBadParameter;
  }

  if (buffer->nFilledLen != 0) {
    // For plain use the records go into the slot's own pmem first and travel with the picture.
    if (m_extradata_flags.load() != 0) handle_extradata(buffer);
    if (m_out_copy_to_client && drv_ctx.m_out_drv_buffers != nullptr &&
        buffer->pBuffer != nullptr) {
      // The driver wrote into the slot's own pmem. The driver-event thread bounded the picture
      // by nAllocLen, which is the size of both that pmem and the client's buffer.
      const vdec_bufferinfo& own = drv_ctx.m_out_drv_buffers[slot];
      uint32_t end = buffer->nOffset + buffer->nFilledLen;
      // The records behind the picture travel with it.
      if (buffer->nFlags & OMX_BUFFERFLAG_EXTRADATA) end = buffer->nAllocLen;
      if (own.buffer_address != nullptr && end <= own.buffer_length && end <= buffer->nAllocLen) {
        std::memcpy(buffer->pBuffer + buffer->nOffset, own.buffer_address + buffer->nOffset,
                    end - buffer->nOffset);
      }
    }
    if (m_extradata_flags.load() & EXTRADATA_STREAM_TIMING) {
      set_frame_rate(buffer->nTimeStamp, true);
    } else if (m_arbitrary_bytes) {
      long long timestamp = buffer->nTimeStamp;
      adjust_timestamp(timestamp);
      buffer->nTimeStamp = timestamp;
    }
  }
  return_client_output(hComp, buffer);
  return OMX_ErrorNone;
}
