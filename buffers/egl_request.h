// The EGL description that use_EGL_image hands to use_output_buffer through the component's own
// use_buffer. It travels with the calling thread, so concurrent calls on other threads and the
// client's appData never see it.
#ifndef HARLOW_BUFFERS_EGL_REQUEST_H
#define HARLOW_BUFFERS_EGL_REQUEST_H

#include "vexa_pmem.h"

namespace harlow {

// The image being registered by this thread's use_EGL_image call, null outside that call.
extern thread_local const pmem_private_list* t_egl_request;

}  // namespace harlow

#endif  // HARLOW_BUFFERS_EGL_REQUEST_H
