// Framing throughput on 720p streams fed in 65536-byte chunks: the frame assembler (for H.264
// together with the access-unit detector on every NAL unit), libavcodec's parser for the same
// codec with a copy of every frame it returns (so both sides copy each byte once), and a plain
// memcpy of the same bytes. Prints, per codec, assembler/parser and assembler/memcpy time ratios.
#include <benchmark/benchmark.h>

#include <OMX_Core.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bitstream/frame_parse.h"
#include "bitstream/h264_utils.h"

#ifdef HARLOW_BENCH_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#endif

namespace {

using bytes = std::vector<uint8_t>;
constexpr size_t kChunk = 65536;
constexpr size_t kDestination = 4 << 20;  // larger than any frame of the streams

struct codec_stream {
  const char* name;
  codec_type codec;
  const char* file;  // in HARLOW_BENCH_STREAM_DIR; null for the synthetic VC-1 stream
  int av_codec;      // AVCodecID
};

#ifdef HARLOW_BENCH_LIBAV
const codec_stream kStreams[] = {
    {"mpeg4", CODEC_TYPE_MPEG4, "bench_720p.m4v", AV_CODEC_ID_MPEG4},
    {"h263", CODEC_TYPE_H263, "bench_720p.263", AV_CODEC_ID_H263},
    {"h264", CODEC_TYPE_H264, "bench_720p.264", AV_CODEC_ID_H264},
    {"vc1", CODEC_TYPE_VC1, nullptr, AV_CODEC_ID_VC1},
};
#else
const codec_stream kStreams[] = {
    {"mpeg4", CODEC_TYPE_MPEG4, "bench_720p.m4v", 0},
    {"h263", CODEC_TYPE_H263, "bench_720p.263", 0},
    {"h264", CODEC_TYPE_H264, "bench_720p.264", 0},
    {"vc1", CODEC_TYPE_VC1, nullptr, 0},
};
#endif

// An advanced-profile VC-1 stream of 720p size: 60 frames of about 25 KB each, with an entry
// point every 12 frames, field pairs and slices among them, and payload without code emulation.
bytes make_vc1() {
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
    if (f % 4 == 3) {
      payload(size / 2);
      code(0x0C);
      payload(size / 2);
    } else {
      payload(size / 2);
      code(0x0B);
      payload(size / 2);
    }
  }
  return out;
}

// One destination for every run, so no side pays for fresh pages.
bytes& destination() {
  static bytes memory(kDestination, 0);
  return memory;
}

const bytes& stream_of(const codec_stream& s) {
  static std::map<std::string, bytes> cache;
  auto it = cache.find(s.name);
  if (it != cache.end()) return it->second;
  bytes data;
  if (s.file == nullptr) {
    data = make_vc1();
  } else {
    std::ifstream in(std::string(HARLOW_BENCH_STREAM_DIR) + "/" + s.file, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return cache.emplace(s.name, std::move(data)).first->second;
}

void frame_assembler(benchmark::State& state, const codec_stream& s) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  bytes& memory = destination();
  H264_Utils utils;
  utils.allocate_rbsp_buffer(kDestination);
  size_t units = 0;
  for (auto _ : state) {
    frame_parse parser;
    parser.init_start_codes(s.codec);
    utils.initialize_frame_checking_environment();
    OMX_BUFFERHEADERTYPE dst{};
    dst.pBuffer = memory.data();
    dst.nAllocLen = kDestination;
    units = 0;
    for (size_t off = 0; off < data.size(); off += kChunk) {
      OMX_BUFFERHEADERTYPE src{};
      src.pBuffer = const_cast<OMX_U8*>(data.data() + off);
      src.nAllocLen = src.nFilledLen = static_cast<OMX_U32>(std::min(kChunk, data.size() - off));
      while (src.nFilledLen > 0) {
        unsigned long partial = 1;
        if (parser.parse_sc_frame(&src, &dst, &partial) != 1) {
          state.SkipWithError("assembler refused");
          return;
        }
        if (partial == 0) {
          if (s.codec == CODEC_TYPE_H264 && dst.nFilledLen != 0) {
            OMX_BOOL is_new = OMX_FALSE;
            utils.isNewFrame(&dst, 0, is_new);
            benchmark::DoNotOptimize(is_new);
          }
          ++units;
          dst.nFilledLen = 0;
        }
      }
    }
    benchmark::DoNotOptimize(memory.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["units"] = static_cast<double>(units);
}

#ifdef HARLOW_BENCH_LIBAV
void libav_parser(benchmark::State& state, const codec_stream& s) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(s.av_codec));
  bytes& memory = destination();
  bytes padded(kChunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  size_t frames = 0;
  for (auto _ : state) {
    AVCodecParserContext* parser = av_parser_init(s.av_codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (parser == nullptr || ctx == nullptr) {
      state.SkipWithError("no libavcodec parser");
      return;
    }
    frames = 0;
    const auto emit = [&](const uint8_t* out, int out_size) {
      if (out_size <= 0) return;
      const size_t n = std::min(static_cast<size_t>(out_size), kDestination);
      std::memcpy(memory.data(), out, n);
      ++frames;
    };
    for (size_t off = 0; off < data.size(); off += kChunk) {
      const int len = static_cast<int>(std::min(kChunk, data.size() - off));
      // The parser reads past the end of its input: hand it a padded copy, as a demuxer does.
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
    benchmark::DoNotOptimize(memory.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["units"] = static_cast<double>(frames);
}
#endif

void plain_memcpy(benchmark::State& state, const codec_stream& s) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  bytes& memory = destination();
  for (auto _ : state) {
    for (size_t off = 0; off < data.size(); off += kChunk) {
      const size_t len = std::min(kChunk, data.size() - off);
      std::memcpy(memory.data(), data.data() + off, len);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(memory.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Keeps each run's time per iteration so the ratios can be printed after the table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef HARLOW_BENCH_LIBAV
  av_log_set_level(AV_LOG_QUIET);
#endif
  for (const codec_stream& s : kStreams) {
    benchmark::RegisterBenchmark((std::string("frame_parse/") + s.name).c_str(), frame_assembler, s);
#ifdef HARLOW_BENCH_LIBAV
    benchmark::RegisterBenchmark((std::string("libav_parser/") + s.name).c_str(), libav_parser, s);
#endif
    benchmark::RegisterBenchmark((std::string("memcpy/") + s.name).c_str(), plain_memcpy, s);
  }
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncodec   assembler/libav (goal <= 1.0)   assembler/memcpy (goal <= 2.5)\n");
  for (const codec_stream& s : kStreams) {
    const auto time = [&](const char* kind) {
      auto it = reporter.times.find(std::string(kind) + "/" + s.name);
      return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double ours = time("frame_parse");
    const double libav = time("libav_parser");
    const double copy = time("memcpy");
    std::printf("%-7s %-31s %s\n", s.name,
                libav > 0 && ours > 0 ? std::to_string(ours / libav).c_str() : "n/a",
                copy > 0 && ours > 0 ? std::to_string(ours / copy).c_str() : "n/a");
  }
  benchmark::Shutdown();
  return 0;
}
