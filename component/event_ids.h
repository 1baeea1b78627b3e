// Ids of the events that travel through the component's three event rings.
#ifndef HARLOW_COMPONENT_EVENT_IDS_H
#define HARLOW_COMPONENT_EVENT_IDS_H

#include <cstdint>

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
  // driver-event thread; RESUME_DONE also by the message thread (status OK) when a move to
  // Executing needs no driver request. Command ring.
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

#endif  // HARLOW_COMPONENT_EVENT_IDS_H
