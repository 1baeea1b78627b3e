// The abstract OpenMAX IL component. The IL core holds one of these per handle, fills the embedded
// OMX_COMPONENTTYPE and routes each of its function pointers to the matching operation below.
// The address of m_cmp is the component handle: the first argument of every client callback.
#ifndef HARLOW_COMPONENT_VX_OMX_COMPONENT_H
#define HARLOW_COMPONENT_VX_OMX_COMPONENT_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Types.h>

#include <cstring>

#if defined(__arm__)
// Header ownership is decided by address arithmetic over arrays of these, and the driver hands
// them back as client data: on the target they have the platform's 80-byte layout.
static_assert(sizeof(OMX_BUFFERHEADERTYPE) == 80, "OMX_BUFFERHEADERTYPE layout");
#endif

class vx_omx_component {
 public:
  // Filled by the core; the component never writes it after construction.
  OMX_COMPONENTTYPE m_cmp;

  vx_omx_component() { std::memset(&m_cmp, 0, sizeof(m_cmp)); }
  virtual ~vx_omx_component() {}

  vx_omx_component(const vx_omx_component&) = delete;
  vx_omx_component& operator=(const vx_omx_component&) = delete;

  // Operations in slot order. hComp arguments are the handle; the object itself is the component.
  virtual OMX_ERRORTYPE component_init(OMX_STRING name) = 0;
  virtual OMX_ERRORTYPE get_component_version(OMX_HANDLETYPE hComp, OMX_STRING componentName,
                                              OMX_VERSIONTYPE* componentVersion,
                                              OMX_VERSIONTYPE* specVersion,
                                              OMX_UUIDTYPE* componentUUID) = 0;
  virtual OMX_ERRORTYPE send_command(OMX_HANDLETYPE hComp, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                                     OMX_PTR cmdData) = 0;
  virtual OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE hComp, OMX_INDEXTYPE paramIndex,
                                      OMX_PTR paramData) = 0;
  virtual OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE hComp, OMX_INDEXTYPE paramIndex,
                                      OMX_PTR paramData) = 0;
  virtual OMX_ERRORTYPE get_config(OMX_HANDLETYPE hComp, OMX_INDEXTYPE configIndex,
                                   OMX_PTR configData) = 0;
  virtual OMX_ERRORTYPE set_config(OMX_HANDLETYPE hComp, OMX_INDEXTYPE configIndex,
                                   OMX_PTR configData) = 0;
  virtual OMX_ERRORTYPE get_extension_index(OMX_HANDLETYPE hComp, OMX_STRING paramName,
                                            OMX_INDEXTYPE* indexType) = 0;
  virtual OMX_ERRORTYPE get_state(OMX_HANDLETYPE hComp, OMX_STATETYPE* state) = 0;
  virtual OMX_ERRORTYPE component_tunnel_request(OMX_HANDLETYPE hComp, OMX_U32 port,
                                                 OMX_HANDLETYPE peerComponent, OMX_U32 peerPort,
                                                 OMX_TUNNELSETUPTYPE* tunnelSetup) = 0;
  virtual OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                   OMX_U32 port, OMX_PTR appData, OMX_U32 bytes,
                                   OMX_U8* buffer) = 0;
  virtual OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                        OMX_U32 port, OMX_PTR appData, OMX_U32 bytes) = 0;
  virtual OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE hComp, OMX_U32 port,
                                    OMX_BUFFERHEADERTYPE* buffer) = 0;
  virtual OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) = 0;
  virtual OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) = 0;
  virtual OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE hComp, OMX_CALLBACKTYPE* callbacks,
                                      OMX_PTR appData) = 0;
  virtual OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE hComp) = 0;
  virtual OMX_ERRORTYPE use_EGL_image(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                      OMX_U32 port, OMX_PTR appData, void* eglImage) = 0;
  virtual OMX_ERRORTYPE component_role_enum(OMX_HANDLETYPE hComp, OMX_U8* role,
                                            OMX_U32 index) = 0;
};

#endif  // HARLOW_COMPONENT_VX_OMX_COMPONENT_H
