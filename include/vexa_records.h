// Vendor records the component exchanges with its clients.
#ifndef HARLOW_INCLUDE_VEXA_RECORDS_H
#define HARLOW_INCLUDE_VEXA_RECORDS_H

#include <OMX_Core.h>
#include <OMX_Types.h>

#include <cstddef>
#include <cstdint>

// One pan-scan window: offsets of the displayed rectangle, in 1/16 sample.
struct OMX_VEXA_PANSCAN_WINDOW {
  int32_t left_offset;
  int32_t top_offset;
  int32_t right_offset;
  int32_t bottom_offset;
};

// Pan-scan windows of one picture, inside the frame-information extradata.
struct OMX_VEXA_PANSCAN {
  uint32_t num_windows;               // windows filled, 0 to 3
  OMX_VEXA_PANSCAN_WINDOW window[4];  // the fourth is never filled
};

// The H.264 frame-packing arrangement SEI (D.1.25), as returned through
// OMX_VexaIndexConfigVideoFramePackingArrangement. The OpenMAX header words belong to the caller.
struct OMX_VEXA_FRAME_PACK_ARRANGEMENT {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  uint32_t frame_packing_arrangement_id;
  uint32_t frame_packing_arrangement_cancel_flag;
  uint32_t frame_packing_arrangement_type;
  uint32_t quincunx_sampling_flag;
  uint32_t content_interpretation_type;
  uint32_t spatial_flipping_flag;
  uint32_t frame0_flipped_flag;
  uint32_t field_views_flag;
  uint32_t current_frame_is_frame0_flag;
  uint32_t frame0_self_contained_flag;
  uint32_t frame1_self_contained_flag;
  uint32_t frame0_grid_position_x;
  uint32_t frame0_grid_position_y;
  uint32_t frame1_grid_position_x;
  uint32_t frame1_grid_position_y;
  uint32_t frame_packing_arrangement_reserved_byte;
  uint32_t frame_packing_arrangement_repetition_period;
  uint32_t frame_packing_arrangement_extension_flag;
};

// The pan-scan record holds only 32-bit words, so its layout is the same on every target. The
// frame-packing record starts with OpenMAX header words, which are 32 bits wide only where
// `long` is (the phone's 32-bit ARM); there its layout is fixed.
static_assert(sizeof(OMX_VEXA_PANSCAN) == 68, "OMX_VEXA_PANSCAN layout");
static_assert(offsetof(OMX_VEXA_PANSCAN, window) == 4, "OMX_VEXA_PANSCAN layout");
#if defined(__arm__)
static_assert(sizeof(OMX_VEXA_FRAME_PACK_ARRANGEMENT) == 84, "OMX_VEXA_FRAME_PACK_ARRANGEMENT layout");
static_assert(offsetof(OMX_VEXA_FRAME_PACK_ARRANGEMENT, frame_packing_arrangement_id) == 12,
              "OMX_VEXA_FRAME_PACK_ARRANGEMENT layout");
static_assert(offsetof(OMX_VEXA_FRAME_PACK_ARRANGEMENT, frame_packing_arrangement_extension_flag) ==
                  80,
              "OMX_VEXA_FRAME_PACK_ARRANGEMENT layout");
#endif

#endif  // HARLOW_INCLUDE_VEXA_RECORDS_H
