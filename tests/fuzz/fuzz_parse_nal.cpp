// Fuzzes h264_stream_parser's NAL entry point the way the component drives it, with the VUI state
// itself under the fuzzer's control. Input: one control byte, then NAL units split at 00 00 01.
// Control bit 0: emulation removal; bit 1: also read each unit as bare VUI parameters (type 14),
// so any VUI and HRD state can meet the SEI readers; bits 2-7: the timestamp pattern.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitstream/h264_stream_parser.h"
#include "platform/log.h"

namespace {

constexpr OMX_TICKS k_missing = INT64_MAX;  // the largest value: no timestamp

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The log keeps every line for tests to read; over millions of inputs that would only grow.
  harlow::log::clear_capture();
  const uint8_t control = data[0];
  const bool removal = (control & 1u) != 0;
  const bool raw_vui = (control & 2u) != 0;
  const uint8_t ts_pattern = static_cast<uint8_t>(control >> 2);
  ++data;
  --size;

  h264_stream_parser parser;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
  }
  if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
  OMX_TICKS ts = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : size;
    // An exactly sized copy, so any read past the unit is caught.
    std::vector<uint8_t> unit(data + starts[k], data + end);
    const OMX_U8* u = unit.empty() ? nullptr : unit.data();
    const OMX_U32 n = static_cast<OMX_U32>(unit.size());
    if (raw_vui) parser.parse_nal(u, n, 14, removal);
    parser.parse_nal(u, n, 7, removal);
    parser.parse_nal(u, n, 6, removal);

    const bool present = ((ts_pattern >> (k % 6)) & 1u) != 0;
    ts += 40000;
    const OMX_TICKS in = present ? ts : k_missing;
    const OMX_TICKS out = parser.process_ts_with_sei_vui(in);
    if (present && out != in && out == k_missing) __builtin_trap();
    parser.update_panscan_data(out);
    OMX_VEXA_PANSCAN panscan;
    std::memset(&panscan, 0, sizeof(panscan));
    parser.fill_pan_scan_data(&panscan, out);
    if (panscan.num_windows > 3) __builtin_trap();
  }
  OMX_VEXA_FRAME_PACK_ARRANGEMENT fp;
  parser.get_frame_pack_data(&fp);
  return 0;
}
