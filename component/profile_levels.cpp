// The profiles and levels each component name decodes up to 720p.
#include <cstring>

#include "component/omx_vdec.h"
#include "component/vdec_log.h"

namespace {

struct profile_level {
  OMX_U32 profile;  // OMX_VIDEO_<codec>PROFILETYPE value
  OMX_U32 level;    // OMX_VIDEO_<codec>LEVELTYPE value
};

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

// The list of one component name; names without a row have an empty list.
struct profile_list {
  const char* name;              // full component name
  const profile_level* entries;  // `count` entries
  OMX_U32 count;
  bool log_end;                  // the end of the list is logged
};
const profile_list k_profile_lists[] = {
    {"OMX.vexa.video.decoder.avc", k_avc_levels, 3, false},
    {"OMX.vexa.video.decoder.h263", k_h263_levels, 1, true},
    {"OMX.vexa.video.decoder.mpeg4", k_mpeg4_levels, 2, true},
};

}  // namespace

OMX_ERRORTYPE omx_vdec::get_supported_profile_level_for_720p(
    OMX_VIDEO_PARAM_PROFILELEVELTYPE* profile) {
  if (profile == nullptr) return OMX_ErrorBadParameter;
  if (profile->nPortIndex != 0) {
    VDEC_LOG("get_parameter: OMX_IndexParamVideoProfileLevelQuerySupported should be queries on "
             "Input port only %d\n",
             static_cast<int>(profile->nPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  for (const profile_list& list : k_profile_lists) {
    if (std::strncmp(drv_ctx.kind, list.name, sizeof(drv_ctx.kind)) != 0) continue;
    if (profile->nProfileIndex < list.count) {
      profile->eProfile = list.entries[profile->nProfileIndex].profile;
      profile->eLevel = list.entries[profile->nProfileIndex].level;
      return OMX_ErrorNone;
    }
    if (list.log_end) {
      VDEC_LOG("get_parameter: OMX_IndexParamVideoProfileLevelQuerySupported nProfileIndex ret "
               "NoMore %d\n",
               static_cast<int>(profile->nProfileIndex));
    }
    return OMX_ErrorNoMore;
  }
  // divx, vc1 and wmv publish no list: an enumeration ends at once.
  return OMX_ErrorNoMore;
}
