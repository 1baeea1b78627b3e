// Ids of the events that travel through the component's three event rings.
#ifndef HARLOW_COMPONENT_EVENT_IDS_H
#define HARLOW_COMPONENT_EVENT_IDS_H

#include <OMX_Core.h>

#include <cstdint>

#include "component/command_events.h"

// Each id below names its payload (param1, param2), who posts it and the ring it travels on
// (post_event picks the ring by id: FTB and FBD the output ring m_ftb_q; ETB, EBD and
// ETB_ARBITRARY the input ring m_etb_q; every other id the command ring m_cmd_q). Every id is
// handled on the message thread, by the handler k_event_handlers names for it. "Status" is a
// driver status code (VDEC_STATUS_OK or a failure); a header word is an OMX_BUFFERHEADERTYPE*
// and a handle word the component handle, both carried as uintptr_t.
enum omx_vdec_event_id : uintptr_t {
  // param1: an omx_vdec_command_event (command_events.h); param2: as that kind says. Posted by
  // the command path (message thread) and by the completion checks of the buffer calls (client
  // threads). Command ring. Told to the client through EventHandler.
  OMX_COMPONENT_GENERATE_EVENT = 0x1,
  // param1: handle; param2: the client's output header. Posted by fill_this_buffer (client
  // threads). Output ring.
  OMX_COMPONENT_GENERATE_FTB = 0x4,
  // param1: handle; param2: the internal input header that stands for the client's (frame
  // mode). Posted by empty_this_buffer (client threads). Input ring.
  OMX_COMPONENT_GENERATE_ETB = 0x5,
  // param1: the OMX_COMMANDTYPE; param2: the command's nParam. Posted by send_command (client
  // threads). Command ring.
  OMX_COMPONENT_GENERATE_COMMAND = 0x6,
  // param1: the internal input header the driver gave back, or 0 when its message named no
  // header of ours; param2: status (VDEC_STATUS_BAD_BUFFER with a 0 header). Posted by the
  // driver-event thread (input done and input returned) and by the message thread for a buffer
  // that never reached the driver (return_unsent_input). Input ring.
  OMX_COMPONENT_GENERATE_EBD = 0x8,
  // param1: 0; param2: status of the driver's flush reply. Posted by the driver-event thread.
  // Command ring.
  OMX_COMPONENT_GENERATE_EVENT_INPUT_FLUSH = 0xA,
  OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH = 0xB,
  // param1: the output header; param2: status. Posted by the driver-event thread (output done,
  // output returned, and the buffer timestamp reordering lets go) and by set_parameter on a
  // client thread when it switches reordering off and lets the held buffer go. Output ring.
  OMX_COMPONENT_GENERATE_FBD = 0xC,
  // param1: 0; param2: status of the driver's reply to that state request. Posted by the
  // driver-event thread; RESUME_DONE also by the message thread (status OK) as soon as the
  // driver takes a resume request. Command ring.
  OMX_COMPONENT_GENERATE_START_DONE = 0xD,
  OMX_COMPONENT_GENERATE_PAUSE_DONE = 0xE,
  OMX_COMPONENT_GENERATE_RESUME_DONE = 0xF,
  OMX_COMPONENT_GENERATE_STOP_DONE = 0x10,
  // param1: 0; param2: 0 or the driver's status. Posted by the driver-event thread (the
  // driver's error message, an output message that names no header of ours, the end of message
  // delivery that nobody asked for) and by a client thread when the driver refuses an output
  // reconfiguration installed from free_buffer. Command ring.
  OMX_COMPONENT_GENERATE_HARDWARE_ERROR = 0x11,
  // param1: handle; param2: the client's input header (arbitrary bytes). Posted by
  // empty_this_buffer (client threads). Input ring.
  OMX_COMPONENT_GENERATE_ETB_ARBITRARY = 0x12,
  // param1: 0; param2: status of the driver's settings-changed message. Posted by the
  // driver-event thread. Command ring.
  OMX_COMPONENT_GENERATE_PORT_RECONFIG = 0x13,
  // param1: 0; param2: 0 or the driver's status. Posted by the message thread when it hands an
  // end-of-stream output buffer to the client, and by the driver-event thread for an
  // end-of-stream output message that names no header of ours. Command ring.
  OMX_COMPONENT_GENERATE_EOS_DONE = 0x14,
};

