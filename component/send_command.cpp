// The client's commands: send_command on the client thread and send_command_proxy, which
// carries each one out on the message thread.
#include <cerrno>

#include "component/command_events.h"
#include "component/omx_vdec.h"
#include "component/state_transitions.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

using harlow::transition_action;

bool names_port(OMX_U32 port) { return port == 0 || port == 1 || port == OMX_ALL; }

bool addresses_input(OMX_U32 port) { return port == 0 || port == OMX_ALL; }
bool addresses_output(OMX_U32 port) { return port == 1 || port == OMX_ALL; }

// What the error rows post.
OMX_ERRORTYPE error_of(transition_action action) {
  return action == transition_action::same_state ? OMX_ErrorSameState
                                                  : OMX_ErrorIncorrectStateTransition;
}

}  // namespace

OMX_ERRORTYPE omx_vdec::send_command(OMX_HANDLETYPE, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                                     OMX_PTR) {
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("ERROR: Send Command in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  switch (cmd) {
    case OMX_CommandFlush:
      if (!names_port(param1)) {
        VDEC_LOG("\n send_command(): ERROR OMX_CommandFlush to invalid port: %d",
                 static_cast<int>(param1));
        return OMX_ErrorBadPortIndex;
      }
      break;
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable:
      // A completion for a port that does not exist would only confuse the client.
      if (!names_port(param1)) {
        VDEC_LOG("\n send_command(): ERROR port command %d to invalid port: %d",
                 static_cast<int>(cmd), static_cast<int>(param1));
        return OMX_ErrorBadPortIndex;
      }
      break;
    case OMX_CommandStateSet:
      if (param1 > static_cast<OMX_U32>(OMX_StateWaitForResources)) {
        VDEC_LOG("\n send_command(): ERROR target %u is no state",
                 static_cast<unsigned>(param1));
        return OMX_ErrorBadParameter;
      }
      break;
    case OMX_CommandMarkBuffer:
      VDEC_LOG("\n send_command(): OMX_CommandMarkBuffer not supported");
      return OMX_ErrorNotImplemented;
    default:
      VDEC_LOG("\n send_command(): ERROR unknown command %d", static_cast<int>(cmd));
      return OMX_ErrorBadParameter;
  }
  // From inside a callback the wait below would be for the calling thread itself.
  if (m_msg_thread_started && pthread_equal(pthread_self(), msg_thread_id)) {
    VDEC_LOG("\n send_command(): ERROR called from a callback");
    return OMX_ErrorIncorrectStateOperation;
  }
  if (!post_client_request(static_cast<uintptr_t>(cmd), param1,
                           OMX_COMPONENT_GENERATE_COMMAND)) {
    return OMX_ErrorInsufficientResources;
  }
  while (sem_wait(&m_cmd_lock) != 0 && errno == EINTR) {
  }
  return OMX_ErrorNone;
}

bool omx_vdec::command_must_wait() const {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  // Without a handler the replies' handlers leave their bits alone: nothing would end a wait.
  if (m_cb.EventHandler.load() == nullptr) return false;
  const uint32_t driver_waits =
      PAUSE_PENDING | EXECUTE_PENDING | INPUT_FLUSH_PENDING | OUTPUT_FLUSH_PENDING;
  if ((m_flags.load() & driver_waits) != 0) return true;
  return in_stop_sequence();
}

void omx_vdec::take_command(uintptr_t param1, uintptr_t param2) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  // A command that arrives while an earlier one waits for the driver would share its pending
  // bit, and one of the two would never be answered: it waits its turn, and is then judged
  // against the state it finds.
  if (m_waiting_cmds.size() != 0 || command_must_wait()) {
    if (m_waiting_cmds.insert_entry(param1, param2, OMX_COMPONENT_GENERATE_COMMAND)) return;
    // Each waiting command holds its sender in send_command, so this takes more client
    // threads than the ring has entries.
    post_event(k_event_error, static_cast<uintptr_t>(OMX_ErrorInsufficientResources),
               OMX_COMPONENT_GENERATE_EVENT);
    sem_post(&m_cmd_lock);
    return;
  }
  const auto command = payload_of<OMX_COMPONENT_GENERATE_COMMAND>(param1, param2);
  // Always OMX_ErrorNone: its outcomes reach the client as events.
  (void)send_command_proxy(handle(), command.command, command.param, nullptr);
}

void omx_vdec::run_waiting_commands() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  uintptr_t param1 = 0, param2 = 0, id = 0;
  while (m_waiting_cmds.size() != 0 && !command_must_wait() &&
         m_waiting_cmds.pop_entry(&param1, &param2, &id)) {
    const auto command = payload_of<OMX_COMPONENT_GENERATE_COMMAND>(param1, param2);
    (void)send_command_proxy(handle(), command.command, command.param, nullptr);  // as above
  }
}

