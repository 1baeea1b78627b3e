#include "component/component_names.h"

#include <cstring>

#include "driver/vdec_driver.h"
#include "vexa_extensions.h"

const component_name_row k_component_names[] = {
    {"OMX.vexa.video.decoder.mpeg4", "video_decoder.mpeg4", VDEC_CODECTYPE_MPEG4,
     OMX_VIDEO_CodingMPEG4, CODEC_TYPE_MPEG4, name_extra::none},
    {"OMX.vexa.video.decoder.h263", "video_decoder.h263", VDEC_CODECTYPE_H263,
     OMX_VIDEO_CodingH263, CODEC_TYPE_H263, name_extra::none},
    {"OMX.vexa.video.decoder.divx", "video_decoder.divx", VDEC_CODECTYPE_DIVX,
     OMX_VIDEO_CodingDivx, CODEC_TYPE_MPEG4, name_extra::none},
    {"OMX.vexa.video.decoder.avc", "video_decoder.avc", VDEC_CODECTYPE_H264, OMX_VIDEO_CodingAVC,
     CODEC_TYPE_H264, name_extra::nal_length},
    {"OMX.vexa.video.decoder.vc1", "video_decoder.vc1", VDEC_CODECTYPE_VC1, OMX_VIDEO_CodingWMV,
     CODEC_TYPE_VC1, name_extra::ts_reorder},
    {"OMX.vexa.video.decoder.wmv", "video_decoder.vc1", VDEC_CODECTYPE_WMV, OMX_VIDEO_CodingWMV,
     CODEC_TYPE_VC1, name_extra::ts_reorder},
};

const size_t k_component_name_count = sizeof(k_component_names) / sizeof(k_component_names[0]);

const component_name_row* find_component_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < k_component_name_count; ++i) {
    if (std::strncmp(name, k_component_names[i].name, 128) == 0) return &k_component_names[i];
  }
  return nullptr;
}
