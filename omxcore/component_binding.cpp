#include "omxcore/component_binding.h"

#include <OMX_Component.h>

#include "component/vx_omx_component.h"
#include "vexa_extensions.h"

namespace harlow::omxcore {
namespace {

// Calls `op` on the object behind `h` with the handle and the remaining arguments.
template <typename... A, typename... P>
OMX_ERRORTYPE route(OMX_HANDLETYPE h, OMX_ERRORTYPE (vx_omx_component::*op)(OMX_HANDLETYPE, A...),
                    P... args) {
  vx_omx_component* c = component_of(h);
  if (c == nullptr) return OMX_ErrorBadParameter;
  return (c->*op)(h, args...);
}

OMX_ERRORTYPE get_component_version(OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE* comp,
                                    OMX_VERSIONTYPE* spec_version, OMX_UUIDTYPE* uuid) {
  return route(h, &vx_omx_component::get_component_version, name, comp, spec_version, uuid);
}
OMX_ERRORTYPE send_command(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 p1, OMX_PTR data) {
  return route(h, &vx_omx_component::send_command, cmd, p1, data);
}
// Calls an index operation with the index passed on as its number: vendor indices above
// OMX_IndexMax (the codec configuration index) are never loaded as OMX_INDEXTYPE values on the
// way, so the argument is made afresh from the number rather than copied.
OMX_ERRORTYPE route_index(OMX_HANDLETYPE h,
                          OMX_ERRORTYPE (vx_omx_component::*op)(OMX_HANDLETYPE, OMX_INDEXTYPE,
                                                                OMX_PTR),
                          const OMX_INDEXTYPE& index, OMX_PTR data) {
  vx_omx_component* c = component_of(h);
  if (c == nullptr) return OMX_ErrorBadParameter;
  return (c->*op)(h, vexa_index_arg(vexa_index_value(index)), data);
}

OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  return route_index(h, &vx_omx_component::get_parameter, index, data);
}
OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  return route_index(h, &vx_omx_component::set_parameter, index, data);
}
OMX_ERRORTYPE get_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  return route_index(h, &vx_omx_component::get_config, index, data);
}
OMX_ERRORTYPE set_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  return route_index(h, &vx_omx_component::set_config, index, data);
}
OMX_ERRORTYPE get_extension_index(OMX_HANDLETYPE h, OMX_STRING name, OMX_INDEXTYPE* index) {
  return route(h, &vx_omx_component::get_extension_index, name, index);
}
OMX_ERRORTYPE get_state(OMX_HANDLETYPE h, OMX_STATETYPE* state) {
  return route(h, &vx_omx_component::get_state, state);
}
OMX_ERRORTYPE component_tunnel_request(OMX_HANDLETYPE h, OMX_U32 port, OMX_HANDLETYPE peer,
                                       OMX_U32 peer_port, OMX_TUNNELSETUPTYPE* setup) {
  return route(h, &vx_omx_component::component_tunnel_request, port, peer, peer_port, setup);
}
OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                         OMX_PTR app, OMX_U32 bytes, OMX_U8* buffer) {
  return route(h, &vx_omx_component::use_buffer, hdr, port, app, bytes, buffer);
}
OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                              OMX_PTR app, OMX_U32 bytes) {
  return route(h, &vx_omx_component::allocate_buffer, hdr, port, app, bytes);
}
OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* hdr) {
  return route(h, &vx_omx_component::free_buffer, port, hdr);
}
OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) {
  return route(h, &vx_omx_component::empty_this_buffer, hdr);
}
OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) {
  return route(h, &vx_omx_component::fill_this_buffer, hdr);
}
OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE* cb, OMX_PTR app) {
  return route(h, &vx_omx_component::set_callbacks, cb, app);
}
OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE h) {
  return route(h, &vx_omx_component::component_deinit);
}
OMX_ERRORTYPE use_egl_image(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                            OMX_PTR app, void* image) {
  return route(h, &vx_omx_component::use_EGL_image, hdr, port, app, image);
}
OMX_ERRORTYPE component_role_enum(OMX_HANDLETYPE h, OMX_U8* role, OMX_U32 index) {
  return route(h, &vx_omx_component::component_role_enum, role, index);
}

}  // namespace

void bind_component(vx_omx_component* component, OMX_PTR app_data) {
  OMX_COMPONENTTYPE& t = component->m_cmp;
  t.nSize = sizeof(OMX_COMPONENTTYPE);
  t.nVersion.s.nVersionMajor = 1;
  t.nVersion.s.nVersionMinor = 1;
  t.nVersion.s.nRevision = 2;
  t.nVersion.s.nStep = 0;
  t.pComponentPrivate = component;
  t.pApplicationPrivate = app_data;
  t.GetComponentVersion = get_component_version;
  t.SendCommand = send_command;
  t.GetParameter = get_parameter;
  t.SetParameter = set_parameter;
  t.GetConfig = get_config;
  t.SetConfig = set_config;
  t.GetExtensionIndex = get_extension_index;
  t.GetState = get_state;
  t.ComponentTunnelRequest = component_tunnel_request;
  t.UseBuffer = use_buffer;
  t.AllocateBuffer = allocate_buffer;
  t.FreeBuffer = free_buffer;
  t.EmptyThisBuffer = empty_this_buffer;
  t.FillThisBuffer = fill_this_buffer;
  t.SetCallbacks = set_callbacks;
  t.ComponentDeInit = component_deinit;
  t.UseEGLImage = use_egl_image;
  t.ComponentRoleEnum = component_role_enum;
}

vx_omx_component* component_of(OMX_HANDLETYPE handle) {
  if (handle == nullptr) return nullptr;
  return static_cast<vx_omx_component*>(static_cast<OMX_COMPONENTTYPE*>(handle)->pComponentPrivate);
}

}  // namespace harlow::omxcore
