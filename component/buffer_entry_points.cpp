// The OpenMAX buffer entry points allocate_buffer, use_buffer and free_buffer: argument checks,
// dispatch by port and input mode, and the completion checks that follow.
#include <chrono>

#include "component/omx_vdec.h"
#include "component/pending_flags.h"
#include "component/vdec_log.h"

namespace {

// How long free_buffer waits for an internal input buffer that an input flush is taking back
// from the driver.
constexpr std::chrono::seconds k_internal_input_wait(5);

}  // namespace

OMX_ERRORTYPE omx_vdec::allocate_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                        OMX_U32 port, OMX_PTR appData, OMX_U32 bytes) {
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Allocate Buf in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  if (port <= 1 && bytes > buffer_size_of(port)) {
    // A smaller buffer than asked for would be written past its end by the client.
    VDEC_LOG("Error: allocate_buffer of %u bytes, port %u buffers hold %u\n",
             static_cast<unsigned>(bytes), static_cast<unsigned>(port), buffer_size_of(port));
    return OMX_ErrorBadParameter;
  }
  OMX_ERRORTYPE result;
  if (port == 0) {
    if (bufferHdr == nullptr) return OMX_ErrorBadParameter;
    if (!input_road_allowed(false)) return OMX_ErrorIncorrectStateOperation;
    result = m_arbitrary_bytes
                 ? allocate_input_heap_buffer(hComp, bufferHdr, port, appData, bytes)
                 : allocate_input_buffer(hComp, bufferHdr, port, appData, bytes);
  } else if (port == 1) {
    result = allocate_output_buffer(hComp, bufferHdr, port, appData, bytes);
  } else {
    VDEC_LOG("Error: Invalid Port Index received %d\n", static_cast<int>(port));
    return OMX_ErrorBadPortIndex;
  }
  if (result != OMX_ErrorNone) return result;
  allocation_completion_checks(port);
  return OMX_ErrorNone;
}

bool omx_vdec::take_from_client(std::atomic<uint32_t>& with_component, uint32_t slot) {
  const uint32_t bit = 1u << slot;
  return (with_component.fetch_or(bit) & bit) == 0;
}

void omx_vdec::hand_back(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* header,
                         buffer_done_callback done, std::atomic<uint32_t>& with_component,
                         std::atomic<uint32_t>& returning, long slot) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t bit = slot >= 0 ? 1u << slot : 0;
  // Returning is raised before the buffer leaves the component, so free_buffer never finds it
  // in neither state while its callback is still to come.
  returning.fetch_or(bit);
  with_component.fetch_and(~bit);
  if (done != nullptr) done(hComp, m_app_data.load(), header);
  {
    harlow::MutexLock guard(m_return_lock);
    returning.fetch_and(~bit);
  }
  m_returned.notify_all();
}

void omx_vdec::wait_returned(const std::atomic<uint32_t>& returning, uint32_t slot) {
  // Inside its own callback the client already has the header.
  if (on_message_thread()) return;
  const uint32_t bit = 1u << slot;
  harlow::MutexLock guard(m_return_lock);
  while ((returning.load() & bit) != 0) m_returned.wait(m_return_lock);
}

OMX_ERRORTYPE omx_vdec::release_input_slot(uint32_t slot, OMX_BUFFERHEADERTYPE* buffer) {
  const uint32_t bit = 1u << slot;
  const auto deadline = std::chrono::steady_clock::now() + k_internal_input_wait;
  bool last = false;
  for (;;) {
    {
      // The check and the release are one step under the framer's lock: once the internal
      // header is home nothing sends it meanwhile.
      harlow::MutexLock framer(m_framer_lock);
      if ((m_inp_away.load() & bit) == 0) {
        const OMX_ERRORTYPE allowed = free_buffer_state_check(0);
        if (allowed != OMX_ErrorNone) return allowed;
        release_input_slot_memory(slot, buffer);
        last = release_input_done();
        break;
      }
    }
    // The client's buffer is back, but in the default mode that only means its bytes were
    // copied: the slot's internal buffer may still be with the driver. A disable of the port and
    // the move to Loaded bring it back through the input flush, on the message thread, which is
    // therefore never made to wait here.
    const bool coming = (m_flags.load() & (INPUT_DISABLE_PENDING | LOADING_PENDING)) != 0;
    if (!coming || on_message_thread() || !wait_internal_input_home(bit, deadline)) {
      VDEC_LOG("Error: free_buffer, internal input buffer %u is still with the driver\n", slot);
      return OMX_ErrorIncorrectStateOperation;
    }
  }
  if (last) {
    VDEC_LOG("\n ALL input buffers are freed/released");
    free_input_buffer_header();
  }
  return OMX_ErrorNone;
}

void omx_vdec::release_input_slot_memory(uint32_t slot, OMX_BUFFERHEADERTYPE* buffer) {
  m_inp_alloc_mask.fetch_and(~(1u << slot));
  m_heap_alloc_mask &= ~(1u << slot);
  // The releases refuse only a slot with no header to release; nothing is held then.
  if (m_inp_use_buffer) {
    if (m_inp_pmem_hdr != nullptr) (void)free_input_buffer(m_inp_pmem_hdr[slot]);
  } else if (!m_inp_population_arbitrary) {
    (void)free_input_buffer(buffer);
  } else {
    (void)free_input_buffer(slot, m_inp_pmem_hdr != nullptr ? m_inp_pmem_hdr[slot] : nullptr);
  }
  m_inp_populated.store(0);
}

