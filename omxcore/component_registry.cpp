#include "omxcore/component_registry.h"

#include <cstring>

namespace harlow::omxcore {
namespace {

// In enumeration order. wmv is decoded by the VC-1 path and so carries its role.
const registered_component k_components[] = {
    {"OMX.vexa.video.decoder.mpeg4", "video_decoder.mpeg4"},
    {"OMX.vexa.video.decoder.h263", "video_decoder.h263"},
    {"OMX.vexa.video.decoder.divx", "video_decoder.divx"},
    {"OMX.vexa.video.decoder.avc", "video_decoder.avc"},
    {"OMX.vexa.video.decoder.vc1", "video_decoder.vc1"},
    {"OMX.vexa.video.decoder.wmv", "video_decoder.vc1"},
};

}  // namespace

size_t registry_size() { return sizeof(k_components) / sizeof(k_components[0]); }

const registered_component& registry_entry(size_t index) { return k_components[index]; }

bool same_name(const char* known, const char* given, size_t max_len) {
  size_t len = strnlen(given, max_len);
  return std::strlen(known) == len && std::memcmp(known, given, len) == 0;
}

const registered_component* find_component(const char* name, size_t max_len) {
  for (const registered_component& c : k_components) {
    if (same_name(c.name, name, max_len)) return &c;
  }
  return nullptr;
}

}  // namespace harlow::omxcore
