#include "component/component_names.h"

#include <cstring>

#include "driver/vdec_driver.h"
#include "vexa_extensions.h"

namespace {

// The profiles and levels each name decodes up to 720p.
const profile_level k_avc_levels[] = {
    {OMX_VIDEO_AVCProfileBaseline, OMX_VIDEO_AVCLevel31},
    {OMX_VIDEO_AVCProfileMain, OMX_VIDEO_AVCLevel31},
    {OMX_VIDEO_AVCProfileHigh, OMX_VIDEO_AVCLevel31},
};
const profile_level k_h263_levels[] = {
    {OMX_VIDEO_H263ProfileBaseline, OMX_VIDEO_H263Level70},
};
const profile_level k_mpeg4_levels[] = {
    {OMX_VIDEO_MPEG4ProfileSimple, OMX_VIDEO_MPEG4Level5},
    {OMX_VIDEO_MPEG4ProfileAdvancedSimple, OMX_VIDEO_MPEG4Level5},
};

template <typename T, size_t N>
constexpr OMX_U32 count_of(const T (&)[N]) {
  return static_cast<OMX_U32>(N);
}

}  // namespace

const component_name_row k_component_names[] = {
    {"OMX.vexa.video.decoder.mpeg4", "video_decoder.mpeg4", VDEC_CODECTYPE_MPEG4,
     OMX_VIDEO_CodingMPEG4, CODEC_TYPE_MPEG4, name_extra::none, codec_config_handling::copy,
     k_mpeg4_levels, count_of(k_mpeg4_levels), true},
    {"OMX.vexa.video.decoder.h263", "video_decoder.h263", VDEC_CODECTYPE_H263,
     OMX_VIDEO_CodingH263, CODEC_TYPE_H263, name_extra::none, codec_config_handling::none,
     k_h263_levels, count_of(k_h263_levels), true},
    {"OMX.vexa.video.decoder.divx", "video_decoder.divx", VDEC_CODECTYPE_DIVX,
     OMX_VIDEO_CodingDivx, CODEC_TYPE_MPEG4, name_extra::none, codec_config_handling::none,
     nullptr, 0, false},
    {"OMX.vexa.video.decoder.avc", "video_decoder.avc", VDEC_CODECTYPE_H264, OMX_VIDEO_CodingAVC,
     CODEC_TYPE_H264, name_extra::nal_length, codec_config_handling::avcc, k_avc_levels,
     count_of(k_avc_levels), false},
    {"OMX.vexa.video.decoder.vc1", "video_decoder.vc1", VDEC_CODECTYPE_VC1, OMX_VIDEO_CodingWMV,
     CODEC_TYPE_VC1, name_extra::ts_reorder, codec_config_handling::vc1, nullptr, 0, false},
    {"OMX.vexa.video.decoder.wmv", "video_decoder.vc1", VDEC_CODECTYPE_WMV, OMX_VIDEO_CodingWMV,
     CODEC_TYPE_VC1, name_extra::ts_reorder, codec_config_handling::none, nullptr, 0, false},
};

const size_t k_component_name_count = sizeof(k_component_names) / sizeof(k_component_names[0]);

const component_name_row* find_component_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < k_component_name_count; ++i) {
    if (std::strncmp(name, k_component_names[i].name, 128) == 0) return &k_component_names[i];
  }
  return nullptr;
}
