// The two configuration calls as a client makes them, on the component object: the codec
// configuration and the NAL size index. The client's bytes sit in a heap block of exactly their
// size, so that AddressSanitizer sees any read beyond them.
#ifndef HARLOW_TESTS_COMPONENT_CONFIG_CALLS_H
#define HARLOW_TESTS_COMPONENT_CONFIG_CALLS_H

#include <cstring>
#include <memory>
#include <vector>

#include "component/omx_vdec.h"
#include "vexa_extensions.h"

namespace harlow::test {

// A client's bytes in a heap block of exactly their size.
struct client_bytes {
  explicit client_bytes(const std::vector<uint8_t>& b)
      : size(b.size()), block(new uint8_t[b.size()]) {
    if (!b.empty()) std::memcpy(block.get(), b.data(), b.size());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> block;
};

// OMX_VexaIndexVideoCodecConfig with `bytes` and the leading word `lead`.
inline OMX_ERRORTYPE set_codec_config(omx_vdec& c, const std::vector<uint8_t>& bytes,
                                      OMX_U32 lead = 0) {
  client_bytes copy(bytes);
  OMX_VEXA_VIDEO_CODEC_CONFIG record = {lead, static_cast<OMX_U32>(copy.size), copy.block.get()};
  return c.set_config(nullptr, vexa_index_arg(OMX_VexaIndexVideoCodecConfig), &record);
}

// OMX_IndexConfigVideoNalSize with nNaluBytes `n` on port 0.
inline OMX_ERRORTYPE set_nal_size(omx_vdec& c, OMX_U32 n) {
  OMX_VIDEO_CONFIG_NALSIZE record;
  std::memset(&record, 0, sizeof(record));
  record.nSize = sizeof(record);
  record.nVersion.nVersion = 0x00000101;
  record.nPortIndex = 0;
  record.nNaluBytes = n;
  return c.set_config(nullptr, OMX_IndexConfigVideoNalSize, &record);
}

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_CONFIG_CALLS_H
