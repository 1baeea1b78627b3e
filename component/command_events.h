// What param1 of an OMX_COMPONENT_GENERATE_EVENT says: the outcomes of commands, posted by the
// command path and the buffer calls and told to the client by the message thread.
#ifndef HARLOW_COMPONENT_COMMAND_EVENTS_H
#define HARLOW_COMPONENT_COMMAND_EVENTS_H

#include <cstdint>

enum omx_vdec_command_event : uintptr_t {
  k_event_state_done = 0,     // param2: the new state
  k_event_error = 1,          // param2: 0 for the Invalid report, else an OMX_ERRORTYPE
  k_event_port_disabled = 2,  // param2: the port
  k_event_port_enabled = 3,   // param2: the port
  // param2: OMX_ErrorHardware. The driver refused a request a state command needed (start,
  // pause, resume, stop): told every time, as the client waits for that command's outcome.
  k_event_state_request_refused = 4,
};

#endif  // HARLOW_COMPONENT_COMMAND_EVENTS_H
