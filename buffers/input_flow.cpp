// Input flow: empty_this_buffer on the client thread, then on the message thread the decode
// request (empty_this_buffer_proxy, with the first-buffer merge of MPEG-4 and DivX streams) and
// the return to the client (empty_buffer_done).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitstream/h264_utils.h"
#include "component/event_ids.h"
#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "driver/vdec_driver.h"
#include "platform/syscalls.h"

namespace {

constexpr uint32_t k_codec_mpeg4 = 0;  // codec_type of the mpeg4 and divx names

// Whether `offset + length` fits in `size`, without overflow.
bool fits(uint32_t offset, uint32_t length, uint32_t size) {
  return offset <= size && length <= size - offset;
}

// Whether `data` holds a video object plane start code (00 00 01 B6): a picture.
bool holds_vop(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; length >= 4 && i <= length - 4; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code can begin at i, i + 1 or i + 2
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) return true;
  }
  return false;
}

bool ends_stream(const OMX_BUFFERHEADERTYPE* header) {
  return header->nFilledLen == 0 || (header->nFlags & OMX_BUFFERFLAG_EOS) != 0;
}

}  // namespace

OMX_ERRORTYPE omx_vdec::empty_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) {
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Empty this buffer in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  if (buffer == nullptr) {
    VDEC_LOG("\nERROR:ETB Buffer is NULL");
    return OMX_ErrorBadParameter;
  }
  if (!m_inp_enabled.load()) {
    VDEC_LOG("\nERROR:ETB incorrect state operation, input port is disabled.");
    return OMX_ErrorIncorrectStateOperation;
  }
  // The move to Loaded waits for the client to free every buffer: one handed in now would
  // wait with the stopped driver and could never be freed.
  if (in_unload_sequence()) {
    VDEC_LOG("\nERROR:ETB incorrect state operation, the move to Loaded is under way.");
    return OMX_ErrorIncorrectStateOperation;
  }
  // Membership first: a header that is not one of the port's is never read.
  const long index = client_input_slot(buffer);
  if (index < 0 || (m_inp_alloc_mask.load() & (1u << index)) == 0) {
    VDEC_LOG("\nERROR:ETB nBufferIndex is invalid");
    return OMX_ErrorBadParameter;
  }
  if (buffer->nInputPortIndex != 0) {
    VDEC_LOG("\nERROR:ETB invalid port in header %d", static_cast<int>(buffer->nInputPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  // Buffers of a population made in the other input mode would be framed by the wrong path.
  if (m_inp_population_arbitrary != m_arbitrary_bytes) return OMX_ErrorIncorrectStateOperation;
  if (!fits(buffer->nOffset, buffer->nFilledLen, buffer->nAllocLen)) return OMX_ErrorBadParameter;
  // nAllocLen is the client's to change; the memory the bytes travel through is the
  // population's own size (the component's buffer, or the pmem a client buffer is copied into).
  const bool own_memory = !m_inp_use_buffer;
  if (own_memory ? !fits(buffer->nOffset, buffer->nFilledLen, m_inp_size)
                 : (!m_arbitrary_bytes && buffer->nFilledLen > m_inp_size)) {
    VDEC_LOG("\nERROR:ETB %u bytes do not fit the port's buffers",
             static_cast<unsigned>(buffer->nFilledLen));
    return OMX_ErrorBadParameter;
  }
  OMX_BUFFERHEADERTYPE* internal = buffer;
  if (!m_arbitrary_bytes && m_inp_use_buffer) {
    internal = m_inp_pmem_hdr != nullptr ? m_inp_pmem_hdr[index] : nullptr;
    if (internal == nullptr) return OMX_ErrorBadParameter;
  }
  // From here until it comes back the buffer is the component's: handing it in again would
  // give the driver one buffer twice.
  if (!take_from_client(m_inp_with_component, static_cast<uint32_t>(index))) {
    VDEC_LOG("\nERROR:ETB buffer is already with the component");
    return OMX_ErrorIncorrectStateOperation;
  }
  const uint32_t bit = 1u << index;

  if (m_arbitrary_bytes) {
    if (!post_client_request(reinterpret_cast<uintptr_t>(hComp),
                             reinterpret_cast<uintptr_t>(buffer),
                             OMX_COMPONENT_GENERATE_ETB_ARBITRARY)) {
      m_inp_with_component.fetch_and(~bit);
      return OMX_ErrorInsufficientResources;
    }
    return OMX_ErrorNone;
  }
  if (m_inp_use_buffer) {
    internal->nFilledLen = buffer->nFilledLen;
    internal->nTimeStamp = buffer->nTimeStamp;
    internal->nFlags = buffer->nFlags;
  }
  if ((m_extradata_flags.load() & EXTRADATA_STREAM_TIMING) == 0) {
    set_frame_rate(internal->nTimeStamp, false);
  }
  // A dropped event would lose the buffer: the client keeps it and hears why.
  if (!post_client_request(reinterpret_cast<uintptr_t>(hComp),
                           reinterpret_cast<uintptr_t>(internal), OMX_COMPONENT_GENERATE_ETB)) {
    m_inp_with_component.fetch_and(~bit);
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

long omx_vdec::client_input_slot(const void* header) const {
  const bool client_visible = m_inp_population_arbitrary || m_inp_use_buffer;
  return input_index(client_visible ? m_inp_heap_ptr : m_inp_mem_ptr.load(), header);
}

void omx_vdec::return_unsent_input(OMX_BUFFERHEADERTYPE* internal) {
  internal->nFilledLen = 0;
  internal->nOffset = 0;
  internal->nFlags = 0;
  post_event(reinterpret_cast<uintptr_t>(internal), VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_EBD);
}

OMX_ERRORTYPE omx_vdec::empty_this_buffer_proxy(OMX_HANDLETYPE hComp,
                                                OMX_BUFFERHEADERTYPE* buffer) {
  if (buffer == nullptr) {
    VDEC_LOG("\nERROR:empty_this_buffer_proxy is invalid");
    return OMX_ErrorBadParameter;
  }
  const long index = input_index(m_inp_mem_ptr, buffer);
  if (index < 0) {
    VDEC_LOG("\nERROR:empty_this_buffer_proxy invalid nPortIndex[%u]", m_inp_count.load());
    return OMX_ErrorBadParameter;
  }
  // Away until empty_buffer_done takes it back: every road from here ends there, except a
  // refused decode request in the default mode, which leaves the buffer with the framer.
  m_inp_away.fetch_or(1u << index);
  // A buffer of the port that cannot be sent still goes back to the client, after the failure
  // is reported.
  auto refuse = [&] {
    return_unsent_input(buffer);
    return OMX_ErrorBadParameter;
  };
  if (buffer->pInputPortPrivate == nullptr) {
    VDEC_LOG("\nERROR:empty_this_buffer_proxy is invalid");
    return refuse();
  }
  // During a flush, between the flush and the driver's stop reply, and while a move to Loaded
  // waits for the buffers, nothing new may reach the driver.
  if (input_flush_progress.load() || refusing_new_buffers()) {
    return_unsent_input(buffer);
    return OMX_ErrorNone;
  }
  // Nothing to decode and no end of stream: straight back, the driver never sees it.
  if (!m_arbitrary_bytes && buffer->nFilledLen == 0 &&
      (buffer->nFlags & OMX_BUFFERFLAG_EOS) == 0) {
    return_unsent_input(buffer);
    return OMX_ErrorNone;
  }
  vdec_bufferinfo* record = static_cast<vdec_bufferinfo*>(buffer->pInputPortPrivate);
  if (drv_ctx.m_inp_drv_buffers == nullptr || record != &drv_ctx.m_inp_drv_buffers[index] ||
      record->pmem_fd <= 0) {
    return refuse();
  }
  if (m_inp_use_buffer && !m_arbitrary_bytes) {
    // The frame travels from the client's memory into the twin's pmem, starting at its start.
    const OMX_BUFFERHEADERTYPE* visible =
        m_inp_heap_ptr != nullptr ? &m_inp_heap_ptr[index] : nullptr;
    if (visible == nullptr || buffer->nFilledLen > buffer->nAllocLen ||
        buffer->nFilledLen > record->mapped_size ||
        !fits(visible->nOffset, buffer->nFilledLen, visible->nAllocLen)) {
      return refuse();
    }
    std::memcpy(record->buffer_address, visible->pBuffer + visible->nOffset, buffer->nFilledLen);
    buffer->nOffset = 0;
  } else if (!fits(buffer->nOffset, buffer->nFilledLen, record->mapped_size)) {
    return refuse();
  }
  record->buffer_length = buffer->nFilledLen;

  if (!m_arbitrary_bytes && m_frame_parse_codec == k_codec_mpeg4 && m_first_buffer_state < 2) {
    OMX_ERRORTYPE result = OMX_ErrorNone;
    if (merge_first_buffer(hComp, buffer, record, &result)) return result;
  }
  return send_input_to_driver(buffer, record);
}

bool omx_vdec::merge_first_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE* buffer,
                                  vdec_bufferinfo* record, OMX_ERRORTYPE* result) {
  const uint32_t size = record->mapped_size;
  uint8_t* data = record->buffer_address;
  const uint32_t length = record->buffer_length;
  if (m_first_buffer_state == 0) {
    // A first buffer that ends the stream has nothing to travel in front of, and one that
    // already holds a picture is a whole frame of its own.
    if (ends_stream(buffer) || holds_vop(data + buffer->nOffset, length)) {
      if (!ends_stream(buffer)) m_first_buffer_state = 2;
      return false;
    }
    m_first_buffer.reset(new (std::nothrow) uint8_t[size]);
    if (m_first_buffer == nullptr) {
      // Without room for the copy the first buffer goes to the driver on its own.
      m_first_buffer_state = 2;
      return false;
    }
    std::memcpy(m_first_buffer.get(), data + buffer->nOffset, length);
    m_first_buffer_len = length;
    m_first_buffer_state = 1;
    return_unsent_input(buffer);
    *result = OMX_ErrorNone;
    return true;
  }
  // State 1: the saved bytes go in front of this buffer's.
  if (length <= size - m_first_buffer_len) {
    std::memcpy(m_first_buffer.get() + m_first_buffer_len, data + buffer->nOffset, length);
    m_first_buffer_len += length;
    std::memcpy(data, m_first_buffer.get(), m_first_buffer_len);
    record->buffer_length = m_first_buffer_len;
    buffer->nOffset = 0;
    release_first_buffer();
    m_first_buffer_state = 2;
    return false;
  }
  // Too large to travel together: the saved bytes go to the driver alone in this buffer, and
  // this buffer's bytes are saved in their place to travel in front of the next one. A last
  // buffer has no next one: it is sent again with its own bytes once the driver hands it back.
  if (ends_stream(buffer)) {
    m_first_buffer_carrier = buffer;
    m_first_buffer_carrier_flags = buffer->nFlags;
  }
  std::memmove(data, data + buffer->nOffset, length);
  uint8_t* const saved = m_first_buffer.get();
  std::swap_ranges(saved, saved + std::max(length, m_first_buffer_len), data);
  record->buffer_length = m_first_buffer_len;
  m_first_buffer_len = length;
  buffer->nOffset = 0;
  buffer->nFlags = 0;
  return false;
}

bool omx_vdec::resend_first_buffer_tail(OMX_BUFFERHEADERTYPE* buffer, long index) {
  if (m_first_buffer_carrier != buffer) return false;
  m_first_buffer_carrier = nullptr;
  // A flush or a stop discards what the stream still held.
  if (m_first_buffer == nullptr || input_flush_progress.load() || in_stop_sequence()) {
    // The stream ended with this buffer: what follows starts over, as after an end of stream,
    // instead of merging into bytes that are gone.
    if (m_first_buffer != nullptr) m_first_buffer_state = 0;
    release_first_buffer();
    return false;
  }
  vdec_bufferinfo* record = &drv_ctx.m_inp_drv_buffers[index];
  const uint32_t length = m_first_buffer_len;
  if (length > record->mapped_size) return false;
  std::memcpy(record->buffer_address, m_first_buffer.get(), length);
  record->buffer_length = length;
  release_first_buffer();
  m_first_buffer_state = 2;
  buffer->nOffset = 0;
  buffer->nFilledLen = length;
  buffer->nFlags = m_first_buffer_carrier_flags;
  if (send_input_to_driver(buffer, record) != OMX_ErrorNone) omx_report_error();
  return true;
}

void omx_vdec::release_first_buffer() {
  m_first_buffer.reset();
  m_first_buffer_len = 0;
}

OMX_ERRORTYPE omx_vdec::send_input_to_driver(OMX_BUFFERHEADERTYPE* buffer,
                                             vdec_bufferinfo* record) {
  vdec_frameinfo frame{};
  frame.buffer_address = record->buffer_address;
  frame.data_offset = buffer->nOffset;
  frame.data_length = record->buffer_length;
  frame.timestamp = buffer->nTimeStamp;
  frame.client_data = buffer;
  frame.pmem_fd = record->pmem_fd;
  frame.pmem_offset = record->pmem_offset;
  // A full list only costs the debug check this timestamp: its output then shows as a mismatch.
  if (m_debug_timestamp) (void)m_ts_list.insert_ts(buffer->nTimeStamp);

  if (record->buffer_length == 0 || (buffer->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
    VDEC_LOG("\n Rxd i/p EOS, Notify Driver that EOS has been reached");
    frame.flags |= VDEC_FRAME_FLAG_EOS;
    // The next buffer starts a new stream.
    {
      harlow::MutexLock hold(m_codec_config_lock);
      reset_stream_framing();
    }
    m_first_buffer_state = 0;
    m_arb_stream_started = false;
    release_first_buffer();
  }

  const long index = input_index(m_inp_mem_ptr, buffer);
  m_inp_in_driver.fetch_or(1u << index);
  vdec_ioctl_args args = {&frame, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_DECODE_FRAME, &args) < 0) {
    VDEC_LOG("\nERROR:empty_this_buffer_proxy VDEC_IOCTL_DECODE_FRAME failed");
    m_inp_in_driver.fetch_and(~(1u << index));
    if (m_arbitrary_bytes) {
      note_internal_input_home(1u << index);
    } else {
      return_unsent_input(buffer);
    }
    return OMX_ErrorBadParameter;
  }
  return OMX_ErrorNone;
}

void omx_vdec::return_client_input(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* header) {
  // Never handed back under m_framer_lock: it goes once the step is over. The ring holds far
  // more entries than a population has buffers, each of which is in it at most once.
  if (m_in_framer_step &&
      m_framer_returns.insert_entry(reinterpret_cast<uintptr_t>(header), 0, 0)) {
    return;
  }
  hand_back(hComp, header, m_cb.EmptyBufferDone.load(), m_inp_with_component, m_inp_returning,
            client_input_slot(header));
}

OMX_ERRORTYPE omx_vdec::empty_buffer_done(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) {
  const long index = input_index(m_inp_mem_ptr, buffer);
  if (index < 0) {
    VDEC_LOG("\n empty_buffer_done: ERROR bufhdr = %p", static_cast<void*>(buffer));
    return OMX_ErrorBadParameter;
  }
  const uint32_t bit = 1u << index;
  // A buffer the driver never held comes back with nothing in it.
  const bool unsent = (m_inp_in_driver.fetch_and(~bit) & bit) == 0;
  if (!m_arbitrary_bytes && !unsent && resend_first_buffer_tail(buffer, index)) {
    return OMX_ErrorNone;
  }
  if (!m_arbitrary_bytes) {
    note_internal_input_home(bit);
    buffer->nFilledLen = 0;
    OMX_BUFFERHEADERTYPE* reported = buffer;
    if (m_inp_use_buffer && m_inp_heap_ptr != nullptr) reported = &m_inp_heap_ptr[index];
    if (unsent) {
      reported->nFilledLen = 0;
      reported->nOffset = 0;
      reported->nFlags = 0;
    }
    return_client_input(hComp, reported);
    return OMX_ErrorNone;
  }
  framer_step step(this);
  // Home from here: free again or current, within this step. The push below may send it
  // straight back out, which marks it away again; marking it home after the push would let its
  // slot be released while the driver holds it.
  note_internal_input_home(bit);
  if (m_arb_dst_buffer != nullptr || input_flush_progress.load()) {
    buffer->nFilledLen = 0;
    if (!m_input_free_q.insert_entry(reinterpret_cast<uintptr_t>(buffer), 0, 0)) {
      VDEC_LOG("\nERROR:i/p free Queue is FULL Error");
    }
  } else {
    m_arb_dst_buffer = buffer;
    prepare_destination(m_arb_dst_buffer);
    // A failed step has been reported to the client by the pump itself.
    (void)push_input_buffer(hComp);
  }
  return OMX_ErrorNone;
}
