// The library's one entry point. An IL core resolves it with dlsym, calls it once per component
// and drives the object it returns through its virtual operations.
#ifndef HARLOW_INCLUDE_HARLOW_FACTORY_H
#define HARLOW_INCLUDE_HARLOW_FACTORY_H

class vx_omx_component;

// Symbol name the core resolves.
#define HARLOW_FACTORY_SYMBOL "get_omx_component_factory_fn"

// Returns a new, constructed component, or null when it cannot be allocated. The caller owns it
// and destroys it with delete once component_deinit has run.
extern "C" vx_omx_component* get_omx_component_factory_fn(void);

typedef vx_omx_component* (*harlow_factory_fn)(void);

#endif  // HARLOW_INCLUDE_HARLOW_FACTORY_H
