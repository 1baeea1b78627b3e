// Posting events, the event pipe, the message thread and the drain loop.
#include <cerrno>

#include "component/buffer_requirements.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"

namespace {

// What each ring can be asked to hold, with the driver answering each request once. The output
// ring: per output slot either its FTB or its FBD (the slot is with the component from
// FillThisBuffer until FillBufferDone, and reordering holds one of those FBDs back instead of
// adding one). The input ring: per input slot the ETB or ETB_ARBITRARY of the client's header,
// and in the default mode besides the EBD of the slot's internal header. Neither can fill. The
// command ring has no such bound: client threads post completions and errors into it from the
// buffer calls without limit while a callback keeps the message thread, senders wait in
// send_command only once it was queued, and a failing driver may keep reporting errors. What
// it loses is counted in m_lost_events and reported to the client.
static_assert(harlow::k_max_port_buffers <= harlow::omx_cmd_queue::k_capacity,
              "one event per output slot must fit the output ring");
static_assert(2 * harlow::k_max_port_buffers <= harlow::omx_cmd_queue::k_capacity,
              "two events per input slot must fit the input ring");

// Ring an event id belongs to.
enum class event_ring { command, output, input };

event_ring ring_of(uintptr_t id) {
  switch (id) {
    case OMX_COMPONENT_GENERATE_FTB:
    case OMX_COMPONENT_GENERATE_FBD:
      return event_ring::output;
    case OMX_COMPONENT_GENERATE_ETB:
    case OMX_COMPONENT_GENERATE_EBD:
    case OMX_COMPONENT_GENERATE_ETB_ARBITRARY:
      return event_ring::input;
    default:
      return event_ring::command;
  }
}

const char k_process_event_cb_signature[] = "static void omx_vdec::process_event_cb(void*, unsigned char)";

}  // namespace

bool omx_vdec::post_event(uintptr_t param1, uintptr_t param2, uintptr_t id) {
  return queue_event(param1, param2, id, true);
}

bool omx_vdec::post_client_request(uintptr_t param1, uintptr_t param2, uintptr_t id) {
  return queue_event(param1, param2, id, false);
}

bool omx_vdec::queue_event(uintptr_t param1, uintptr_t param2, uintptr_t id, bool report_loss) {
  bool queued = false;
  {
    harlow::MutexLock guard(m_lock);
    switch (ring_of(id)) {
      case event_ring::output:
        queued = m_ftb_q.insert_entry(param1, param2, id);
        break;
      case event_ring::input:
        queued = m_etb_q.insert_entry(param1, param2, id);
        break;
      case event_ring::command:
        queued = m_cmd_q.insert_entry(param1, param2, id);
        break;
    }
  }
  // Counted before the byte goes out, so the drain that the byte causes reports it.
  if (!queued && report_loss) m_lost_events.fetch_add(1);
  // The byte goes out even for a dropped event: the thread then drains what is there. It is
  // written after m_lock is released, so the message thread it wakes finds m_lock free instead
  // of sleeping on it until the write returns; the event is on its ring before the byte is in
  // the pipe, so the drain that the byte causes, or an earlier one, takes it.
  harlow::ReaderLock pipe(m_pipe_lock);
  post_message(this, static_cast<unsigned char>(id & 0xFF));
  return queued;
}

void post_message(omx_vdec* component, unsigned char id) {
  // The write end is non-blocking: a full pipe already holds a wake-up the message thread has
  // yet to read, so a refused byte loses nothing and the poster never waits on the pipe.
  (void)harlow::sys::write(component->m_pipe_out.get(), &id, 1);
}

void* message_thread(void* component) {
  omx_vdec* self = static_cast<omx_vdec*>(component);
  VDEC_LOG("omx_vdec: message thread start\n");
  for (;;) {
    unsigned char id = 0;
    ssize_t n = harlow::sys::read(self->m_pipe_in.get(), &id, 1);
    if (n == 1) {
      omx_vdec::process_event_cb(self, id);
      continue;
    }
    if (n == 0) break;  // every write end closed: the destructor is done with us
    if (errno == EINTR) continue;
    VDEC_LOG("\nERROR: read from pipe failed, ret %d errno %d", static_cast<int>(n), errno);
    break;
  }
  VDEC_LOG("omx_vdec: message thread stop\n");
  return nullptr;
}

