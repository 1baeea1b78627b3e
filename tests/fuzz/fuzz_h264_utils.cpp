// extract_rbsp, isNewFrame and RbspParser on fuzzed units. The RBSP target is exactly as long
// as the unit; a slice's first field read from its first 16 RBSP bytes equals the one read from
// the whole unit.
#include <OMX_Core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitstream/h264_utils.h"
#include "bitstream/rbsp_parser.h"
#include "platform/log.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Refused units are logged, and the log keeps every line: start each input with an empty one.
  harlow::log::clear_capture();
  if (size < 1) return 0;
  const OMX_U32 length_size = data[0] % 5;
  std::vector<uint8_t> unit(data + 1, data + size);

  H264_Utils utils;
  std::vector<uint8_t> rbsp(unit.size());
  OMX_U32 rbsp_length = 0;
  NALU nalu{};
  if (utils.extract_rbsp(unit.data(), static_cast<OMX_U32>(unit.size()), length_size, rbsp.data(),
                         &rbsp_length, &nalu)) {
    check(rbsp_length <= unit.size());
    check(nalu.nalu_type < 32 && nalu.nal_ref_idc < 4);
    RbspParser reader(rbsp.data(), rbsp.data() + rbsp_length);
    for (int i = 0; i < 8; ++i) {
      reader.ue();
      reader.se();
      reader.u(static_cast<unsigned long>(i * 5));
    }
  }

  // The input read as a sequence of units cut at every 0xFF byte. The detector reads only the
  // first RBSP bytes of a slice: first_mb_in_slice from them must equal the full unit's.
  H264_Utils detector;
  check(detector.allocate_rbsp_buffer(static_cast<OMX_U32>(unit.size() + 1)));
  size_t begin = 0;
  while (begin <= unit.size()) {
    size_t end = begin;
    while (end < unit.size() && unit[end] != 0xFF) ++end;
    std::vector<uint8_t> piece(unit.begin() + begin, unit.begin() + end);
    OMX_BUFFERHEADERTYPE hdr{};
    hdr.pBuffer = piece.empty() ? nullptr : piece.data();
    hdr.nFilledLen = static_cast<OMX_U32>(piece.size());
    OMX_BOOL is_new = OMX_FALSE;
    const OMX_U32 last_type = detector.m_last_nal_type;
    if (!detector.isNewFrame(&hdr, length_size, is_new)) {
      check(is_new == OMX_FALSE && detector.m_last_nal_type == last_type);
    }
    std::vector<uint8_t> full(piece.size());
    OMX_U32 full_length = 0;
    NALU header{};
    if (!piece.empty() && utils.extract_rbsp(piece.data(), static_cast<OMX_U32>(piece.size()),
                                             length_size, full.data(), &full_length, &header)) {
      RbspParser whole(full.data(), full.data() + full_length);
      RbspParser head(full.data(), full.data() + (full_length < 16 ? full_length : 16));
      check(whole.ue() == head.ue());
    }
    begin = end + 1;
  }
  return 0;
}