bool omx_vdec::wait_internal_input_home(uint32_t bit,
                                        std::chrono::steady_clock::time_point deadline) {
  harlow::MutexLock lock(m_return_lock);
  while ((m_inp_away.load() & bit) != 0) {
    if (!m_returned.wait_until(m_return_lock, deadline)) return (m_inp_away.load() & bit) == 0;
  }
  return true;
}

void omx_vdec::note_internal_input_home(uint32_t bit) {
  m_inp_away.fetch_and(~bit);
  // Only a free_buffer under a disable or the move to Loaded waits, and that flag stays up until
  // its slot is freed.
  if ((m_flags.load() & (INPUT_DISABLE_PENDING | LOADING_PENDING)) == 0) return;
  { harlow::MutexLock guard(m_return_lock); }
  m_returned.notify_all();
}

OMX_ERRORTYPE omx_vdec::release_output_slot(OMX_BUFFERHEADERTYPE* buffer) {
  const OMX_ERRORTYPE allowed = free_buffer_state_check(1);
  if (allowed != OMX_ErrorNone) return allowed;
  return free_output_port_buffer(buffer) == OMX_ErrorNone ? OMX_ErrorNone : OMX_ErrorBadParameter;
}

uint32_t omx_vdec::buffer_size_of(OMX_U32 port) {
  // A population keeps the size it was made with; a new one takes the requirement then.
  uint32_t population = 0;
  if (port == 0) {
    population = m_inp_count.load() != 0 ? m_inp_size : 0;
  } else {
    harlow::MutexLock guard(m_out_buf_lock);
    population = m_out_count.load() != 0 ? m_out_size : 0;
  }
  if (population != 0) return population;
  harlow::MutexLock lock(m_req_lock);
  return port == 0 ? drv_ctx.ip_buf.buffer_size : drv_ctx.op_buf.buffer_size;
}

OMX_ERRORTYPE omx_vdec::use_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                   OMX_U32 port, OMX_PTR appData, OMX_U32 bytes, OMX_U8* buffer) {
  return use_client_buffer(hComp, bufferHdr, port, appData, bytes, buffer, nullptr);
}

OMX_ERRORTYPE omx_vdec::use_client_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                          OMX_U32 port, OMX_PTR appData, OMX_U32 bytes,
                                          OMX_U8* buffer, const pmem_private_list* egl) {
  if (bufferHdr == nullptr || bytes == 0 || buffer == nullptr) {
    VDEC_LOG("bad param 0x%p %ld 0x%p", static_cast<void*>(bufferHdr),
             static_cast<long>(bytes), static_cast<void*>(buffer));
    return OMX_ErrorBadParameter;
  }
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Use Buffer in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  OMX_ERRORTYPE result;
  if (port == 0) {
    if (!input_road_allowed(true)) return OMX_ErrorIncorrectStateOperation;
    result = use_input_heap_buffers(hComp, bufferHdr, port, appData, bytes, buffer);
  } else if (port == 1) {
    result = use_output_buffer(hComp, bufferHdr, port, appData, bytes, buffer, egl);
  } else {
    VDEC_LOG("Error: Invalid Port Index received %d\n", static_cast<int>(port));
    return OMX_ErrorBadPortIndex;
  }
  if (result != OMX_ErrorNone) return result;
  allocation_completion_checks(port);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::free_buffer(OMX_HANDLETYPE, OMX_U32 port, OMX_BUFFERHEADERTYPE* buffer) {
  if (port > 1) return OMX_ErrorBadPortIndex;
  // A header that is not a live buffer of the port is never touched, and changes nothing.
  const long index = port == 0 ? client_input_slot(buffer) : output_slot(buffer);
  const uint32_t alloc_mask = port == 0 ? m_inp_alloc_mask.load() : m_out_alloc_mask.load();
  if (buffer == nullptr || index < 0 || (alloc_mask & (1u << index)) == 0) {
    VDEC_LOG(port == 0 ? "Error: free_buffer ,Port Index Invalid\n"
                       : "Error: free_buffer , Port Index Invalid\n");
    return OMX_ErrorBadParameter;
  }
  const uint32_t slot = static_cast<uint32_t>(index);
  // The client has handed it in and not got it back: the component or the driver uses it.
  // Taken while it is freed, so that it cannot be handed in meanwhile either.
  std::atomic<uint32_t>& with_component = port == 0 ? m_inp_with_component : m_out_with_component;
  if (!take_from_client(with_component, slot)) {
    VDEC_LOG("Error: free_buffer, buffer %u of port %u is still with the component\n", slot,
             static_cast<unsigned>(port));
    return OMX_ErrorIncorrectStateOperation;
  }
  // Handed back but the callback has not been entered yet, or is still running: the header
  // must live until the client has it.
  wait_returned(port == 0 ? m_inp_returning : m_out_returning, slot);
  // The input side judges the state itself, once it knows the slot can go.
  const OMX_ERRORTYPE released = port == 0 ? release_input_slot(slot, buffer)
                                           : release_output_slot(buffer);
  if (released != OMX_ErrorNone) {
    with_component.fetch_and(~(1u << slot));
    return released;
  }
  // The slot is free for the next buffer (with the last one the arrays took all bits along).
  with_component.fetch_and(~(1u << slot));
  release_completion_checks(port, true);
  return OMX_ErrorNone;
}
