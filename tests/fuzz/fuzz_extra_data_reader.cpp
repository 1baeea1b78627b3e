// Frame-packing SEI reader on arbitrary buffers: the extradata walk and the SEI parser must stay
// inside the bytes they are given. The input also drives the writer, whose every unit must read
// back to the arrangement it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "extra_data_handler.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "extra_data_handler: %s\n", what);
  std::abort();
}

uint32_t word_at(const uint8_t* data, size_t size, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = (v << 8) | (at + k < size ? data[at + k] : 0);
  return v;
}

// The arrangement a reader holds after reading a unit made from `in` by a fresh writer.
OMX_VEXA_FRAME_PACK_ARRANGEMENT expected_from(const OMX_VEXA_FRAME_PACK_ARRANGEMENT& in) {
  OMX_VEXA_FRAME_PACK_ARRANGEMENT e;
  std::memset(&e, 0, sizeof(e));
  e.frame_packing_arrangement_id = in.frame_packing_arrangement_id;
  e.frame_packing_arrangement_cancel_flag = in.frame_packing_arrangement_cancel_flag & 1u;
  e.frame_packing_arrangement_extension_flag = in.frame_packing_arrangement_extension_flag & 1u;
  if (e.frame_packing_arrangement_cancel_flag) return e;
  e.frame_packing_arrangement_type = in.frame_packing_arrangement_type & 0x7Fu;
  e.quincunx_sampling_flag = in.quincunx_sampling_flag & 1u;
  e.content_interpretation_type = in.content_interpretation_type & 0x3Fu;
  e.spatial_flipping_flag = in.spatial_flipping_flag & 1u;
  e.frame0_flipped_flag = in.frame0_flipped_flag & 1u;
  e.field_views_flag = in.field_views_flag & 1u;
  e.current_frame_is_frame0_flag = in.current_frame_is_frame0_flag & 1u;
  e.frame0_self_contained_flag = in.frame0_self_contained_flag & 1u;
  e.frame1_self_contained_flag = in.frame1_self_contained_flag & 1u;
  if (!e.quincunx_sampling_flag && e.frame_packing_arrangement_type != 5) {
    e.frame0_grid_position_x = in.frame0_grid_position_x & 0xFu;
    e.frame0_grid_position_y = in.frame0_grid_position_y & 0xFu;
    e.frame1_grid_position_x = in.frame1_grid_position_x & 0xFu;
    e.frame1_grid_position_y = in.frame1_grid_position_y & 0xFu;
  }
  e.frame_packing_arrangement_reserved_byte = in.frame_packing_arrangement_reserved_byte & 0xFFu;
  e.frame_packing_arrangement_repetition_period = in.frame_packing_arrangement_repetition_period;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // First byte: flags and where the picture data ends; the rest is the buffer itself, allocated to
  // its exact size so that any read past it is caught.
  const uint8_t control = data[0];
  const size_t len = size - 1;
  std::unique_ptr<OMX_U8[]> mem(new OMX_U8[len ? len : 1]);
  std::memcpy(mem.get(), data + 1, len);
  OMX_BUFFERHEADERTYPE hdr;
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.pBuffer = mem.get();
  hdr.nAllocLen = static_cast<OMX_U32>(len);
  hdr.nFilledLen = (control & 0x80) ? 0 : static_cast<OMX_U32>(control & 0x3F);
  hdr.nOffset = (control & 0x40) ? static_cast<OMX_U32>(control & 0x7) : 0;
  hdr.nFlags = OMX_BUFFERFLAG_EXTRADATA;

  extra_data_handler reader;
  if (reader.parse_extra_data(&hdr) != 1) fail("walk did not answer 1");
  const OMX_S32 r = reader.parse_sei(mem.get(), static_cast<OMX_U32>(len));
  if (r != 1 && r != -1) fail("parse_sei answered neither 1 nor -1");

  // Writer round trip from arrangement words taken from the input.
  OMX_VEXA_FRAME_PACK_ARRANGEMENT in;
  std::memset(&in, 0, sizeof(in));
  uint32_t* w = &in.frame_packing_arrangement_id;
  for (size_t k = 0; k < 18; ++k) {
    const uint32_t v = word_at(data, size, 1 + 4 * k);
    // Mostly small values, as real arrangements carry; now and then any 32-bit value.
    w[k] = (control & 0x20) ? v : v % 8;
  }
  if (in.frame_packing_arrangement_id == 0xFFFFFFFFu) in.frame_packing_arrangement_id = 0;
  if (in.frame_packing_arrangement_repetition_period == 0xFFFFFFFFu) {
    in.frame_packing_arrangement_repetition_period = 0;
  }
  extra_data_handler writer;
  writer.set_frame_pack_data(&in);
  std::vector<OMX_U8> unit(extra_data_handler::k_max_sei_bytes);
  const OMX_U32 n = writer.create_sei(unit.data());
  if (n == 0 || n > unit.size()) fail("writer gave no unit");
  extra_data_handler back;
  if (back.parse_sei(unit.data(), n) != 1) fail("written unit does not parse");
  OMX_VEXA_FRAME_PACK_ARRANGEMENT got;
  std::memset(&got, 0, sizeof(got));
  back.get_frame_pack_data(&got);
  const OMX_VEXA_FRAME_PACK_ARRANGEMENT want = expected_from(in);
  if (std::memcmp(&got.frame_packing_arrangement_id, &want.frame_packing_arrangement_id, 72) != 0) {
    fail("written unit reads back to another arrangement");
  }
  return 0;
}
