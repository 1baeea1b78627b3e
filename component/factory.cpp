// The library's only exported symbol.
#include <new>

#include "component/omx_vdec.h"
#include "harlow_factory.h"

extern "C" __attribute__((visibility("default"))) vx_omx_component* get_omx_component_factory_fn(
    void) {
  return new (std::nothrow) omx_vdec();
}
