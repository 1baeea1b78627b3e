// The profile and level query: the list of the component's name, from its row.
#include "component/component_names.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

OMX_ERRORTYPE omx_vdec::get_supported_profile_level_for_720p(
    OMX_VIDEO_PARAM_PROFILELEVELTYPE* profile) {
  if (profile == nullptr) return OMX_ErrorBadParameter;
  if (profile->nPortIndex != 0) {
    VDEC_LOG("get_parameter: OMX_IndexParamVideoProfileLevelQuerySupported should be queries on "
             "Input port only %d\n",
             static_cast<int>(profile->nPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  const component_name_row* row = find_component_name(drv_ctx.kind);
  // divx, vc1 and wmv publish no list: an enumeration ends at once.
  if (row == nullptr || row->profile_count == 0) return OMX_ErrorNoMore;
  if (profile->nProfileIndex < row->profile_count) {
    profile->eProfile = row->profiles[profile->nProfileIndex].profile;
    profile->eLevel = row->profiles[profile->nProfileIndex].level;
    return OMX_ErrorNone;
  }
  if (row->log_profile_end) {
    VDEC_LOG("get_parameter: OMX_IndexParamVideoProfileLevelQuerySupported nProfileIndex ret "
             "NoMore %d\n",
             static_cast<int>(profile->nProfileIndex));
  }
  return OMX_ErrorNoMore;
}
