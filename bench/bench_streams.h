// What the framing benchmarks share: the streams (the files made at build time and a
// synthetic advanced-profile VC-1 stream), and the two baselines over a stream in client-sized
// chunks: a plain copy, and libavcodec's parser with a copy of every frame it returns.
#ifndef HARLOW_BENCH_BENCH_STREAMS_H
#define HARLOW_BENCH_BENCH_STREAMS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifdef HARLOW_BENCH_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace harlow::bench {

using bytes = std::vector<uint8_t>;

// An advanced-profile VC-1 stream of 720p size: 60 frames of about 25 KB each, with an entry
// point every 12 frames, field pairs and slices among them, and payload without code emulation.
inline bytes make_vc1_720p() {
  bytes out;
  uint32_t rng = 12345;
  const auto code = [&](uint8_t kind) { out.insert(out.end(), {0, 0, 1, kind}); };
  const auto payload = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      rng = rng * 1664525u + 1013904223u;
      const uint32_t r = rng >> 8;
      out.push_back(r % 97 == 0 ? 0 : static_cast<uint8_t>(1 + r % 255));
    }
  };
  code(0x0F);
  out.insert(out.end(), {0xCA, 0x86, 0x1F, 0xF0, 0x2C, 0x80});
  for (unsigned f = 0; f < 60; ++f) {
    if (f % 12 == 0) {
      code(0x0E);
      out.insert(out.end(), {0x48, 0xD3, 0xCA, 0x2F, 0x80});
    }
    code(0x0D);
    const size_t size = f % 12 == 0 ? 80000 : 20000;
    payload(size / 2);
    code(f % 4 == 3 ? 0x0C : 0x0B);  // second field, or a slice inside the frame
    payload(size / 2);
  }
  return out;
}

// The stream `key`: the file `file` of HARLOW_BENCH_STREAM_DIR, or the synthetic VC-1 stream
// when `file` is null. Read once; empty when the file is missing.
inline const bytes& bench_stream(const std::string& key, const char* file) {
  static std::map<std::string, bytes> cache;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  bytes data;
  if (file == nullptr) {
    data = make_vc1_720p();
  } else {
    std::ifstream in(std::string(HARLOW_BENCH_STREAM_DIR) + "/" + file, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return cache.emplace(key, std::move(data)).first->second;
}

// One pass of a plain copy of `data` in `chunk`-byte pieces to the start of `target`.
inline void copy_pass(const bytes& data, size_t chunk, bytes& target) {
  for (size_t off = 0; off < data.size(); off += chunk) {
    const size_t len = std::min(chunk, data.size() - off);
    std::memcpy(target.data(), data.data() + off, len);
    benchmark::ClobberMemory();
  }
}

#ifdef HARLOW_BENCH_LIBAV
// One pass of libavcodec's parser for `av_codec` over `data` in `chunk`-byte pieces, each
// frame it returns copied to the start of `frame_copy`. Returns the frames, or -1 when the
// parser cannot be had.
inline long libav_parse_pass(int av_codec, const bytes& data, size_t chunk, bytes& frame_copy) {
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(av_codec));
  AVCodecParserContext* parser = av_parser_init(av_codec);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (parser == nullptr || ctx == nullptr) {
    if (parser != nullptr) av_parser_close(parser);
    avcodec_free_context(&ctx);
    return -1;
  }
  long frames = 0;
  const auto emit = [&](const uint8_t* out, int out_size) {
    if (out_size <= 0) return;
    std::memcpy(frame_copy.data(), out, std::min(static_cast<size_t>(out_size), frame_copy.size()));
    ++frames;
  };
  // The parser reads past the end of its input: each chunk goes in a padded copy, as a demuxer
  // hands it.
  bytes padded(chunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  for (size_t off = 0; off < data.size(); off += chunk) {
    const int len = static_cast<int>(std::min(chunk, data.size() - off));
    std::memcpy(padded.data(), data.data() + off, static_cast<size_t>(len));
    const uint8_t* in = padded.data();
    int left = len;
    while (left > 0) {
      uint8_t* out = nullptr;
      int out_size = 0;
      const int used = av_parser_parse2(parser, ctx, &out, &out_size, in, left, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      in += used;
      left -= used;
      emit(out, out_size);
    }
  }
  uint8_t* out = nullptr;
  int out_size = 0;
  av_parser_parse2(parser, ctx, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  emit(out, out_size);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return frames;
}
#endif

}  // namespace harlow::bench

#endif  // HARLOW_BENCH_BENCH_STREAMS_H
