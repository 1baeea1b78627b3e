// The components this core offers: each name with the one standard role it implements.
#ifndef HARLOW_OMXCORE_COMPONENT_REGISTRY_H
#define HARLOW_OMXCORE_COMPONENT_REGISTRY_H

#include <cstddef>

namespace harlow::omxcore {

struct registered_component {
  const char* name;  // the component name a client asks for
  const char* role;  // its standard role
};

// Number of registered components.
size_t registry_size();
// Entry `index` (index < registry_size()).
const registered_component& registry_entry(size_t index);
// The entry named exactly `name` (read to at most `max_len` characters), or null.
const registered_component* find_component(const char* name, size_t max_len);
// Whether `given`, read to at most `max_len` characters, is exactly `known`.
bool same_name(const char* known, const char* given, size_t max_len);

}  // namespace harlow::omxcore

#endif  // HARLOW_OMXCORE_COMPONENT_REGISTRY_H
