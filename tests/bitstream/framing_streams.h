// Test helpers for the frame assembler and the access-unit detector: the real streams and their
// packet lists, a hand-built VC-1 advanced-profile stream, a whole-stream reference splitter that
// serves as the oracle, and a driver that feeds a stream to frame_parse in fixed-size chunks.
#ifndef HARLOW_TESTS_BITSTREAM_FRAMING_STREAMS_H
#define HARLOW_TESTS_BITSTREAM_FRAMING_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/frame_parse.h"

namespace framing_test {

using bytes = std::vector<uint8_t>;

// One unit cut from a stream.
struct unit {
  bytes data;           // the unit as the assembler writes it (H.264 codes widened to 4 bytes)
  size_t code_end = 0;  // stream offset just past the start code that opens it (0 for the first)
};

// A test stream: its codec, file name and bytes.
struct stream {
  codec_type codec;
  std::string name;
  bytes data;
};

// Reads tests/data/streams/<name>; empty when the file is missing.
bytes read_stream(const std::string& name);
// Stream offsets of the packets in <name>.packets ("size,pos" lines).
std::vector<size_t> packet_positions(const std::string& name);
// The real streams of the test folder, and the hand-built VC-1 one.
std::vector<stream> all_streams();

// A VC-1 advanced-profile byte stream: sequence header, entry point, then `frames` frame units
// (every fourth one split into two fields and every third carrying a slice). Payload bytes are
// pseudo-random without start-code emulation; `payload` bytes per frame.
bytes make_vc1_stream(unsigned frames, size_t payload, uint32_t seed);

// Whole-stream reference splitter: the units the assembler must produce for `data`, the first
// being everything before the first boundary (possibly empty).
std::vector<unit> reference_split(codec_type codec, const bytes& data);

// The NAL units of an Annex B stream, without their start codes, with their code offsets.
struct nal {
  bytes payload;
  size_t code_start;
};
std::vector<nal> split_nal_units(const bytes& annexb);
// The same units behind big-endian length prefixes of `size` bytes (1..4).
bytes to_length_prefixed(const std::vector<nal>& units, unsigned size);

// Result of feeding a stream through parse_sc_frame or parse_h264_nallength.
struct fed {
  bool ok = true;                  // every call succeeded and no destination filled up
  std::string failure;             // what went wrong when not ok
  std::vector<bytes> units;        // completed units in order
  std::vector<int64_t> timestamps; // nTimeStamp of each unit (the chunk index it came from)
};

// Feeds `data` in chunks of `chunk` bytes (chunk i carries timestamp i), then (start codes only)
// an empty end-of-stream source carrying timestamp = chunk count. `room` is the destination size.
fed feed_start_codes(frame_parse& parser, const bytes& data, size_t chunk, size_t room);
fed feed_nal_lengths(frame_parse& parser, const bytes& data, size_t chunk, size_t room);

}  // namespace framing_test

#endif  // HARLOW_TESTS_BITSTREAM_FRAMING_STREAMS_H
