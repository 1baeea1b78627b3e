// The six component names and what each one selects: one row per name holds every fact that
// depends on the name alone.
#ifndef HARLOW_COMPONENT_COMPONENT_NAMES_H
#define HARLOW_COMPONENT_COMPONENT_NAMES_H

#include <OMX_Video.h>

#include <cstddef>
#include <cstdint>

#include "bitstream/frame_parse.h"

// What component_init does beyond the common settings.
enum class name_extra { none, nal_length, ts_reorder };

// What the codec configuration index does with the client's bytes.
enum class codec_config_handling {
  avcc,  // an AVC decoder configuration record, kept as length-prefixed SPS and PPS
  copy,  // kept as given
  vc1,   // a VC-1 sequence layer or header, kept as given; it also names the VC-1 kind
  none,  // nothing is kept
};

// One profile and level the profile query answers.
struct profile_level {
  OMX_U32 profile;  // OMX_VIDEO_<codec>PROFILETYPE value
  OMX_U32 level;    // OMX_VIDEO_<codec>LEVELTYPE value
};

struct component_name_row {
  const char* name;             // full component name
  const char* role;             // OpenMAX role
  uint32_t decoder_format;      // vdec_codec id for the driver
  OMX_VIDEO_CODINGTYPE coding;  // coding type of the input port
  codec_type framer;            // bitstream kind of the framer
  name_extra extra;             // additional step
  codec_config_handling codec_config;  // what set_config keeps of codec configuration bytes
  const profile_level* profiles;       // the profile list, `profile_count` entries (up to 720p)
  OMX_U32 profile_count;               // 0: the name publishes no list
  bool log_profile_end;                // the end of the profile list is logged
};

// Rows in the order names are tried.
extern const component_name_row k_component_names[];
extern const size_t k_component_name_count;

// The row whose name equals `name` over at most 128 characters, or null.
const component_name_row* find_component_name(const char* name);

#endif  // HARLOW_COMPONENT_COMPONENT_NAMES_H
