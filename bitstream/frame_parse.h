// Frame assembler for byte-stream input: copies an elementary stream from source buffers into
// destination buffers and reports when a destination holds a complete unit (a frame for MPEG-4,
// H.263 and VC-1, a single NAL unit for H.264). Units are found by start codes or, for H.264, by
// big-endian NAL length prefixes. All state is kept between calls, so a start code, a length field
// or a payload may be split over any number of sources. Message thread only; no lock, no allocation
// after construction, no logging.
#ifndef HARLOW_BITSTREAM_FRAME_PARSE_H
#define HARLOW_BITSTREAM_FRAME_PARSE_H

#include <OMX_Core.h>
#include <cstdint>
#include <memory>

#include "bitstream/h264_utils.h"

// Bitstream kind of the framer.
enum codec_type {
  CODEC_TYPE_MPEG4 = 0,  // mpeg4 and divx names
  CODEC_TYPE_H263 = 1,   // h263
  CODEC_TYPE_H264 = 2,   // avc
  CODEC_TYPE_VC1 = 3,    // vc1 and wmv
};

class frame_parse {
 public:
  // No start-code row, no length size, no detector.
  frame_parse();
  // Destroys the detector if one is still held.
  ~frame_parse();
  frame_parse(const frame_parse&) = delete;
  frame_parse& operator=(const frame_parse&) = delete;

  // Selects the start-code row of `type`. Returns -1 (keeping the old row) when `type` is above 3
  // or while bytes of a start code are held; 1 otherwise.
  int init_start_codes(codec_type type);
  // Sets the NAL length-prefix size. Returns -1 (keeping the old size) when `size` is not 1..4 or
  // while a length field or a payload is partly read; 1 otherwise.
  int init_nal_length(unsigned int size);
  // Starts a new stream: drops held bytes and every unit in progress, and forgets the MPEG-4 VOL
  // history. The row, the length size, the detector and the last code bytes stay.
  void flush();

  // Start-code assembly of `source` into `destination`. Returns 1 with *partial 0 when the
  // destination now holds a complete unit (everything before the start code that ends it; that
  // code is held and opens the next unit), 1 with *partial 1 when it does not yet; -1, with
  // nothing changed, on a null argument, no row selected, a malformed header, less than 4 bytes of
  // room (3 for H.263) while the source holds data, or an empty source without end of stream.
  // At end of stream, bytes held for a start code are written into the last unit.
  int parse_sc_frame(OMX_BUFFERHEADERTYPE* source, OMX_BUFFERHEADERTYPE* destination,
                     unsigned long* partial);
  // NAL-length assembly: reads a length prefix, writes 00 00 00 01 and copies the payload; at
  // most one unit per call. Returns 1 with *partial 0 when the unit is complete, 1 with *partial 1
  // when not yet; -1, with nothing changed, on a null argument, a malformed header, an empty
  // source, less than 4 bytes of room or no length size set.
  int parse_h264_nallength(OMX_BUFFERHEADERTYPE* source, OMX_BUFFERHEADERTYPE* destination,
                           unsigned long* partial);

  // Access-unit detector for the avc name, null for the other names. This field is its one
  // owner: the component creates it into the field and drops it only through the field; any
  // other holder has a plain pointer from get(), which owns nothing and does not outlive it.
  std::unique_ptr<H264_Utils> h264_utils;

 private:
  // MPEG-4 only: in the state with 00 00 01 matched, a video object layer code (20..2F) after the
  // first one ends the frame. Returns 1 and moves *index past the byte when it does, else 0.
  int parse_additional_start_code(const unsigned char* data, unsigned long* index);
  // MPEG-4 only: when a code completes, a boundary suppressed by update_skip_frame turns the
  // flag to 1 (the code stays held); the suppression is used up.
  void check_skip_frame_boundary(unsigned long* partial);
  // MPEG-4 only: a unit that begins with a video object layer code also takes the next picture.
  void update_skip_frame();

  // Bytes of room left in `hdr` behind its data; 0 when its fields do not describe its buffer.
  static uint32_t room_of(const OMX_BUFFERHEADERTYPE* hdr);
  // Appends `n` bytes (room checked by the caller).
  static void append(OMX_BUFFERHEADERTYPE* hdr, const unsigned char* bytes, uint32_t n);
  // Writes the held complete code into `destination` with the source's timestamp and flags.
  void write_held_code(const OMX_BUFFERHEADERTYPE* source, OMX_BUFFERHEADERTYPE* destination);
  // Bytes held for the current match state.
  uint32_t held_count() const;
  // Writes held bytes of an unfinished code into `destination` at end of stream.
  void release_held(OMX_BUFFERHEADERTYPE* destination);
  // One automaton step on byte b. Returns true when b is taken; false when it must be examined
  // again in the new state. *released gets the held bytes that turned out to be data.
  bool step(unsigned char b, const unsigned char* data, unsigned long* index, uint32_t* released);

  uint32_t match_state;                   // 0 none held; 1..3 pattern bytes held; 4 four-byte
                                          // code held; 5 three-byte code held (H.263, H.264 00 00 01)
  const unsigned char* start_code;        // pattern of the selected row; null until selected
  const unsigned char* start_code_mask;   // mask of the selected row
  uint8_t h263_code_byte;                 // third byte of the last H.263 picture start code
  uint8_t code_byte;                      // fourth byte of the last four-byte code
  bool vol_seen;                          // MPEG-4: a VOL code has passed since the last flush
  bool skip_boundary;                     // MPEG-4: the next code found does not end the unit
  uint32_t nal_in_progress;               // NAL-length: the length is read, payload being copied
  uint32_t nal_length_size;               // NAL-length: bytes per prefix, 1..4 (0 not set)
  uint32_t length_bytes_read;             // NAL-length: bytes of the current prefix read so far
  uint32_t nal_bytes_left;                // NAL-length: length being read, then payload bytes left
};

#endif  // HARLOW_BITSTREAM_FRAME_PARSE_H
