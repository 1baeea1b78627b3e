// H.264 access-unit detection for byte-stream input: decides for each NAL unit cut from the stream
// whether it is the first unit of a new access unit. Only NAL unit types 1, 5 (slices), 6 (SEI),
// 7 (SPS) and 8 (PPS) take part; slices are compared by first_mb_in_slice, nal_ref_idc and the IDR
// property alone. Used on the message thread only; no lock.
#ifndef HARLOW_BITSTREAM_H264_UTILS_H
#define HARLOW_BITSTREAM_H264_UTILS_H

#include <OMX_Core.h>
#include <OMX_Types.h>
#include <cstdint>

// The decoded one-byte NAL unit header.
struct NALU {
  uint32_t nal_ref_idc;         // bits 6..5 of the header byte, 0..3
  uint32_t nalu_type;           // bits 4..0 of the header byte, 0..31
  uint32_t forbidden_zero_bit;  // bit 7 left in place: 0 or 0x80
};

class H264_Utils {
 public:
  // No RBSP buffer yet and no history.
  H264_Utils();
  ~H264_Utils();
  H264_Utils(const H264_Utils&) = delete;
  H264_Utils& operator=(const H264_Utils&) = delete;

  // Forgets the history (flags and previous header), so the next unit is judged as the first of a
  // stream. Called at creation, after end of stream and after an input flush.
  void initialize_frame_checking_environment();

  // Replaces the RBSP buffer with a zero-filled block of `size` bytes and clears the previous
  // header. Returns false when the block cannot be allocated (then no buffer is held and
  // isNewFrame fails until a later call succeeds).
  [[nodiscard]] bool allocate_rbsp_buffer(OMX_U32 size);

  // Finds the NAL unit at the head of `buffer` (`size_of_nal_length_field` 0: behind a start code;
  // 1..4: behind a big-endian length prefix of that size), decodes its header into *nal_unit and
  // copies its RBSP (header byte excluded, emulation-prevention bytes dropped) to `rbsp`, which must
  // hold `data_length` bytes; *rbsp_length gets the RBSP length. Returns false, logging why, when no
  // unit with a header byte lies inside the data; never reads outside [buffer, buffer+data_length).
  [[nodiscard]] bool extract_rbsp(OMX_U8* buffer, OMX_U32 data_length,
                                  OMX_U32 size_of_nal_length_field, OMX_U8* rbsp,
                                  OMX_U32* rbsp_length, NALU* nal_unit);

  // Judges the unit held in buffer_hdr (pBuffer, nFilledLen bytes; nOffset is not applied).
  // Sets isNewFrame to OMX_TRUE when the unit opens a new access unit and returns true; on a unit
  // that cannot be extracted (or without an RBSP buffer) sets it to OMX_FALSE, keeps the history
  // and m_last_nal_type, and returns false. A slice whose RBSP ends inside first_mb_in_slice is
  // not taken as the first slice of a picture: it opens an access unit only when its nal_ref_idc
  // or IDR property sets it apart from the previous unit, and it counts as a slice for the
  // history like any other.
  [[nodiscard]] bool isNewFrame(OMX_BUFFERHEADERTYPE* buffer_hdr,
                                OMX_U32 size_of_nal_length_field, OMX_BOOL& isNewFrame);

  // nalu_type of the last unit isNewFrame examined successfully; the H.264 push routine reads it
  // after each call (message thread only).
  OMX_U32 m_last_nal_type;

 private:
  // extract_rbsp that writes at most `rbsp_capacity` RBSP bytes and stops there: the decisions
  // need only the first bytes of a slice.
  [[nodiscard]] bool extract_rbsp_bounded(const OMX_U8* buffer, OMX_U32 data_length,
                                          OMX_U32 size_of_nal_length_field, OMX_U8* rbsp,
                                          OMX_U32 rbsp_capacity, OMX_U32* rbsp_length,
                                          NALU* nal_unit);

  OMX_U8* m_rbsp_buffer;   // RBSP of the last unit examined; owned, m_rbsp_size bytes (or null)
  OMX_U32 m_rbsp_size;     // bytes in m_rbsp_buffer
  NALU m_prev_nalu;        // header of the previous unit examined, of whatever type
  bool m_non_vcl_seen;     // an SEI, SPS or PPS came after the last slice
  bool m_slice_seen;       // a slice came after the last SEI, SPS or PPS
};

#endif  // HARLOW_BITSTREAM_H264_UTILS_H
