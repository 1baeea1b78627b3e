// frame_parse with a fuzzed codec, framing mode, chunking and destination room. Destinations are
// exactly nAllocLen bytes long, so any write past the room is caught by the address sanitizer.
// With ample room, start-code framing must hand back every byte of the stream.
#include <OMX_Core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitstream/frame_parse.h"

namespace {

struct rng {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The low 8 bits are dropped, so results lie in 0 to 2^24-1; the same seed replays the same
    // chunking and rooms.
    return state >> 8;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// Feeds the stream; returns the bytes of every unit in order when no call was refused.
bool run(const uint8_t* data, size_t size, codec_type codec, unsigned nal_size, uint32_t seed,
         size_t max_room, std::vector<uint8_t>* joined) {
  frame_parse parser;
  check(parser.init_start_codes(codec) == 1);
  if (nal_size != 0) check(parser.init_nal_length(nal_size) == 1);
  rng r{seed};
  bool refused = false;
  std::vector<uint8_t> dst_mem;
  OMX_BUFFERHEADERTYPE dst{};
  const auto new_destination = [&] {
    // A max_room of 0 means ample: the whole stream plus 8 bytes. Otherwise the room is 1 to
    // max_room, never 0.
    const size_t room = max_room == 0 ? size + 8 : 1 + r.next() % max_room;
    dst_mem.assign(room, 0);
    dst = OMX_BUFFERHEADERTYPE{};
    dst.pBuffer = dst_mem.data();
    dst.nAllocLen = static_cast<OMX_U32>(room);
  };
  const auto complete = [&] {
    joined->insert(joined->end(), dst_mem.begin(), dst_mem.begin() + dst.nFilledLen);
    dst.nFilledLen = 0;
  };
  new_destination();
  size_t off = 0;
  // Equality is let in on purpose: after the last data piece, flagged end of stream, one more
  // empty buffer with the same flag follows. An empty stream gets just that one.
  while (off <= size) {
    const size_t len = off == size ? 0 : 1 + r.next() % std::min<size_t>(size - off, 300);
    // An exact-size copy lets the address sanitizer catch reads past the piece, and leaves the
    // original to compare with afterwards.
    std::vector<uint8_t> piece(data + off, data + off + len);
    OMX_BUFFERHEADERTYPE src{};
    src.pBuffer = piece.data();
    src.nAllocLen = src.nFilledLen = static_cast<OMX_U32>(len);
    src.nFlags = off + len == size ? OMX_BUFFERFLAG_EOS : 0;
    for (int calls = 0; calls < 4096; ++calls) {
      unsigned long partial = 1;
      const int result = nal_size != 0 ? parser.parse_h264_nallength(&src, &dst, &partial)
                                       : parser.parse_sc_frame(&src, &dst, &partial);
      check(dst.nFilledLen <= dst.nAllocLen);
      // Whatever the parser consumes must move from nFilledLen to nOffset, so their sum stays at
      // the piece length.
      check(src.nOffset + src.nFilledLen == len);
      if (result == -1) {
        refused = true;
        // Bytes gathered so far are dropped with the old destination, hence the refused mark: the
        // joined output can no longer be held against the stream.
        new_destination();
        if (src.nFilledLen == 0) break;
        continue;
      }
      check(result == 1);
      if (partial == 0) complete();
      // complete() has zeroed nFilledLen and the room is at least 1, so only an unfinished unit
      // that fills its destination gets here.
      if (dst.nFilledLen == dst.nAllocLen) {
        refused = true;
        new_destination();
      }
      if (src.nFilledLen == 0) break;
    }
    check(len == 0 || std::memcmp(piece.data(), data + off, len) == 0);
    if (len == 0) break;
    off += len;
  }
  // A last unit that was never reported complete is still in the destination.
  if (dst.nFilledLen != 0) complete();
  return !refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const codec_type codec = static_cast<codec_type>(data[0] & 3);
  const unsigned nal_size = codec == CODEC_TYPE_H264 ? (data[0] >> 2) % 5 : 0;
  const uint32_t seed = data[1];
  // For example, 0x05 gives 2 + 5 * 4 = 22, so destinations of 1 to 22 bytes.
  const size_t max_room = data[2] & 0x80 ? 0 : 2 + (data[2] & 0x7F) * 4;
  data += 3;
  size -= 3;
  std::vector<uint8_t> joined;
  const bool clean = run(data, size, codec, nal_size, seed, max_room, &joined);
  if (nal_size == 0 && max_room == 0) {
    check(clean);
    if (codec == CODEC_TYPE_H264) {
      // Only a lower bound for H.264; the other codecs must return the stream byte for byte.
      check(joined.size() >= size);
    } else {
      check(joined.size() == size && (size == 0 || std::memcmp(joined.data(), data, size) == 0));
    }
  }
  return 0;
}
