// Framing throughput on streams the 720p core decodes (1280x720; H.263 at 704x576, its largest
// such size) fed in 65536-byte chunks: the frame assembler (for H.264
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

#include "bench/bench_streams.h"
#include "bench/ratio_reporter.h"
#include "bitstream/frame_parse.h"
#include "bitstream/h264_utils.h"

#ifdef HARLOW_BENCH_LIBAV
extern "C" {
#include <libavutil/log.h>
}
#endif

namespace {

using bytes = std::vector<uint8_t>;
// The type is size_t so that std::min(kChunk, data.size() - off) compiles without a cast.
constexpr size_t kChunk = 65536;
// Also the size of the RBSP buffer for H.264. copy_pass does not check the target's size, so this
// must stay at least kChunk.
constexpr size_t kDestination = 4 << 20;  // larger than any frame of the streams

// One row per codec; name is also the cache key of the stream and the tail of the benchmark names,
// so it must be unique.
struct codec_stream {
  const char* name;
  const char* size;  // picture size of the stream
  codec_type codec;
  const char* file;  // in HARLOW_BENCH_STREAM_DIR; null for the synthetic VC-1 stream
  int av_codec;      // AVCodecID
};

#ifdef HARLOW_BENCH_LIBAV
const codec_stream kStreams[] = {
    {"mpeg4", "1280x720", CODEC_TYPE_MPEG4, "bench_720p.m4v", AV_CODEC_ID_MPEG4},
    {"h263", "704x576", CODEC_TYPE_H263, "bench_704x576.263", AV_CODEC_ID_H263},
    {"h264", "1280x720", CODEC_TYPE_H264, "bench_720p.264", AV_CODEC_ID_H264},
    {"vc1", "1280x720", CODEC_TYPE_VC1, nullptr, AV_CODEC_ID_VC1},
};
#else
// The zero ids are never read in this build, since libav_parser is compiled out.
const codec_stream kStreams[] = {
    {"mpeg4", "1280x720", CODEC_TYPE_MPEG4, "bench_720p.m4v", 0},
    {"h263", "704x576", CODEC_TYPE_H263, "bench_704x576.263", 0},
    {"h264", "1280x720", CODEC_TYPE_H264, "bench_720p.264", 0},
    {"vc1", "1280x720", CODEC_TYPE_VC1, nullptr, 0},
};
#endif

// One destination for every run, so no side pays for fresh pages.
bytes& destination() {
  // Constructed on first use; filling it with zeros writes every page before a timed loop begins.
  static bytes memory(kDestination, 0);
  return memory;
}

// The first call for a codec reads or builds the stream, so callers take the reference before
// their timed loop. It stays valid because the cache is a std::map, whose elements do not move on
// insertion.
const bytes& stream_of(const codec_stream& s) { return harlow::bench::bench_stream(s.name, s.file); }

void frame_assembler(benchmark::State& state, const codec_stream& s) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  bytes& memory = destination();
  // Kept outside the loop so that allocating its buffer is not timed; its state is therefore reset
  // at the start of each pass.
  H264_Utils utils;
  if (!utils.allocate_rbsp_buffer(kDestination)) {
    state.SkipWithError("no RBSP buffer");
    return;
  }
  size_t units = 0;
  for (auto _ : state) {
    // A new parser for each pass, so that nothing left from the end of the stream carries over
    // into its beginning.
    frame_parse parser;
    parser.init_start_codes(s.codec);
    utils.initialize_frame_checking_environment();
    // Declared outside the chunk loop because a unit may span chunks: nFilledLen has to survive
    // from one src to the next.
    OMX_BUFFERHEADERTYPE dst{};
    dst.pBuffer = memory.data();
    dst.nAllocLen = kDestination;
    units = 0;
    for (size_t off = 0; off < data.size(); off += kChunk) {
      OMX_BUFFERHEADERTYPE src{};
      src.pBuffer = const_cast<OMX_U8*>(data.data() + off);
      // The last chunk is shorter: a stream of 150000 bytes goes in as 65536, 65536 and 18928.
      src.nAllocLen = src.nFilledLen = static_cast<OMX_U32>(std::min(kChunk, data.size() - off));
      // One chunk may complete several units. The loop relies on parse_sc_frame lowering
      // nFilledLen as it takes input.
      while (src.nFilledLen > 0) {
        // Set back to 1 before each call, so a unit counts as complete only when that call clears
        // it.
        unsigned long partial = 1;
        if (parser.parse_sc_frame(&src, &dst, &partial) != 1) {
          state.SkipWithError("assembler refused");
          return;
        }
        if (partial == 0) {
          if (s.codec == CODEC_TYPE_H264 && dst.nFilledLen != 0) {
            OMX_BOOL is_new = OMX_FALSE;
            const bool judged = utils.isNewFrame(&dst, 0, is_new);
            benchmark::DoNotOptimize(judged);
            benchmark::DoNotOptimize(is_new);
          }
          ++units;
          // Must follow isNewFrame, which is handed the gathered bytes; the next unit then starts
          // again at the front of the buffer.
          dst.nFilledLen = 0;
        }
      }
    }
    benchmark::DoNotOptimize(memory.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  // Units of the last pass only. For H.264 these are NAL units, while libav_parser reports frames,
  // so the two counters are not comparable.
  state.counters["units"] = static_cast<double>(units);
}

#ifdef HARLOW_BENCH_LIBAV
void libav_parser(benchmark::State& state, const codec_stream& s) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  bytes& memory = destination();
  long frames = 0;
  for (auto _ : state) {
    // Opens and closes its parser inside the timed pass, just as the assembler side constructs its
    // own.
    frames = harlow::bench::libav_parse_pass(s.av_codec, data, kChunk, memory);
    if (frames < 0) {
      state.SkipWithError("no libavcodec parser");
      return;
    }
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
    // Each chunk lands at the start of the destination, so only its first 65536 bytes are written.
    harlow::bench::copy_pass(data, kChunk, memory);
    benchmark::DoNotOptimize(memory.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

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
  // Has to outlive the run, because the table below reads its ratios from it.
  harlow::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  harlow::bench::print_yardsticks(
      {{"assembler/libav", "libavcodec's parser for the codec, with a copy of every frame it "
                           "returns, fed the same 65536-byte chunks"},
       {"assembler/memcpy", "a plain memcpy of the stream in the same chunks"}});
  std::printf("\ncodec   size      assembler/libav (goal <= 1.0)   assembler/memcpy (goal <= 2.5)\n");
  for (const codec_stream& s : kStreams) {
    // Must build the same names as the registration above, for example frame_parse/h264 against
    // memcpy/h264, or the ratio finds no matching run.
    const auto name = [&](const char* kind) { return std::string(kind) + "/" + s.name; };
    std::printf("%-7s %-9s %-31s %s\n", s.name, s.size,
                reporter.ratio(name("frame_parse"), name("libav_parser")).c_str(),
                reporter.ratio(name("frame_parse"), name("memcpy")).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
