// The six component names and what each one selects.
#ifndef HARLOW_COMPONENT_COMPONENT_NAMES_H
#define HARLOW_COMPONENT_COMPONENT_NAMES_H

#include <OMX_Video.h>

#include <cstddef>
#include <cstdint>

#include "bitstream/frame_parse.h"

// What component_init does beyond the common settings.
enum class name_extra { none, nal_length, ts_reorder };

struct component_name_row {
  const char* name;           // full component name
  const char* role;           // OpenMAX role
  uint32_t decoder_format;    // vdec_codec id for the driver
  OMX_VIDEO_CODINGTYPE coding;  // coding type of the input port
  codec_type framer;          // bitstream kind of the framer
  name_extra extra;           // additional step
};

// Rows in the order names are tried.
extern const component_name_row k_component_names[];
extern const size_t k_component_name_count;

// The row whose name equals `name` over at most 128 characters, or null.
const component_name_row* find_component_name(const char* name);

#endif  // HARLOW_COMPONENT_COMPONENT_NAMES_H