// Ids above this one are taken off their ring and ignored.
constexpr uintptr_t k_last_event_id = OMX_COMPONENT_GENERATE_EOS_DONE;

// --- Typed payloads ---
//
// Handlers read an event's two words only through payload_of<id>(param1, param2), which names
// and types what the id above says it carries. The words stay pointer-wide on the rings.

// FTB, ETB, ETB_ARBITRARY: a buffer a client thread handed in.
struct buffer_request_payload {
  OMX_HANDLETYPE handle;         // the component handle the client called with
  OMX_BUFFERHEADERTYPE* header;  // the header it handed in (ETB: the internal one)
  static buffer_request_payload from(uintptr_t param1, uintptr_t param2) {
    return {reinterpret_cast<OMX_HANDLETYPE>(param1),
            reinterpret_cast<OMX_BUFFERHEADERTYPE*>(param2)};
  }
};

// EBD, FBD: a buffer the driver (or the component, for one that never reached it) is done with.
struct buffer_done_payload {
  OMX_BUFFERHEADERTYPE* header;  // EBD: null when the driver's message named no header of ours
  uint32_t status;               // driver status
  static buffer_done_payload from(uintptr_t param1, uintptr_t param2) {
    return {reinterpret_cast<OMX_BUFFERHEADERTYPE*>(param1), static_cast<uint32_t>(param2)};
  }
};

// COMMAND: a client's send_command.
struct command_payload {
  OMX_COMMANDTYPE command;
  OMX_U32 param;  // the command's nParam
  static command_payload from(uintptr_t param1, uintptr_t param2) {
    return {static_cast<OMX_COMMANDTYPE>(param1), static_cast<OMX_U32>(param2)};
  }
};

// EVENT: a command outcome to tell the client.
struct command_event_payload {
  omx_vdec_command_event kind;
  OMX_U32 data;  // as the kind says (command_events.h)
  static command_event_payload from(uintptr_t param1, uintptr_t param2) {
    return {static_cast<omx_vdec_command_event>(param1), static_cast<OMX_U32>(param2)};
  }
};

// The flush, state, hardware-error, reconfiguration and end-of-stream events: param1 is 0 and
// param2 the driver's status (0 where the id says so).
struct status_payload {
  uint32_t status;
  static status_payload from(uintptr_t, uintptr_t param2) {
    return {static_cast<uint32_t>(param2)};
  }
};

// The payload type of each id.
template <uintptr_t id> struct event_payload;
template <>
struct event_payload<OMX_COMPONENT_GENERATE_EVENT> { using type = command_event_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_FTB> { using type = buffer_request_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_ETB> { using type = buffer_request_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_COMMAND> { using type = command_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_EBD> { using type = buffer_done_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_EVENT_INPUT_FLUSH> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_FBD> { using type = buffer_done_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_START_DONE> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_PAUSE_DONE> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_RESUME_DONE> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_STOP_DONE> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_HARDWARE_ERROR> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_ETB_ARBITRARY> { using type = buffer_request_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_PORT_RECONFIG> { using type = status_payload; };
template <>
struct event_payload<OMX_COMPONENT_GENERATE_EOS_DONE> { using type = status_payload; };

// The named fields of an event `id` taken off a ring with words param1 and param2.
template <uintptr_t id>
typename event_payload<id>::type payload_of(uintptr_t param1, uintptr_t param2) {
  return event_payload<id>::type::from(param1, param2);
}

#endif  // HARLOW_COMPONENT_EVENT_IDS_H
