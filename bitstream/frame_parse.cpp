#include "bitstream/frame_parse.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One row per codec_type: a stream byte b matches pattern byte k when (b & mask[k]) == pattern[k].
// Every row begins with two plain zero bytes, so the scan can skip to the next pair of zeros.
constexpr unsigned char kPatterns[4][4] = {
    {0x00, 0x00, 0x01, 0xB6},  // MPEG-4: video object plane (a later VOL also ends a frame)
    {0x00, 0x00, 0x80, 0x00},  // H.263: 22-bit picture start code; the fourth byte is unused
    {0x00, 0x00, 0x00, 0x01},  // H.264: every NAL unit, also behind 00 00 01
    {0x00, 0x00, 0x01, 0x0C},  // VC-1: field (0C) and frame (0D)
};
constexpr unsigned char kMasks[4][4] = {
    {0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFC, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFE},
};

// The zero-pair search and the fall-back rules of the automaton rely on the two leading zeros.
constexpr bool rows_begin_with_two_zeros() {
  for (int r = 0; r < 4; ++r) {
    if (kPatterns[r][0] != 0 || kPatterns[r][1] != 0 || kMasks[r][0] != 0xFF ||
        kMasks[r][1] != 0xFF) {
      return false;
    }
  }
  return true;
}
static_assert(rows_begin_with_two_zeros(), "every start-code row begins 00 00");

constexpr uint32_t kFourByteCode = 4;   // match_state: a four-byte code is held
constexpr uint32_t kThreeByteCode = 5;  // match_state: a three-byte code is held
const unsigned char kNalStartCode[4] = {0x00, 0x00, 0x00, 0x01};

// Whether the header's fields describe bytes inside its own buffer.
bool header_consistent(const OMX_BUFFERHEADERTYPE* hdr) {
  if (hdr->nOffset > hdr->nAllocLen || hdr->nFilledLen > hdr->nAllocLen - hdr->nOffset) {
    return false;
  }
  return hdr->pBuffer != nullptr || hdr->nAllocLen == 0;
}

void take(OMX_BUFFERHEADERTYPE* source, uint32_t n) {
  source->nOffset += n;
  source->nFilledLen -= n;
}

// First index j in [i, n) with data[j] == 0 and either data[j + 1] == 0 or j + 1 == n; n when
// there is none. Every start code of every row begins with two zero bytes, so the bytes before
// j are plain data, and an isolated zero changes nothing either. While it scans, the search also
// copies whole blocks to out (which has room for n bytes), so data is read only once; *copied
// is the length of the prefix of out that already equals data.
size_t find_zero_pair(const unsigned char* data, size_t i, size_t n, unsigned char* out,
                      size_t* copied) {
#if defined(__SSE2__)
  if (n - i >= 65 && *copied < i) {
    std::memcpy(out + *copied, data + *copied, i - *copied);
    *copied = i;
  }
  const __m128i zero = _mm_setzero_si128();
  while (n - i >= 65) {
    const unsigned char* p = data + i;
    uint64_t zeros = 0;  // bit k: p[k] == 0
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * k), v);
      zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
               << (16 * k);
    }
    if (*copied < i + 64) *copied = i + 64;
    const uint64_t pairs = zeros & ((zeros >> 1) | (static_cast<uint64_t>(p[64] == 0) << 63));
    if (pairs != 0) return i + static_cast<size_t>(__builtin_ctzll(pairs));
    i += 64;
  }
#else
  (void)out;
  (void)copied;
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (n - i >= 9) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, data + i, 8);
    std::memcpy(&b, data + i + 1, 8);
    const uint64_t both = a | b;  // a byte is zero only where both bytes of a pair are
    if (((both - kOnes) & ~both & kHighs) != 0) break;
    i += 8;
  }
  for (; i < n; ++i) {
    if (data[i] == 0 && (i + 1 == n || data[i + 1] == 0)) return i;
  }
  return n;
}

}  // namespace

frame_parse::frame_parse()
    : match_state(0),
      start_code(nullptr),
      start_code_mask(nullptr),
      h263_code_byte(0),
      code_byte(0),
      vol_seen(false),
      skip_boundary(false),
      nal_in_progress(0),
      nal_length_size(0),
      length_bytes_read(0),
      nal_bytes_left(0) {}

frame_parse::~frame_parse() = default;

int frame_parse::init_start_codes(codec_type type) {
  // Judged as the integer the caller passed: a word that is no codec_type is refused, never
  // loaded as one.
  std::underlying_type_t<codec_type> kind;
  std::memcpy(&kind, &type, sizeof(kind));
  if (static_cast<unsigned>(kind) > CODEC_TYPE_VC1 || match_state != 0) return -1;
  start_code = kPatterns[kind];
  start_code_mask = kMasks[kind];
  return 1;
}

int frame_parse::init_nal_length(unsigned int size) {
  if (size < 1 || size > 4 || nal_in_progress != 0 || length_bytes_read != 0) return -1;
  nal_length_size = size;
  return 1;
}

