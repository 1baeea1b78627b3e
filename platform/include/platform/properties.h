// System properties. A value comes from a test setter first, else from the environment variable
// HARLOW_PROP_<key> with every '.' of the key replaced by '_', else the default.
#ifndef HARLOW_PLATFORM_PROPERTIES_H
#define HARLOW_PLATFORM_PROPERTIES_H

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value (at most PROPERTY_VALUE_MAX - 1 characters and a zero) into `value` and
// returns its length; the default (null counts as "") when the key has no value.
extern "C" int property_get(const char* key, char* value, const char* default_value);

namespace harlow::props {
// Sets (or, with a null value, removes) a value for this process.
void set(const char* key, const char* value);
void clear_all();
}  // namespace harlow::props

#endif  // HARLOW_PLATFORM_PROPERTIES_H
