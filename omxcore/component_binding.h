// Binding a component object to the OMX_COMPONENTTYPE a client calls through.
#ifndef HARLOW_OMXCORE_COMPONENT_BINDING_H
#define HARLOW_OMXCORE_COMPONENT_BINDING_H

#include <OMX_Core.h>

class vx_omx_component;

namespace harlow::omxcore {

// Fills `component->m_cmp`: size, OpenMAX IL version 1.1.2, the object as pComponentPrivate,
// `app_data` as pApplicationPrivate, and every operation slot routed to the object's matching
// virtual operation. A slot called with a null handle answers OMX_ErrorBadParameter.
void bind_component(vx_omx_component* component, OMX_PTR app_data);

// The object behind a handle this core bound, or null for a null handle.
vx_omx_component* component_of(OMX_HANDLETYPE handle);

}  // namespace harlow::omxcore

#endif  // HARLOW_OMXCORE_COMPONENT_BINDING_H