bool omx_vdec::take_next_event(uintptr_t* param1, uintptr_t* param2, uintptr_t* id) {
  harlow::MutexLock guard(m_lock);
  bool taken = m_cmd_q.pop_entry(param1, param2, id);
  if (!taken && m_state.load() != OMX_StatePause) {
    taken = m_ftb_q.pop_entry(param1, param2, id) || m_etb_q.pop_entry(param1, param2, id);
  }
  return taken;
}

uint32_t omx_vdec::events_left() {
  harlow::MutexLock guard(m_lock);
  uint32_t left = m_cmd_q.size();
  if (m_state.load() != OMX_StatePause) left += m_ftb_q.size() + m_etb_q.size();
  return left;
}

void omx_vdec::process_event_cb(void* ctx, unsigned char /*id*/) {
  if (ctx == nullptr) {
    VDEC_LOG("ERROR: %s()::Context is incorrect, bailing out\n", k_process_event_cb_signature);
    return;
  }
  omx_vdec* self = static_cast<omx_vdec*>(ctx);
  HARLOW_DCHECK_ON_MESSAGE_THREAD(self);
  do {
    // Before the next event: whatever was posted after the loss still waits behind it.
    if (self->m_lost_events.load() != 0 && self->begin_dispatch()) {
      self->report_lost_events();
      self->end_dispatch();
    }
    uintptr_t param1 = 0, param2 = 0, id = 0;
    if (!self->take_next_event(&param1, &param2, &id)) continue;
    if (!self->begin_dispatch()) {
      // Teardown: nothing reaches the client any more, but a sender still gets its answer.
      if (id == OMX_COMPONENT_GENERATE_COMMAND) sem_post(&self->m_cmd_lock);
      continue;
    }
    if (id <= k_last_event_id) {
      event_handler handler = k_event_handlers[id];
      if (handler != nullptr) (self->*handler)(param1, param2);
    }
    self->run_waiting_commands();
    self->end_dispatch();
  } while (self->events_left() != 0);
}

void omx_vdec::report_lost_events() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  const uint32_t lost = m_lost_events.exchange(0);
  if (lost == 0) return;
  VDEC_LOG("\nERROR: %u events lost to a full queue", static_cast<unsigned>(lost));
  auto event_handler = m_cb.EventHandler.load();
  if (event_handler == nullptr) return;
  event_handler(handle(), m_app_data.load(), OMX_EventError,
                static_cast<OMX_U32>(OMX_ErrorInsufficientResources), 0, nullptr);
}

bool omx_vdec::begin_dispatch() {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  harlow::MutexLock guard(m_dispatch_lock);
  if (m_closing) return false;
  m_dispatching = true;
  return true;
}

void omx_vdec::end_dispatch() {
  {
    harlow::MutexLock guard(m_dispatch_lock);
    m_dispatching = false;
  }
  m_dispatch_idle.notify_all();
}

bool omx_vdec::on_message_thread() const {
  return m_msg_thread_started && pthread_equal(pthread_self(), msg_thread_id);
}

namespace {
// The component whose message thread the calling thread stands in for, or null.
thread_local const omx_vdec* t_message_thread_stand_in_for = nullptr;
}  // namespace

omx_vdec::message_thread_stand_in::message_thread_stand_in(const omx_vdec& component)
    : m_previous(t_message_thread_stand_in_for) {
  t_message_thread_stand_in_for = &component;
}

omx_vdec::message_thread_stand_in::~message_thread_stand_in() {
  t_message_thread_stand_in_for = m_previous;
}

bool omx_vdec::message_thread_stood_in() const { return t_message_thread_stand_in_for == this; }

void omx_vdec::close_dispatch() {
  {
    harlow::MutexLock guard(m_dispatch_lock);
    m_closing = true;
    if (!on_message_thread()) {
      while (m_dispatching) m_dispatch_idle.wait(m_dispatch_lock);
    }
  }
  // Commands kept behind a driver reply will not be carried out: their senders return.
  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (m_waiting_cmds.pop_entry(&p1, &p2, &id)) sem_post(&m_cmd_lock);
}
