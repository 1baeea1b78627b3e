/*
 * Supplies the framing tests with input streams, the units those streams must be cut into, and a
 * loop that runs a parser over them piece by piece. The expected units come from two passes over
 * the whole stream: find_codes lists candidate start codes, then reference_split keeps the
 * boundaries and cuts the data there. That path never sees chunk edges, so its result can be held
 * against what feed collects from frame_parse. feed keeps one destination header across all chunks
 * and copies a unit out whenever the parser sets partial to 0.
 */
#include "framing_streams.h"

#include <OMX_Core.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace framing_test {

namespace {

std::string stream_path(const std::string& name) {
  return std::string(HARLOW_TEST_DATA_DIR) + "/streams/" + name;
}

// A start code found by the reference splitter.
struct code {
  size_t start;  // offset of its first byte
  size_t end;    // offset just past it
  uint8_t kind;  // the byte that names it (fourth byte; third for H.263)
};

// Every start code of the row, found by sliding over the whole stream.
std::vector<code> find_codes(codec_type codec, const bytes& d) {
  std::vector<code> codes;
  size_t p = 0;
  const size_t n = d.size();
  while (p + 2 < n) {
    if (d[p] != 0 || d[p + 1] != 0) {
      ++p;
      continue;
    }
    if (codec == CODEC_TYPE_H263) {
      // The mask ignores the two low bits, so 80 to 83 match and 84 does not.
      if ((d[p + 2] & 0xFC) == 0x80) {
        codes.push_back({p, p + 3, d[p + 2]});
        p += 3;
      } else {
        ++p;
      }
      continue;
    }
    if (d[p + 2] != 1) {
      ++p;
      continue;
    }
    if (codec == CODEC_TYPE_H264) {
      const size_t prev_end = codes.empty() ? 0 : codes.back().end;
      // A zero in front of 00 00 01 joins the code unless it would lie in the previous code or
      // before the stream. In AA 00 00 00 00 01 the match is at offset 3, so the code starts at 2
      // and one zero stays data.
      const size_t start = (p > prev_end && d[p - 1] == 0) ? p - 1 : p;
      codes.push_back({start, p + 3, 1});
      p += 3;
      continue;
    }
    // 00 00 01 at the very end has no fourth byte to name it, so it is left as data.
    if (p + 3 >= n) break;
    codes.push_back({p, p + 4, d[p + 3]});
    p += 1;  // candidates are filtered below; a kept one skips its bytes there
  }
  return codes;
}

// For MPEG-4 the answer depends on earlier calls: the first code in 20..2F belongs to the stream
// headers and only sets *vol_seen, while later ones are boundaries. Call it once per code, in
// stream order.
bool is_boundary(codec_type codec, uint8_t kind, bool* vol_seen) {
  switch (codec) {
    case CODEC_TYPE_MPEG4:
      if (kind == 0xB6) return true;
      if ((kind & 0xF0) == 0x20) {
        if (*vol_seen) return true;
        *vol_seen = true;
      }
      return false;
    case CODEC_TYPE_VC1:
      return kind == 0x0C || kind == 0x0D;
    default:
      return true;
  }
}

// A linear congruential step in which unsigned overflow does the modulo. The low bits of such a
// generator repeat after short periods, so the lowest eight are dropped.
uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

void push_code(bytes* out, uint8_t kind) {
  out->insert(out->end(), {0x00, 0x00, 0x01, kind});
}

// Appends exactly n bytes that neither contain 00 00 01 nor end in a zero, so a code pushed next
// starts where it is written. Plain bytes are 1..255, and the byte closing a zero run is 2..201.
void push_payload(bytes* out, size_t n, uint32_t* rng) {
  size_t i = 0;
  while (i < n) {
    const uint32_t r = next_random(rng);
    // The longer run must fit whichever one is chosen. r = 29 gives 00 00 1F, r = 58 gives 00 00
    // 00 3C.
    if (r % 29 == 0 && i + 4 <= n) {
      // Zero runs that start a code match and then fail it.
      const uint8_t tail = static_cast<uint8_t>(2 + r % 200);
      if (r % 2) {
        out->insert(out->end(), {0x00, 0x00, tail});
        i += 3;
      } else {
        out->insert(out->end(), {0x00, 0x00, 0x00, tail});
        i += 4;
      }
    } else {
      out->push_back(static_cast<uint8_t>(1 + r % 255));
      ++i;
    }
  }
}

}  // namespace

