// Default-input throughput through the component: a stream per codec the 720p core decodes
// (1280x720; H.263 at 704x576) handed to the component in client buffers of 188, 4096 and 65536
// bytes, framed by the component into its internal input buffers and sent to the emulated
// driver, whose backend returns every buffer at once without decoding. Against the same bytes in
// the same chunks through libavcodec's parser for the codec with a copy of every frame it
// returns, and against a plain memcpy of them. Prints, per codec and chunk size, the time ratios
// component/parser and component/memcpy.
//
// The component's time is this program's client and the component together: when every client
// buffer is with the component the client sleeps until an EmptyBufferDone wakes it, and that
// wake-up is counted in. The count of such waits per pass is printed beside the ratios.
#include <benchmark/benchmark.h>

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "bench/ratio_reporter.h"
#include "component/omx_vdec.h"
#include "emulator/emulator.h"
#include "harlow_factory.h"
#include "platform/settings.h"

#ifdef HARLOW_BENCH_LIBAV
extern "C" {
#include <libavutil/log.h>
}
#endif

namespace {

using bytes = harlow::bench::bytes;
const size_t kChunks[] = {188, 4096, 65536};
constexpr size_t kFrameCopy = 4 << 20;  // room for the parser side's frame copies

struct codec_stream {
  const char* name;
  const char* size;  // picture size of the stream
  const char* component;
  const char* file;  // in HARLOW_BENCH_STREAM_DIR; null for the synthetic VC-1 stream
  int av_codec;      // AVCodecID (0 without libavcodec)
};

#ifdef HARLOW_BENCH_LIBAV
#define AV_ID(x) x
#else
#define AV_ID(x) 0
#endif

const codec_stream kStreams[] = {
    {"mpeg4", "1280x720", "OMX.vexa.video.decoder.mpeg4", "bench_720p.m4v",
     AV_ID(AV_CODEC_ID_MPEG4)},
    {"h263", "704x576", "OMX.vexa.video.decoder.h263", "bench_704x576.263",
     AV_ID(AV_CODEC_ID_H263)},
    {"h264", "1280x720", "OMX.vexa.video.decoder.avc", "bench_720p.264", AV_ID(AV_CODEC_ID_H264)},
    {"vc1", "1280x720", "OMX.vexa.video.decoder.vc1", nullptr, AV_ID(AV_CODEC_ID_VC1)},
};

const bytes& stream_of(const codec_stream& s) { return harlow::bench::bench_stream(s.name, s.file); }

std::string name_of(const char* kind, const codec_stream& s, size_t chunk) {
  return std::string(kind) + "/" + s.name + "/" + std::to_string(chunk);
}

// The client's waits per pass of each component run, by run name.
std::map<std::string, double>& waits_per_pass() {
  static std::map<std::string, double> waits;
  return waits;
}

// A component in Executing in its default input mode, output port disabled.
class pump_client {
 public:
  bool open(const char* name) {
    harlow::emu::install();
    harlow::settings::set_hw_platform_path("/nonexistent/hw_platform");
    harlow::emu::reset();
    harlow::emu::config cfg = harlow::emu::defaults();
    cfg.backend = harlow::emu::instant_backend_factory();
    harlow::emu::set_defaults(cfg);
    comp_.reset(dynamic_cast<omx_vdec*>(get_omx_component_factory_fn()));
    if (!comp_ || comp_->component_init(const_cast<OMX_STRING>(name)) != OMX_ErrorNone) {
      return false;
    }
    OMX_CALLBACKTYPE cb = {on_event, on_empty_done, nullptr};
    comp_->set_callbacks(nullptr, &cb, this);
    if (!command(OMX_CommandPortDisable, 1, [&] { return disabled_; })) return false;
    OMX_PARAM_PORTDEFINITIONTYPE def{};
    def.nSize = sizeof(def);
    def.nVersion.nVersion = 0x101;
    def.nPortIndex = 0;
    comp_->get_parameter(nullptr, OMX_IndexParamPortDefinition, &def);
    comp_->send_command(nullptr, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    inputs_.assign(def.nBufferCountActual, nullptr);
    for (auto& h : inputs_) {
      if (comp_->allocate_buffer(nullptr, &h, 0, this, def.nBufferSize) != OMX_ErrorNone) {
        return false;
      }
    }
    if (!wait([&] { return state_ == OMX_StateIdle; })) return false;
    if (!command(OMX_CommandStateSet, OMX_StateExecuting,
                 [&] { return state_ == OMX_StateExecuting; })) {
      return false;
    }
    free_.assign(inputs_.begin(), inputs_.end());
    return true;
  }

  // The stream in `chunk`-byte buffers; returns once every buffer is back.
  bool feed(const bytes& data, size_t chunk) {
    for (size_t at = 0; at < data.size(); at += chunk) {
      const size_t n = std::min(chunk, data.size() - at);
      OMX_BUFFERHEADERTYPE* h = nullptr;
      {
        std::unique_lock<std::mutex> g(lock_);
        if (free_.empty()) ++waits_;
        if (!changed_.wait_for(g, std::chrono::seconds(20), [&] { return !free_.empty(); })) {
          return false;
        }
        h = free_.front();
        free_.pop_front();
      }
      std::memcpy(h->pBuffer, data.data() + at, n);
      h->nOffset = 0;
      h->nFilledLen = static_cast<OMX_U32>(n);
      h->nTimeStamp = 0;
      h->nFlags = 0;
      if (comp_->empty_this_buffer(nullptr, h) != OMX_ErrorNone) return false;
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      if (free_.size() != inputs_.size()) ++waits_;
    }
    return wait([&] { return free_.size() == inputs_.size(); });
  }

  // Times feed found no buffer free (or not all back at the end) and slept until one came.
  uint64_t waits() {
    std::lock_guard<std::mutex> g(lock_);
    return waits_;
  }

  void close() {
    command(OMX_CommandStateSet, OMX_StateIdle, [&] { return state_ == OMX_StateIdle; });
    comp_->send_command(nullptr, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    for (auto* h : inputs_) comp_->free_buffer(nullptr, 0, h);
    wait([&] { return state_ == OMX_StateLoaded; });
    comp_->component_deinit(nullptr);
    comp_.reset();
  }

  bool hardware_error() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_ != 0;
  }

 private:
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR) {
    auto* self = static_cast<pump_client*>(app);
    std::lock_guard<std::mutex> g(self->lock_);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) self->state_ = d2;
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandPortDisable) self->disabled_ = true;
    if (e == OMX_EventError) ++self->errors_;
    self->changed_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* self = static_cast<pump_client*>(app);
    std::lock_guard<std::mutex> g(self->lock_);
    self->free_.push_back(h);
    self->changed_.notify_all();
    return OMX_ErrorNone;
  }
  template <typename Done>
  bool wait(Done done) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(20), done);
  }
  template <typename Done>
  bool command(OMX_COMMANDTYPE cmd, OMX_U32 param, Done done) {
    if (comp_->send_command(nullptr, cmd, param, nullptr) != OMX_ErrorNone) return false;
    return wait(done);
  }

  std::unique_ptr<omx_vdec> comp_;
  std::vector<OMX_BUFFERHEADERTYPE*> inputs_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<OMX_BUFFERHEADERTYPE*> free_;  // lock_
  OMX_U32 state_ = OMX_StateLoaded;         // lock_
  bool disabled_ = false;                   // lock_
  int errors_ = 0;                          // lock_
  uint64_t waits_ = 0;                      // lock_
};

