// Reader and writer of the H.264 frame-packing arrangement SEI (payload type 45, stereo frame
// packing) as whole SEI NAL units.
//
// Reading walks the extradata records behind a buffer's data, takes each driver SEI record,
// strips emulation-prevention bytes and parses the first SEI message into the arrangement.
// Writing encodes the arrangement as an SEI NAL unit (start code, emulation prevention) and
// appends it behind the data of a codec-configuration buffer.
//
// Threads: no lock. One handler serves one thread at a time; reader and writer share the
// arrangement, the work buffer and the bit position.
#ifndef HARLOW_INCLUDE_EXTRA_DATA_HANDLER_H
#define HARLOW_INCLUDE_EXTRA_DATA_HANDLER_H

#include <OMX_Core.h>
#include <OMX_Types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "harlow_export.h"
#include "vexa_records.h"

class HARLOW_EXPORT extra_data_handler {
 public:
  // Size of the RBSP work buffer: at most this many payload bytes of a NAL unit are read, and
  // an arrangement is encoded in at most this many.
  static constexpr size_t k_rbsp_size = 100;
  // Most bytes create_sei writes: start code, header, type and size, and the work buffer with
  // an emulation-prevention byte after every two.
  static constexpr size_t k_max_sei_bytes = 7 + k_rbsp_size + k_rbsp_size / 2;
  // SEI payload type of the frame-packing arrangement.
  static constexpr OMX_S32 k_frame_pack_payload = 45;

  // Arrangement all zero except frame_packing_arrangement_cancel_flag 1; writer idle. A failed
  // allocation of the work buffer leaves a handler whose reads fail and whose writes write nothing.
  extra_data_handler();
  ~extra_data_handler();

  extra_data_handler(const extra_data_handler&) = delete;
  extra_data_handler& operator=(const extra_data_handler&) = delete;

  // Parses every driver SEI record behind the data of a buffer flagged OMX_BUFFERFLAG_EXTRADATA.
  // The walk ends at a record of type DRIVER_EXTRADATA_NONE or 0, at a record whose nSize is below
  // its 20-byte header, and at a record or SEI unit that does not fit inside nAllocLen. Errors of
  // single records are logged and skipped. Returns 1.
  OMX_S32 parse_extra_data(OMX_BUFFERHEADERTYPE* header);

  // Parses the first SEI message of one NAL unit of `length` bytes starting with its start code;
  // a frame-packing message updates the arrangement only when it was read whole. Returns 1, or -1
  // (logged) on a bad start code or header, a unit that is no SEI, a message running past the
  // unit, or wrong marker or alignment bits.
  OMX_S32 parse_sei(const OMX_U8* bytes, OMX_U32 length);

  // Checks start code (00 00 01 or 00 00 00 01) and NAL header, then copies the payload without
  // emulation-prevention bytes into the work buffer (at most k_rbsp_size bytes) and positions the
  // reader at its start. Returns nal_unit_type 0..31, or -1 (logged).
  OMX_S32 parse_rbsp(const OMX_U8* bytes, OMX_U32 length);

  // Reads the frame-packing payload at the reader's position into the arrangement; fields the
  // message does not carry keep their values. `payload_size` is not used. Returns 1.
  OMX_S32 parse_frame_pack(OMX_U32 payload_size);

  // Next `n` bits (0..32, more are refused with 0) of the work buffer, most significant first.
  // Bits past the copied payload read as 0 and mark the read as overrun.
  OMX_U32 d_u(OMX_U32 n);
  // Next ue(v) value. More than 31 leading zero bits give 0xFFFFFFFF and mark the read as overrun.
  OMX_U32 d_ue();

  // Copies the eighteen SEI fields of the arrangement into `arrangement` from its byte 12; its
  // OpenMAX header words are left alone. Returns 1, or -1 for a null record.
  OMX_S32 get_frame_pack_data(OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement) const;
  // Takes the eighteen SEI fields of `arrangement` and arms the writer for one SEI NAL unit.
  // Returns 1, or -1 for a null record.
  OMX_S32 set_frame_pack_data(const OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement);

  // Appends the armed SEI NAL unit behind the data of a buffer flagged OMX_BUFFERFLAG_CODECCONFIG
  // and grows nFilledLen by its length, only when it fits inside nAllocLen; the writer is then
  // idle. A buffer without the flag, or without room (logged), is left unchanged and the writer
  // stays armed. Returns 1.
  OMX_S32 create_extra_data(OMX_BUFFERHEADERTYPE* header);

  // Writes the armed SEI NAL unit to `out`, which must hold k_max_sei_bytes, and leaves the writer
  // idle. Returns the bytes written, 0 when nothing was armed (nothing is written then).
  OMX_U32 create_sei(OMX_U8* out);

  // Writes start code, header byte `nal_type`, payload type, payload size (the encoded bytes
  // minus the trailing byte) and the encoded bytes with emulation prevention to `out`, which must
  // hold k_max_sei_bytes. Returns the bytes written.
  OMX_U32 create_rbsp(OMX_U8* out, OMX_U32 nal_type);

  // Encodes the arrangement as a frame-packing payload at the writer's position. Returns 1.
  OMX_S32 create_frame_pack();
  // Writes the low `n` bits (0..32) of `value`, most significant first. Returns 1, or 0 when the
  // work buffer is full (the write is then dropped and the encoding marked overrun).
  OMX_S32 e_u(OMX_U32 value, OMX_U32 n);
  // Writes one ue(v) value, any 32-bit value included. Returns 1, or 0 as e_u.
  OMX_S32 e_ue(OMX_U32 value);

 private:
  // Next bit of the work buffer; 0 past the copied payload, which marks the read as overrun.
  OMX_U32 read_bit();
  // Writes the low `n` bits (0..64) of `value`.
  OMX_S32 write_bits(uint64_t value, OMX_U32 n);
  // Encodes the armed SEI into m_sei_scratch; returns its length, 0 when nothing is armed or the
  // encoding did not fit. Leaves the writer idle.
  OMX_U32 build_sei();

  OMX_VEXA_FRAME_PACK_ARRANGEMENT m_frame_pack;  // last arrangement parsed or given; header words 0
  std::unique_ptr<OMX_U8[]> m_rbsp_data;        // k_rbsp_size bytes: payload read or being encoded
  std::unique_ptr<OMX_U8[]> m_sei_scratch;      // k_max_sei_bytes: the NAL unit being written
  OMX_U32 m_bits_left = 8;                      // unread/unwritten bits of the current byte, 1..8
  OMX_U32 m_byte_index = 0;                     // current byte; after writing, the bytes written
  OMX_U32 m_rbsp_length = 0;                    // payload bytes copied into m_rbsp_data
  OMX_U32 m_unit_length = 0;                    // payload bytes of the whole unit, past the copy too
  bool m_overrun = false;                       // a read or write went past its bytes
  OMX_S32 m_payload_type = -1;                  // payload type to write: k_frame_pack_payload from
                                                // set_frame_pack_data until it is written, else -1
};

#endif  // HARLOW_INCLUDE_EXTRA_DATA_HANDLER_H