bytes read_stream(const std::string& name) {
  std::ifstream in(stream_path(name), std::ios::binary);
  if (!in) return {};
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<size_t> packet_positions(const std::string& name) {
  std::ifstream in(stream_path(name) + ".packets");
  std::vector<size_t> positions;
  std::string line;
  while (std::getline(in, line)) {
    size_t size = 0;
    size_t pos = 0;
    char comma = 0;
    std::istringstream fields(line);
    // A line that does not parse is skipped, and a missing file gives an empty list. "1200,4096"
    // adds 4096.
    if (fields >> size >> comma >> pos) positions.push_back(pos);
  }
  return positions;
}

std::vector<stream> all_streams() {
  static const struct {
    codec_type codec;
    const char* name;
  } kFiles[] = {
      {CODEC_TYPE_H264, "h264_default.264"},   {CODEC_TYPE_H264, "h264_slices.264"},
      {CODEC_TYPE_H264, "h264_bframes.264"},   {CODEC_TYPE_H264, "h264_aud.264"},
      {CODEC_TYPE_H264, "h264_hrd.264"},       {CODEC_TYPE_H264, "h264_framepack.264"},
      {CODEC_TYPE_H264, "h264_interlaced.264"}, {CODEC_TYPE_MPEG4, "mpeg4_bframes.m4v"},
      {CODEC_TYPE_MPEG4, "mpeg4_vol_repeat.m4v"}, {CODEC_TYPE_H263, "h263.263"},
  };
  std::vector<stream> streams;
  for (const auto& f : kFiles) streams.push_back({f.codec, f.name, read_stream(f.name)});
  streams.push_back({CODEC_TYPE_VC1, "vc1_synthetic", make_vc1_stream(40, 700, 7)});
  return streams;
}

bytes make_vc1_stream(unsigned frames, size_t payload, uint32_t seed) {
  bytes out;
  uint32_t rng = seed;
  push_code(&out, 0x0F);  // sequence header
  out.insert(out.end(), {0xCA, 0x86, 0x1F, 0xF0, 0x2C, 0x80});
  push_code(&out, 0x0E);  // entry point
  out.insert(out.end(), {0x48, 0xD3, 0xCA, 0x2F, 0x80});
  for (unsigned f = 0; f < frames; ++f) {
    if (f != 0 && f % 8 == 0) {
      push_code(&out, 0x0E);  // a repeated entry point is no frame boundary
      out.insert(out.end(), {0x48, 0xD3, 0xCA, 0x2F, 0x80});
    }
    push_code(&out, 0x0D);
    // Fields are tested first, so f = 11, which meets both conditions, gets two fields and no
    // slice.
    if (f % 4 == 3) {
      push_payload(&out, payload / 2, &rng);
      push_code(&out, 0x0C);  // second field
      push_payload(&out, payload / 2, &rng);
    } else if (f % 3 == 2) {
      push_payload(&out, payload / 2, &rng);
      push_code(&out, 0x0B);  // slice, inside the frame
      push_payload(&out, payload / 2, &rng);
    } else {
      push_payload(&out, payload, &rng);
    }
  }
  return out;
}

std::vector<unit> reference_split(codec_type codec, const bytes& d) {
  std::vector<code> boundaries;
  bool vol_seen = false;
  size_t next_free = 0;  // codes overlapping a kept one are not codes
  for (const code& c : find_codes(codec, d)) {
    // Only a kept code moves next_free. In 00 00 01 00 00 01 B6 the first candidate has kind 00
    // and is no MPEG-4 boundary, so the overlapping one at offset 3 still counts.
    if (c.start < next_free) continue;
    if (is_boundary(codec, c.kind, &vol_seen)) {
      boundaries.push_back(c);
      next_free = c.end;
    }
  }
  std::vector<unit> units(1);
  size_t open = 0;  // start of the data of the current unit
  bool suppress_next = false;
  for (const code& c : boundaries) {
    // open stays where it is, so the bytes up to this code remain in the unit, while code_end
    // moves on to the later code. Another VOL keeps the joining active for one more boundary.
    if (codec == CODEC_TYPE_MPEG4 && suppress_next) {
      // A unit that begins with a VOL keeps the picture after it.
      units.back().code_end = c.end;
      suppress_next = (c.kind & 0xF0) == 0x20;
      continue;
    }
    units.back().data.insert(units.back().data.end(), d.begin() + open, d.begin() + c.start);
    unit next;
    // H.264 codes are written with four bytes whatever their length in the stream, so copying
    // resumes after the code. Other codes are copied along with the data.
    if (codec == CODEC_TYPE_H264) {
      next.data = {0x00, 0x00, 0x00, 0x01};
      open = c.end;
    } else {
      open = c.start;
    }
    next.code_end = c.end;
    units.push_back(next);
    suppress_next = codec == CODEC_TYPE_MPEG4 && (c.kind & 0xF0) == 0x20;
  }
  units.back().data.insert(units.back().data.end(), d.begin() + open, d.end());
  return units;
}

std::vector<nal> split_nal_units(const bytes& annexb) {
  std::vector<nal> out;
  const std::vector<unit> units = reference_split(CODEC_TYPE_H264, annexb);
  for (size_t i = 1; i < units.size(); ++i) {
    // Widening hid the code's length in the stream, so it is read back from the byte before 00 00
    // 01. A stream opening with a three-byte code has code_end 3, where subtracting 4 would wrap
    // around.
    const size_t code_len = units[i].code_end >= 4 && annexb[units[i].code_end - 4] == 0 ? 4 : 3;
    out.push_back({bytes(units[i].data.begin() + 4, units[i].data.end()),
                   units[i].code_end - code_len});
  }
  return out;
}

bytes to_length_prefixed(const std::vector<nal>& units, unsigned size) {
  bytes out;
  for (const nal& u : units) {
    const size_t len = u.payload.size();
    // High byte first: a length of 0x0123 with size 2 gives 01 23. Higher bytes are cut off, so
    // the length must fit in size bytes.
    for (unsigned k = size; k-- > 0;) out.push_back(static_cast<uint8_t>(len >> (8 * k)));
    out.insert(out.end(), u.payload.begin(), u.payload.end());
  }
  return out;
}

namespace {

using parse_fn = int (frame_parse::*)(OMX_BUFFERHEADERTYPE*, OMX_BUFFERHEADERTYPE*,
                                      unsigned long*);

// Stops at the first failure and returns the units completed so far. chunk must not be 0, or off
// would never advance.
fed feed(frame_parse& parser, parse_fn parse, bool end_with_eos, const bytes& data, size_t chunk,
         size_t room) {
  fed result;
  bytes memory(room);
  OMX_BUFFERHEADERTYPE dst{};
  dst.pBuffer = memory.data();
  dst.nAllocLen = static_cast<OMX_U32>(room);
  // Marks a unit that the parser has not stamped; chunk indices start at 0.
  dst.nTimeStamp = -1;
  const auto fail = [&](const std::string& why) {
    result.ok = false;
    result.failure = why;
    return result;
  };
  const auto complete = [&] {
    result.units.emplace_back(memory.begin() + dst.nOffset,
                              memory.begin() + dst.nOffset + dst.nFilledLen);
    result.timestamps.push_back(dst.nTimeStamp);
    dst.nFilledLen = 0;
    dst.nTimeStamp = -1;
  };
  size_t chunks = 0;
  for (size_t off = 0; off < data.size(); off += chunk, ++chunks) {
    const size_t len = std::min(chunk, data.size() - off);
    bytes piece(data.begin() + off, data.begin() + off + len);
    const bytes original = piece;
    OMX_BUFFERHEADERTYPE src{};
    src.pBuffer = piece.data();
    src.nAllocLen = static_cast<OMX_U32>(len);
    src.nFilledLen = static_cast<OMX_U32>(len);
    src.nTimeStamp = static_cast<OMX_TICKS>(chunks);
    size_t calls = 0;
    while (src.nFilledLen > 0) {
      unsigned long partial = 1;
      const OMX_U32 before = src.nFilledLen;
      if ((parser.*parse)(&src, &dst, &partial) != 1) {
        return fail("call refused at stream offset " + std::to_string(off + src.nOffset));
      }
      // Whatever a call takes off nFilledLen it must add to nOffset, so the sum stays len.
      if (src.nOffset + src.nFilledLen != len) return fail("source bookkeeping broken");
      if (partial == 0) {
        complete();
      } else if (dst.nFilledLen == dst.nAllocLen) {
        return fail("destination full at stream offset " + std::to_string(off + src.nOffset));
      } else if (src.nFilledLen == before && ++calls > 2) {
        return fail("no progress at stream offset " + std::to_string(off + src.nOffset));
      }
    }
    if (piece != original) return fail("source bytes changed");
  }
  if (end_with_eos) {
    // The empty source makes the parser write out any bytes it still holds and close the last
    // unit, which no following code would do.
    OMX_BUFFERHEADERTYPE src{};
    bytes none(1);
    src.pBuffer = none.data();
    src.nAllocLen = 1;
    src.nFlags = OMX_BUFFERFLAG_EOS;
    src.nTimeStamp = static_cast<OMX_TICKS>(chunks);
    unsigned long partial = 1;
    if (parser.parse_sc_frame(&src, &dst, &partial) != 1 || partial != 0) {
      return fail("end of stream did not close the last unit");
    }
    complete();
  }
  return result;
}

}  // namespace

fed feed_start_codes(frame_parse& parser, const bytes& data, size_t chunk, size_t room) {
  return feed(parser, &frame_parse::parse_sc_frame, true, data, chunk, room);
}

// Runs without an end-of-stream call, because each length already tells the parser where its unit
// ends.
fed feed_nal_lengths(frame_parse& parser, const bytes& data, size_t chunk, size_t room) {
  return feed(parser, &frame_parse::parse_h264_nallength, false, data, chunk, room);
}

}  // namespace framing_test
