// ComponentRoleEnum: the one role of this component's name.
#include <cstring>

#include "component/component_names.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

OMX_ERRORTYPE omx_vdec::component_role_enum(OMX_HANDLETYPE, OMX_U8* role, OMX_U32 index) {
  const component_name_row* name = find_component_name(drv_ctx.kind);
  if (name == nullptr) {
    VDEC_LOG("\nERROR:Querying Role on Unknown Component\n");
    return OMX_ErrorInvalidComponentName;
  }
  if (role == nullptr) return OMX_ErrorBadParameter;
  if (index != 0) return OMX_ErrorNoMore;
  // The caller's buffer holds OMX_MAX_STRINGNAME_SIZE bytes.
  const size_t length = strnlen(name->role, OMX_MAX_STRINGNAME_SIZE - 1);
  std::memcpy(role, name->role, length);
  role[length] = '\0';
  return OMX_ErrorNone;
}