void component_pump(benchmark::State& state, const codec_stream& s, size_t chunk) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  pump_client client;
  if (!client.open(s.component)) {
    state.SkipWithError("component did not start");
    return;
  }
  for (auto _ : state) {
    if (!client.feed(data, chunk)) {
      state.SkipWithError("buffers did not come back");
      break;
    }
  }
  if (state.iterations() > 0) {
    state.counters["client_waits"] =
        static_cast<double>(client.waits()) / static_cast<double>(state.iterations());
    waits_per_pass()[name_of("component", s, chunk)] = state.counters["client_waits"];
  }
  if (client.hardware_error()) state.SkipWithError("the component reported an error");
  client.close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

#ifdef HARLOW_BENCH_LIBAV
void libav_parser(benchmark::State& state, const codec_stream& s, size_t chunk) {
  const bytes& data = stream_of(s);
  if (data.empty()) {
    state.SkipWithError("stream missing");
    return;
  }
  static bytes frame_copy(kFrameCopy, 0);
  for (auto _ : state) {
    if (harlow::bench::libav_parse_pass(s.av_codec, data, chunk, frame_copy) < 0) {
      state.SkipWithError("no libavcodec parser");
      return;
    }
    benchmark::DoNotOptimize(frame_copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
#endif

void plain_memcpy(benchmark::State& state, const codec_stream& s, size_t chunk) {
  const bytes& data = stream_of(s);
  static bytes target(kFrameCopy, 0);
  for (auto _ : state) harlow::bench::copy_pass(data, chunk, target);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef HARLOW_BENCH_LIBAV
  av_log_set_level(AV_LOG_QUIET);
#endif
  for (const codec_stream& s : kStreams) {
    for (size_t chunk : kChunks) {
      benchmark::RegisterBenchmark(name_of("component", s, chunk).c_str(), component_pump, s,
                                   chunk)
          ->UseRealTime();
#ifdef HARLOW_BENCH_LIBAV
      benchmark::RegisterBenchmark(name_of("libav_parser", s, chunk).c_str(), libav_parser, s,
                                   chunk);
#endif
      benchmark::RegisterBenchmark(name_of("memcpy", s, chunk).c_str(), plain_memcpy, s, chunk);
    }
  }
  benchmark::Initialize(&argc, argv);
  harlow::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  harlow::bench::print_yardsticks(
      {{"component/libav", "libavcodec's parser for the codec, with a copy of every frame it "
                           "returns, fed the same chunks"},
       {"component/memcpy", "a plain memcpy of the stream in the same chunks"}});
  std::printf("The component's time includes this client's own wake-ups (client waits per pass: "
              "how often it slept until a buffer came back).\n");
  std::printf("\ncodec  size      chunk  component/libav (goal <= 1.0)  "
              "component/memcpy (goal <= 3, h264 4)  client waits/pass\n");
  for (const codec_stream& s : kStreams) {
    for (size_t chunk : kChunks) {
      const std::string ours = name_of("component", s, chunk);
      const auto waits = waits_per_pass().find(ours);
      const std::string waits_text =
          waits == waits_per_pass().end() ? "n/a" : std::to_string(waits->second);
      std::printf("%-6s %-9s %-6zu %-30s %-37s %s\n", s.name, s.size, chunk,
                  reporter.ratio(ours, name_of("libav_parser", s, chunk)).c_str(),
                  reporter.ratio(ours, name_of("memcpy", s, chunk)).c_str(), waits_text.c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
