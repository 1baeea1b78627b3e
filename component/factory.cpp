// The library's one C entry point: the IL core asks it for each new component object.
#include <new>

#include "component/omx_vdec.h"
#include "harlow_factory.h"

extern "C" __attribute__((visibility("default"))) vx_omx_component* get_omx_component_factory_fn(
    void) {
  return new (std::nothrow) omx_vdec();
}
