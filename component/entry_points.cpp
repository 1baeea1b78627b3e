// The small entry points: state, callbacks, version, extensions and tunnelling.
#include "component/omx_vdec.h"
#include "component/vdec_log.h"

OMX_ERRORTYPE omx_vdec::get_state(OMX_HANDLETYPE, OMX_STATETYPE* state) {
  if (state == nullptr) return OMX_ErrorBadParameter;
  *state = m_state.load();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::set_callbacks(OMX_HANDLETYPE, OMX_CALLBACKTYPE* callbacks,
                                      OMX_PTR appData) {
  if (callbacks == nullptr) return OMX_ErrorBadParameter;
  m_app_data.store(appData);
  m_cb.EmptyBufferDone.store(callbacks->EmptyBufferDone);
  m_cb.FillBufferDone.store(callbacks->FillBufferDone);
  m_cb.EventHandler.store(callbacks->EventHandler);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::get_component_version(OMX_HANDLETYPE, OMX_STRING componentName,
                                              OMX_VERSIONTYPE* componentVersion,
                                              OMX_VERSIONTYPE* specVersion,
                                              OMX_UUIDTYPE* componentUUID) {
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Get Comp Version in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  // A success must mean the answer was written where the client looks for it.
  if (componentName == nullptr || componentVersion == nullptr || specVersion == nullptr ||
      componentUUID == nullptr) {
    return OMX_ErrorBadParameter;
  }
  // Version 1.1, revision 0, step 0.
  specVersion->nVersion = 0x00000101;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::get_extension_index(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*) {
  VDEC_LOG("get_extension_index: Error, Not implemented\n");
  if (m_state.load() == OMX_StateInvalid) {
    VDEC_LOG("Get Extension Index in Invalid State\n");
    return OMX_ErrorInvalidState;
  }
  return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE omx_vdec::component_tunnel_request(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE,
                                                 OMX_U32, OMX_TUNNELSETUPTYPE*) {
  VDEC_LOG("Error: component_tunnel_request Not Implemented\n");
  return OMX_ErrorNotImplemented;
}