void frame_parse::flush() {
  match_state = 0;
  nal_in_progress = 0;
  length_bytes_read = 0;
  nal_bytes_left = 0;
  vol_seen = false;
  skip_boundary = false;
}

uint32_t frame_parse::room_of(const OMX_BUFFERHEADERTYPE* hdr) {
  if (!header_consistent(hdr)) return 0;
  return hdr->nAllocLen - hdr->nOffset - hdr->nFilledLen;
}

void frame_parse::append(OMX_BUFFERHEADERTYPE* hdr, const unsigned char* bytes, uint32_t n) {
  if (n == 0) return;
  std::memcpy(hdr->pBuffer + hdr->nOffset + hdr->nFilledLen, bytes, n);
  hdr->nFilledLen += n;
}

uint32_t frame_parse::held_count() const {
  if (match_state == kFourByteCode) return 4;
  if (match_state == kThreeByteCode) return 3;
  return match_state;
}

void frame_parse::write_held_code(const OMX_BUFFERHEADERTYPE* source,
                                  OMX_BUFFERHEADERTYPE* destination) {
  destination->nTimeStamp = source->nTimeStamp;
  destination->nFlags = source->nFlags;
  if (start_code == kPatterns[CODEC_TYPE_H263]) {
    const unsigned char code[3] = {start_code[0], start_code[1], h263_code_byte};
    append(destination, code, 3);
  } else if (start_code == kPatterns[CODEC_TYPE_H264]) {
    // Both the three- and the four-byte form go out as 00 00 00 01.
    append(destination, kNalStartCode, 4);
  } else {
    const unsigned char code[4] = {start_code[0], start_code[1], start_code[2], code_byte};
    append(destination, code, 4);
    update_skip_frame();
  }
  match_state = 0;
}

void frame_parse::release_held(OMX_BUFFERHEADERTYPE* destination) {
  // Held bytes of an unfinished code are the pattern's own leading bytes.
  append(destination, start_code, match_state);
  match_state = 0;
}

int frame_parse::parse_additional_start_code(const unsigned char* data, unsigned long* index) {
  if (start_code != kPatterns[CODEC_TYPE_MPEG4]) return 0;
  const unsigned char b = data[*index];
  if ((b & 0xF0) != 0x20) return 0;
  if (!vol_seen) {
    // The first VOL stays with the stream headers in front of the first picture.
    vol_seen = true;
    return 0;
  }
  code_byte = b;
  ++*index;
  return 1;
}

void frame_parse::check_skip_frame_boundary(unsigned long* partial) {
  if (start_code != kPatterns[CODEC_TYPE_MPEG4]) return;
  *partial = skip_boundary ? 1 : 0;
  skip_boundary = false;
}

void frame_parse::update_skip_frame() {
  if (start_code != kPatterns[CODEC_TYPE_MPEG4]) return;
  if ((code_byte & 0xF0) == 0x20) skip_boundary = true;
}

bool frame_parse::step(unsigned char b, const unsigned char* data, unsigned long* index,
                       uint32_t* released) {
  const unsigned char* p = start_code;
  const unsigned char* m = start_code_mask;
  const bool h263 = p == kPatterns[CODEC_TYPE_H263];
  const bool h264 = p == kPatterns[CODEC_TYPE_H264];
  *released = 0;
  uint32_t fall = 0;
  switch (match_state) {
    case 0:
      if ((b & m[0]) == p[0]) match_state = 1;
      ++*index;
      return true;
    case 1:
      if ((b & m[1]) == p[1]) {
        match_state = 2;
        ++*index;
        return true;
      }
      fall = 0;
      break;
    case 2:
      if (h263 && (b & m[2]) == p[2]) {
        h263_code_byte = b;
        match_state = kThreeByteCode;
        ++*index;
        return true;
      }
      if (h264 && (b & m[3]) == p[3]) {
        code_byte = b;
        match_state = kThreeByteCode;
        ++*index;
        return true;
      }
      if (!h263 && (b & m[2]) == p[2]) {
        match_state = 3;
        ++*index;
        return true;
      }
      // The second held zero may still begin a code.
      fall = 1;
      break;
    default:  // 3
      if (parse_additional_start_code(data, index)) {
        match_state = kFourByteCode;
        return true;
      }
      if ((b & m[3]) == p[3]) {
        code_byte = b;
        match_state = kFourByteCode;
        ++*index;
        return true;
      }
      // Held 00 00 00 (H.264) may still end in a three-byte code; 00 00 01 cannot restart.
      fall = p[2] == 0 ? 2 : 0;
      break;
  }
  *released = match_state - fall;
  match_state = fall;
  return false;
}