OMX_ERRORTYPE omx_vdec::send_command_proxy(OMX_HANDLETYPE, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                                           OMX_PTR) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  VDEC_LOG("\n send_command_proxy(): Current State %d, Expected State %d",
           static_cast<int>(m_state.load()), static_cast<int>(param1));
  if (cmd == OMX_CommandStateSet) {
    VDEC_LOG("\n send_command_proxy(): OMX_CommandStateSet issued");
    VDEC_LOG("\n Current State %d, Expected State %d", static_cast<int>(m_state.load()),
             static_cast<int>(param1));
    execute_state_set(param1);
    return OMX_ErrorNone;
  }
  const bool known = cmd == OMX_CommandFlush || cmd == OMX_CommandPortDisable ||
                     cmd == OMX_CommandPortEnable;
  if (known && m_state.load() == OMX_StateInvalid) {
    // Queued before the Invalid report was taken: the client still hears one outcome.
    VDEC_LOG("\n send_command_proxy(): command %d dropped in Invalid state",
             static_cast<int>(cmd));
    post_event(k_event_error, static_cast<uintptr_t>(OMX_ErrorInvalidState),
               OMX_COMPONENT_GENERATE_EVENT);
    sem_post(&m_cmd_lock);
    return OMX_ErrorNone;
  }
  switch (cmd) {
    case OMX_CommandFlush:
      VDEC_LOG("\n send_command_proxy(): OMX_CommandFlush issuedwith param1: %d",
               static_cast<int>(param1));
      if (addresses_input(param1)) m_flags.fetch_or(INPUT_FLUSH_PENDING);
      if (addresses_output(param1)) m_flags.fetch_or(OUTPUT_FLUSH_PENDING);
      sem_post(&m_cmd_lock);
      execute_omx_flush(param1);
      break;
    case OMX_CommandPortDisable:
      execute_port_disable(param1);
      break;
    case OMX_CommandPortEnable:
      execute_port_enable(param1);
      break;
    default:
      VDEC_LOG("Error: Invalid Command other than StateSet (%d)\n", static_cast<int>(cmd));
      sem_post(&m_cmd_lock);
      break;
  }
  return OMX_ErrorNone;
}

void omx_vdec::post_refused_state_request() {
  post_event(k_event_state_request_refused, OMX_ErrorHardware, OMX_COMPONENT_GENERATE_EVENT);
}

void omx_vdec::execute_state_set(OMX_U32 target) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const OMX_STATETYPE from = m_state.load();
  const harlow::state_transition& row = harlow::find_transition(from, target);
  if (row.message != nullptr) {
    if (row.from == OMX_StateInvalid) {
      VDEC_LOG(row.message, static_cast<int>(from), static_cast<int>(target));
    } else {
      VDEC_LOG(row.message, static_cast<int>(target));
    }
  }
  switch (row.action) {
    case transition_action::go_invalid:
      post_event(k_event_error, 0, OMX_COMPONENT_GENERATE_EVENT);
      break;
    case transition_action::same_state:
    case transition_action::incorrect:
      post_event(k_event_error, static_cast<uintptr_t>(error_of(row.action)),
                 OMX_COMPONENT_GENERATE_EVENT);
      break;
    case transition_action::complete:
      post_event(k_event_state_done, target, OMX_COMPONENT_GENERATE_EVENT);
      break;
    case transition_action::loaded_to_idle:
      // The bit goes up before the check, so a buffer call that completes the port on another
      // thread meanwhile sees it; whichever side clears it posts the one completion. A disabled
      // port needs no buffers, so disabling both completes at once.
      m_flags.fetch_or(IDLE_PENDING);
      if (enabled_ports_allocated() && take_flag(IDLE_PENDING)) {
        post_event(k_event_state_done, OMX_StateIdle, OMX_COMPONENT_GENERATE_EVENT);
      }
      break;
    case transition_action::idle_to_loaded:
      // As above, against a free_buffer that gives back the last buffer meanwhile.
      m_flags.fetch_or(LOADING_PENDING);
      if (release_done() && take_flag(LOADING_PENDING)) {
        post_event(k_event_state_done, OMX_StateLoaded, OMX_COMPONENT_GENERATE_EVENT);
      } else if (input_buffers_away() || m_out_with_component.load() != 0) {
        // Buffers handed in while Idle wait with the stopped driver; a held buffer cannot be
        // freed, so they come back first.
        execute_omx_flush(OMX_ALL);
      }
      break;
    case transition_action::start_to_executing:
    case transition_action::start_to_pause:
      if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_CMD_START, nullptr) < 0) {
        VDEC_LOG("\n VDEC_IOCTL_CMD_START FAILED");
        post_refused_state_request();
      } else {
        m_flags.fetch_or(row.action == transition_action::start_to_executing ? EXECUTE_PENDING
                                                                             : PAUSE_PENDING);
      }
      break;
    case transition_action::pause:
      if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_CMD_PAUSE, nullptr) < 0) {
        VDEC_LOG("\n Error In Pause State");
        post_refused_state_request();
      } else {
        m_flags.fetch_or(PAUSE_PENDING);
      }
      break;
    case transition_action::resume:
      if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_CMD_RESUME, nullptr) < 0) {
        VDEC_LOG("\n VDEC_IOCTL_CMD_RESUME failed");
        post_refused_state_request();
      } else {
        // Clients expect Executing as soon as the driver took the resume; its own reply later
        // finds nothing pending.
        m_flags.fetch_or(EXECUTE_PENDING);
        post_event(0, VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_RESUME_DONE);
      }
      break;
    case transition_action::flush_to_idle:
      m_flags.fetch_or(IDLE_PENDING);
      sem_post(&m_cmd_lock);
      execute_omx_flush(OMX_ALL);
      return;
    case transition_action::refused:
      break;
  }
  sem_post(&m_cmd_lock);
}

