// The pending-transition bits of omx_vdec::m_flags. A bit is set when a command starts a
// transition that waits for buffers or for the driver, and cleared by whatever completes or
// abandons it; no other bit is ever set.
#ifndef HARLOW_COMPONENT_PENDING_FLAGS_H
#define HARLOW_COMPONENT_PENDING_FLAGS_H

#include <cstdint>

enum omx_vdec_pending_flag : uint32_t {
  IDLE_PENDING = 0x2,               // to Idle: buffers from Loaded, flush and stop otherwise
  LOADING_PENDING = 0x4,            // Idle to Loaded: the client frees the buffers
  INPUT_ENABLE_PENDING = 0x20,      // port 0 enable waits for its buffers
  OUTPUT_ENABLE_PENDING = 0x40,     // port 1 enable waits for its buffers
  INPUT_DISABLE_PENDING = 0x80,     // port 0 disable waits for its buffers to be freed
  OUTPUT_DISABLE_PENDING = 0x100,   // port 1 disable waits for its buffers to be freed
  OUTPUT_FLUSH_PENDING = 0x200,     // a client flush of port 1 waits for the driver
  INPUT_FLUSH_PENDING = 0x400,      // a client flush of port 0 waits for the driver
  PAUSE_PENDING = 0x800,            // to Pause: the driver's pause reply
  EXECUTE_PENDING = 0x1000,         // to Executing: the driver's start or resume reply
};

#endif  // HARLOW_COMPONENT_PENDING_FLAGS_H