int frame_parse::parse_sc_frame(OMX_BUFFERHEADERTYPE* source, OMX_BUFFERHEADERTYPE* destination,
                                unsigned long* partial) {
  if (source == nullptr || destination == nullptr || partial == nullptr || start_code == nullptr ||
      !header_consistent(source) || !header_consistent(destination) ||
      destination->pBuffer == nullptr) {
    return -1;
  }
  const bool h263 = start_code == kPatterns[CODEC_TYPE_H263];
  const uint32_t min_room = h263 ? 3 : 4;
  uint32_t room = room_of(destination);
  const bool end_of_stream = (source->nFlags & OMX_BUFFERFLAG_EOS) != 0;

  if (source->nFilledLen == 0) {
    if (!end_of_stream) return -1;
    // End of stream closes the unit; bytes still held belong to the stream and go into it. A
    // complete code goes out as written by write_held_code: min_room bytes (H.264's 00 00 01 too).
    if ((match_state >= kFourByteCode ? min_room : match_state) > room) return -1;
    if (match_state >= kFourByteCode) {
      write_held_code(source, destination);
    } else {
      release_held(destination);
    }
    *partial = 0;
    return 1;
  }
  if (room < min_room) return -1;

  if (match_state >= kFourByteCode) {
    write_held_code(source, destination);
    room = room_of(destination);
  } else if (match_state != 0) {
    // Settle the bytes held from an earlier source, one source byte per step. Room for the held
    // bytes is kept at every step, so bytes that turn out to be data always fit.
    while (match_state != 0) {
      if (source->nFilledLen == 0) {
        if (end_of_stream) release_held(destination);
        *partial = 1;
        return 1;
      }
      const unsigned char* data = source->pBuffer + source->nOffset;
      unsigned long index = 0;
      const uint32_t before = match_state;
      uint32_t released = 0;
      const bool taken = step(data[0], data, &index, &released);
      if (taken && match_state < kFourByteCode && match_state > room) {
        // A long run of zeros would overflow the destination: it is full for this unit.
        match_state = before;
        *partial = 1;
        return 1;
      }
      if (released != 0) {
        append(destination, start_code, released);
        room -= released;
      }
      if (taken) take(source, static_cast<uint32_t>(index));
      if (match_state >= kFourByteCode) {
        *partial = 0;
        check_skip_frame_boundary(partial);
        return 1;
      }
    }
  }

  *partial = 1;
  const uint32_t limit = room < source->nFilledLen ? room : source->nFilledLen;
  if (limit == 0) return 1;
  const unsigned char* data = source->pBuffer + source->nOffset;
  unsigned char* out = destination->pBuffer + destination->nOffset + destination->nFilledLen;
  size_t copied = 0;  // leading scanned bytes already in place in the destination
  unsigned long i = 0;
  while (i < limit) {
    if (match_state == 0) {
      // Most bytes are far from any start code: jump to the next pair of zero bytes.
      i = find_zero_pair(data, i, limit, out, &copied);
      if (i == limit) break;
      ++i;
      match_state = 1;
      continue;
    }
    uint32_t released = 0;
    step(data[i], data, &i, &released);
    if (match_state >= kFourByteCode) break;
  }
  // The scanned bytes go out in one piece; the held ones only count. Bytes the search already
  // placed (all inside the room) need no second copy.
  const uint32_t keep = static_cast<uint32_t>(i) - held_count();
  if (copied < keep) std::memcpy(out + copied, data + copied, keep - copied);
  destination->nFilledLen += keep;
  take(source, static_cast<uint32_t>(i));
  if (match_state >= kFourByteCode) {
    *partial = 0;
    check_skip_frame_boundary(partial);
  } else if (source->nFilledLen == 0 && end_of_stream) {
    release_held(destination);
  }
  return 1;
}

int frame_parse::parse_h264_nallength(OMX_BUFFERHEADERTYPE* source,
                                      OMX_BUFFERHEADERTYPE* destination, unsigned long* partial) {
  if (source == nullptr || destination == nullptr || partial == nullptr ||
      !header_consistent(source) || !header_consistent(destination) ||
      destination->pBuffer == nullptr || source->nFilledLen == 0 || nal_length_size == 0) {
    return -1;
  }
  uint32_t room = room_of(destination);
  if (room < 4) return -1;
  *partial = 1;
  if (!nal_in_progress) {
    const unsigned char* data = source->pBuffer + source->nOffset;
    uint32_t n = 0;
    while (n < source->nFilledLen && length_bytes_read < nal_length_size) {
      nal_bytes_left |= static_cast<uint32_t>(data[n]) << (8 * (nal_length_size - 1 - length_bytes_read));
      ++length_bytes_read;
      ++n;
    }
    take(source, n);
    if (length_bytes_read == nal_length_size) {
      length_bytes_read = 0;
      nal_in_progress = 1;
      append(destination, kNalStartCode, 4);
      room -= 4;
    }
  }
  destination->nTimeStamp = source->nTimeStamp;
  destination->nFlags = source->nFlags;
  if (nal_in_progress) {
    uint32_t n = room < source->nFilledLen ? room : source->nFilledLen;
    if (nal_bytes_left < n) n = nal_bytes_left;
    append(destination, source->pBuffer + source->nOffset, n);
    take(source, n);
    nal_bytes_left -= n;
    if (nal_bytes_left == 0) {
      *partial = 0;
      nal_in_progress = 0;
    }
  }
  return 1;
}
