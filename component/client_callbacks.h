// The client's three callbacks. Each is an atomic so that set_callbacks on a client thread and
// the message thread's reads never race; a call through a member loads it once.
#ifndef HARLOW_COMPONENT_CLIENT_CALLBACKS_H
#define HARLOW_COMPONENT_CLIENT_CALLBACKS_H

#include <OMX_Core.h>

#include <atomic>

struct vdec_client_callbacks {
  std::atomic<decltype(OMX_CALLBACKTYPE::EventHandler)> EventHandler{nullptr};
  std::atomic<decltype(OMX_CALLBACKTYPE::EmptyBufferDone)> EmptyBufferDone{nullptr};
  std::atomic<decltype(OMX_CALLBACKTYPE::FillBufferDone)> FillBufferDone{nullptr};
};

#endif  // HARLOW_COMPONENT_CLIENT_CALLBACKS_H
