// Whether the ports hold all or none of their buffers, and the completions that the buffer
// calls decide on client threads. What a client thread decides it posts; the message thread
// makes the callback.
#include "component/command_events.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

namespace {

// Bits 0..count-1 of a mask word; a port holds at most 32 buffers, so a larger count can never
// be all allocated.
bool all_bits(uint32_t mask, uint32_t count) {
  if (count > 32) return false;
  const uint32_t want = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
  return (mask & want) == want;
}

bool no_bits(uint32_t mask, uint32_t count) {
  const uint32_t look = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
  return (mask & look) == 0;
}

}  // namespace

bool omx_vdec::take_flag(uint32_t bit) { return (m_flags.fetch_and(~bit) & bit) != 0; }

bool omx_vdec::allocate_input_done() {
  if (m_inp_mem_ptr == nullptr) return false;
  if (!all_bits(m_inp_alloc_mask.load(), drv_ctx.ip_buf.actual_count)) return false;
  VDEC_LOG("Allocate done for all i/p buffers");
  if (m_inp_enabled.load()) m_inp_populated.store(1);
  return true;
}

bool omx_vdec::allocate_output_done() {
  if (m_out_mem_ptr == nullptr) return false;
  if (!all_bits(m_out_alloc_mask.load(), m_out_count)) return false;
  VDEC_LOG("Allocate done for all o/p buffers");
  if (m_out_enabled.load()) m_out_populated.store(1);
  return true;
}

bool omx_vdec::allocate_done() {
  const bool input = allocate_input_done();
  const bool output = allocate_output_done();
  return input && output;
}

bool omx_vdec::enabled_ports_allocated() {
  const bool input = allocate_input_done() || !m_inp_enabled.load();
  const bool output = allocate_output_done() || !m_out_enabled.load();
  return input && output;
}

bool omx_vdec::release_input_done() {
  return m_inp_mem_ptr == nullptr || no_bits(m_inp_alloc_mask.load(), drv_ctx.ip_buf.actual_count);
}

bool omx_vdec::release_output_done() {
  return m_out_mem_ptr == nullptr ||
         no_bits(m_out_alloc_mask.load(), m_out_count);
}

bool omx_vdec::release_done() {
  const bool input = release_input_done();
  const bool output = release_output_done();
  return input && output;
}

void omx_vdec::allocation_completion_checks(OMX_U32 port) {
  // Idle first, so a client that waits for it sees it before the port's enable completion.
  if (enabled_ports_allocated() && (m_flags.load() & IDLE_PENDING) != 0 &&
      m_state.load() == OMX_StateLoaded && take_flag(IDLE_PENDING)) {
    post_event(k_event_state_done, OMX_StateIdle, OMX_COMPONENT_GENERATE_EVENT);
  }
  if (port == 0 && m_inp_populated.load() && take_flag(INPUT_ENABLE_PENDING)) {
    post_event(k_event_port_enabled, 0, OMX_COMPONENT_GENERATE_EVENT);
  } else if (port == 1 && m_out_populated.load() && take_flag(OUTPUT_ENABLE_PENDING)) {
    post_event(k_event_port_enabled, 1, OMX_COMPONENT_GENERATE_EVENT);
  }
}

bool omx_vdec::input_buffers_away() const {
  return m_inp_with_component.load() != 0 || m_inp_away.load() != 0;
}

OMX_ERRORTYPE omx_vdec::free_buffer_state_check(OMX_U32 port) {
  const OMX_STATETYPE state = m_state.load();
  if (state == OMX_StateIdle && (m_flags.load() & LOADING_PENDING) != 0) return OMX_ErrorNone;
  if ((port == 0 && !m_inp_enabled.load()) || (port == 1 && !m_out_enabled.load())) {
    return OMX_ErrorNone;
  }
  switch (state) {
    case OMX_StateExecuting:
    case OMX_StatePause:
      // The buffer stays, and the port keeps all it had: nothing to tell the client.
      VDEC_LOG("Invalid state to free buffer,ports need to be disabled\n");
      return OMX_ErrorIncorrectStateOperation;
    case OMX_StateInvalid:
      return OMX_ErrorNone;
    default:
      VDEC_LOG("Invalid state to free buffer,port lost Buffers\n");
      post_event(k_event_error, static_cast<uintptr_t>(OMX_ErrorPortUnpopulated),
                 OMX_COMPONENT_GENERATE_EVENT);
      return OMX_ErrorNone;
  }
}

void omx_vdec::release_completion_checks(OMX_U32 port, bool released) {
  if (port == 0 && release_input_done() && take_flag(INPUT_DISABLE_PENDING)) {
    post_event(k_event_port_disabled, 0, OMX_COMPONENT_GENERATE_EVENT);
  } else if (port == 1 && release_output_done() && take_flag(OUTPUT_DISABLE_PENDING)) {
    post_event(k_event_port_disabled, 1, OMX_COMPONENT_GENERATE_EVENT);
  }
  if (released && release_done() && take_flag(LOADING_PENDING)) {
    post_event(k_event_state_done, OMX_StateLoaded, OMX_COMPONENT_GENERATE_EVENT);
  }
}