void omx_vdec::execute_port_disable(OMX_U32 port) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  VDEC_LOG("\n send_command_proxy(): OMX_CommandPortDisable issuedwith param1: %d",
           static_cast<int>(port));
  if (!names_port(port)) {
    post_event(k_event_port_disabled, port, OMX_COMPONENT_GENERATE_EVENT);
    sem_post(&m_cmd_lock);
    return;
  }
  const OMX_STATETYPE state = m_state.load();
  const bool quiet = state == OMX_StateLoaded || state == OMX_StateIdle;
  const bool flowing = state == OMX_StateExecuting || state == OMX_StatePause;
  bool flush_input = false;
  bool flush_output = false;
  if (addresses_input(port)) {
    m_inp_enabled.store(0);
    // The bit goes up before the check, so that a buffer freed on a client thread meanwhile
    // finds it; whichever side takes it completes the disable, once.
    m_flags.fetch_or(INPUT_DISABLE_PENDING);
    if (quiet) {
      if (release_input_done() && take_flag(INPUT_DISABLE_PENDING)) {
        post_event(k_event_port_disabled, 0, OMX_COMPONENT_GENERATE_EVENT);
      }
      // Buffers handed in while Idle wait with the stopped driver, and cannot be freed there.
      flush_input = state == OMX_StateIdle && input_buffers_away();
    } else {
      flush_input = flowing;
    }
  }
  if (addresses_output(port)) {
    m_out_enabled.store(0);
    m_flags.fetch_or(OUTPUT_DISABLE_PENDING);
    if (quiet) {
      if (release_output_done() && take_flag(OUTPUT_DISABLE_PENDING)) {
        post_event(k_event_port_disabled, 1, OMX_COMPONENT_GENERATE_EVENT);
      }
      // As for input: fill requests handed in while Idle wait with the stopped driver.
      flush_output = state == OMX_StateIdle && m_out_with_component.load() != 0;
    } else {
      flush_output = flowing;
    }
  }
  sem_post(&m_cmd_lock);
  if (flush_input) execute_omx_flush(0);
  if (flush_output) execute_omx_flush(1);
}

void omx_vdec::execute_port_enable(OMX_U32 port) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  VDEC_LOG("\n send_command_proxy(): OMX_CommandPortEnable issuedwith param1: %d",
           static_cast<int>(port));
  if (!names_port(port)) {
    post_event(k_event_port_enabled, port, OMX_COMPONENT_GENERATE_EVENT);
    sem_post(&m_cmd_lock);
    return;
  }
  // In Loaded with no Idle transition waiting, buffers come later: the port is enabled now.
  const bool at_once =
      m_state.load() == OMX_StateLoaded && (m_flags.load() & IDLE_PENDING) == 0;
  if (addresses_input(port)) {
    m_inp_enabled.store(1);
    if (at_once) {
      post_event(k_event_port_enabled, 0, OMX_COMPONENT_GENERATE_EVENT);
    } else {
      // As for the disable: bit first, then the check, one completion whoever takes the bit.
      m_flags.fetch_or(INPUT_ENABLE_PENDING);
      if (allocate_input_done() && take_flag(INPUT_ENABLE_PENDING)) {
        post_event(k_event_port_enabled, 0, OMX_COMPONENT_GENERATE_EVENT);
      }
    }
  }
  if (addresses_output(port)) {
    m_out_enabled.store(1);
    if (at_once) {
      post_event(k_event_port_enabled, 1, OMX_COMPONENT_GENERATE_EVENT);
    } else {
      m_flags.fetch_or(OUTPUT_ENABLE_PENDING);
      if (allocate_output_done() && take_flag(OUTPUT_ENABLE_PENDING)) {
        post_event(k_event_port_enabled, 1, OMX_COMPONENT_GENERATE_EVENT);
      }
    }
  }
  sem_post(&m_cmd_lock);
}
