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

// Payload of the interlace extradata record (EXTRADATA_TYPE_INTERLACE) behind a picture.
struct interlace_extradata {
  OMX_U32 nSize;              // bytes of this payload
  OMX_VERSIONTYPE nVersion;   // 1.1
  OMX_U32 nPortIndex;         // 1
  OMX_U32 interlaced;         // 1 for an interlaced picture, else 0
  OMX_U32 interlace_type;     // 1 top field first, 2 bottom field first, 0 progressive
};

// Payload of the frame-information extradata record (EXTRADATA_TYPE_FRAME_INFO).
struct frame_info_extradata {
  OMX_U32 picture_type;      // OMX_VIDEO_PictureTypeI, _P or _B; 0 for any other picture
  OMX_U32 interlace_type;    // as in interlace_extradata
  OMX_VEXA_PANSCAN panscan;  // pan-scan windows valid at the picture's timestamp (H.264 only)
  OMX_U32 mb_percent;        // share of the picture's macroblocks marked in the driver's map
};

#if defined(__arm__)
// The records as clients on the phone read them: 20 and 80 payload bytes behind a 20-byte header.
static_assert(sizeof(interlace_extradata) == 20, "interlace_extradata layout");
static_assert(offsetof(interlace_extradata, interlaced) == 12, "interlace_extradata layout");
static_assert(offsetof(interlace_extradata, interlace_type) == 16, "interlace_extradata layout");
static_assert(sizeof(frame_info_extradata) == 80, "frame_info_extradata layout");
static_assert(offsetof(frame_info_extradata, panscan) == 8, "frame_info_extradata layout");
static_assert(offsetof(frame_info_extradata, mb_percent) == 76, "frame_info_extradata layout");
#endif

#endif  // HARLOW_INCLUDE_VEXA_RECORDS_H
