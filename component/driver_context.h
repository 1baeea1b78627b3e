// What the component keeps about its decoder driver instance: the descriptor, the settings it
// gave the driver, the requirements it read back and the per-buffer driver records.
#ifndef HARLOW_COMPONENT_DRIVER_CONTEXT_H
#define HARLOW_COMPONENT_DRIVER_CONTEXT_H

#include <cstdint>

#include "driver/vdec_driver.h"
#include "platform/unique_fd.h"

struct vdec_driver_context {
  // Descriptor of "/dev/kel_zorc_dec", owned; -1 while closed. Opened and closed (reset) by
  // client threads (init, deinit, destructor) only while the driver-event thread is not running
  // or is about to be stopped; every other use reads it as the descriptor number.
  harlow::sys::unique_fd video_driver_fd;
  uint32_t decoder_format;              // vdec_codec id of the component name
  uint32_t output_format;               // vdec_output_format given to the driver
  uint32_t interlace;                   // vdec_interlace_format; 1 progressive
  uint32_t picture_order;               // picture order kept for the driver
  vdec_picsize video_resolution;        // picture size given to and read from the driver
  vdec_allocatorproperty ip_buf;        // input port requirements
  vdec_allocatorproperty op_buf;        // output port requirements
  vdec_bufferinfo* m_inp_drv_buffers;   // m_inp_count driver records, or null
  vdec_bufferinfo* m_out_drv_buffers;   // m_out_count driver records, or null
  vdec_output_frame* m_out_frame_records;  // m_out_count picture records, or null
  vdec_framerate frame_rate;            // frame rate for the driver
  uint32_t extradata;                   // driver extradata flags
  char kind[128];                       // copy of the component name, zero-filled
};

#endif  // HARLOW_COMPONENT_DRIVER_CONTEXT_H
