// Per-frame cost of the component: ETB to EmptyBufferDone and FTB to FillBufferDone round
// trips through the IL core in frame mode, with the emulator's synthetic backend (which decodes
// at once), against a bare two-thread pipe ping-pong, the same wake-up the component uses.
// Reports frames per second for one buffer in flight and for every buffer in flight, the ratio
// to the ping-pong, and heap allocations per frame: those of the whole process, and those the
// component's own threads make outside driver requests (the emulator standing in for the driver
// allocates on its side; the hardware would not).
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/syscalls.h"
#include "vexa_extensions.h"

// ---------------------------------------------------------------- allocation counting

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<uint64_t> g_allocations{0};  // every allocation in the process
std::atomic<uint64_t> g_component{0};    // those of component threads outside driver requests
thread_local uint64_t t_allocations = 0;  // this thread's own
// Set on a thread once it issues a decoder request: the component's message and driver-event
// threads (the benchmark's own thread is excluded where it is marked).
thread_local bool t_component_thread = false;
thread_local bool t_benchmark_thread = false;
thread_local int t_in_driver = 0;  // depth of driver requests under way on this thread
void count() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
  if (t_component_thread && t_in_driver == 0) g_component.fetch_add(1, std::memory_order_relaxed);
}

// Wraps the installed system-call table so driver requests mark their thread and their extent.
const harlow::sys::ops* g_inner = nullptr;
harlow::sys::ops g_counting;
int counting_ioctl(int fd, unsigned long request, void* arg) {
  if (!t_benchmark_thread) t_component_thread = true;
  ++t_in_driver;
  auto inner = g_inner->ioctl != nullptr ? g_inner->ioctl : harlow::sys::libc().ioctl;
  const int r = inner(fd, request, arg);
  --t_in_driver;
  return r;
}
void wrap_driver_requests() {
  const harlow::sys::ops* now = &harlow::sys::current();
  if (now == &g_counting) return;
  g_inner = now;
  g_counting = *now;
  g_counting.ioctl = counting_ioctl;
  harlow::sys::install(&g_counting);
}
}  // namespace

extern "C" void* malloc(size_t n) {
  count();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  count();
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  count();
  return __libc_realloc(p, n);
}
void* operator new(size_t n) {
  count();
  void* p = __libc_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

// Chosen before the emulator makes its first instance.
const bool g_synthetic = ::setenv("HARLOW_EMULATOR_BACKEND", "synthetic", 1) == 0;

// ---------------------------------------------------------------- bare ping-pong

void BM_PipePingPong(benchmark::State& state) {
  int there[2], back[2];
  if (::pipe(there) != 0 || ::pipe(back) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  std::thread echo([&] {
    char b;
    while (::read(there[0], &b, 1) == 1 && b != 'q')
      if (::write(back[1], &b, 1) != 1) break;
  });
  char b = 'x';
  for (auto _ : state) {
    if (::write(there[1], &b, 1) != 1 || ::read(back[0], &b, 1) != 1) break;
  }
  b = 'q';
  (void)!::write(there[1], &b, 1);
  echo.join();
  for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipePingPong)->UseRealTime();

// ---------------------------------------------------------------- the component

// A client whose callbacks only record, into fixed arrays, so that it allocates nothing.
struct client {
  std::mutex lock;
  std::condition_variable wake;
  OMX_BUFFERHEADERTYPE* emptied[32];
  size_t emptied_n = 0;
  OMX_BUFFERHEADERTYPE* filled[32];
  size_t filled_n = 0;
  uint32_t completes = 0;  // OMX_EventCmdComplete count
  uint32_t errors = 0;     // OMX_EventError count

  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32, OMX_U32,
                                OMX_PTR) {
    auto* c = static_cast<client*>(app);
    std::lock_guard<std::mutex> g(c->lock);
    if (e == OMX_EventCmdComplete) ++c->completes;
    if (e == OMX_EventError) ++c->errors;
    c->wake.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* c = static_cast<client*>(app);
    std::lock_guard<std::mutex> g(c->lock);
    if (c->emptied_n < 32) c->emptied[c->emptied_n++] = h;
    if (c->filled_n > 0) c->wake.notify_all();  // the waiter needs both halves of a frame
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* c = static_cast<client*>(app);
    std::lock_guard<std::mutex> g(c->lock);
    if (c->filled_n < 32) c->filled[c->filled_n++] = h;
    if (c->emptied_n > 0) c->wake.notify_all();
    return OMX_ErrorNone;
  }
  // Waits until pred holds or 10 s pass; false on timeout or an error event.
  template <typename P>
  bool wait(std::unique_lock<std::mutex>& l, P pred) {
    return wake.wait_for(l, std::chrono::seconds(10), [&] { return pred() || errors > 0; }) &&
           errors == 0;
  }
};

template <typename T>
void init_record(T* r) {
  std::memset(r, 0, sizeof(*r));
  r->nSize = sizeof(*r);
  r->nVersion.s.nVersionMajor = 1;
  r->nVersion.s.nVersionMinor = 1;
}

// Frames through the component with `in_flight` frames (and as many output buffers) in flight.
void round_trips(benchmark::State& state, size_t in_flight_wanted) {
  if (!g_synthetic || OMX_Init() != OMX_ErrorNone) {
    state.SkipWithError("core");
    return;
  }
  client c;
  OMX_CALLBACKTYPE cb = {client::on_event, client::on_empty, client::on_fill};
  OMX_HANDLETYPE h = nullptr;
  if (OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.vexa.video.decoder.avc"), &c, &cb) !=
      OMX_ErrorNone) {
    state.SkipWithError("GetHandle");
    OMX_Deinit();
    return;
  }
  auto* comp = static_cast<OMX_COMPONENTTYPE*>(h);
  t_benchmark_thread = true;
  wrap_driver_requests();
  OMX_VEXA_PARAM_FRAMEPACKINGTYPE packing;
  init_record(&packing);
  packing.nFramePackingFormat = OMX_VEXA_FramePacking_OnlyOneCompleteFrame;
  comp->SetParameter(h, OMX_VexaIndexParamFramePackingFormat, &packing);
  // A small picture keeps the synthetic backend's own work out of the figure.
  OMX_PARAM_PORTDEFINITIONTYPE in, out;
  init_record(&in);
  in.nPortIndex = 0;
  comp->GetParameter(h, OMX_IndexParamPortDefinition, &in);
  in.format.video.nFrameWidth = 176;
  in.format.video.nFrameHeight = 144;
  comp->SetParameter(h, OMX_IndexParamPortDefinition, &in);
  comp->GetParameter(h, OMX_IndexParamPortDefinition, &in);
  init_record(&out);
  out.nPortIndex = 1;
  comp->GetParameter(h, OMX_IndexParamPortDefinition, &out);

  std::vector<OMX_BUFFERHEADERTYPE*> ins, outs;
  bool ok = comp->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr) == OMX_ErrorNone;
  for (OMX_U32 i = 0; ok && i < in.nBufferCountActual; ++i) {
    OMX_BUFFERHEADERTYPE* b = nullptr;
    ok = comp->AllocateBuffer(h, &b, 0, nullptr, in.nBufferSize) == OMX_ErrorNone;
    ins.push_back(b);
  }
  for (OMX_U32 i = 0; ok && i < out.nBufferCountActual; ++i) {
    OMX_BUFFERHEADERTYPE* b = nullptr;
    ok = comp->AllocateBuffer(h, &b, 1, nullptr, out.nBufferSize) == OMX_ErrorNone;
    outs.push_back(b);
  }
  {
    std::unique_lock<std::mutex> l(c.lock);
    ok = ok && c.wait(l, [&] { return c.completes >= 1; });
  }
  ok = ok && comp->SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr) == OMX_ErrorNone;
  {
    std::unique_lock<std::mutex> l(c.lock);
    ok = ok && c.wait(l, [&] { return c.completes >= 2; });
  }
  size_t in_flight = std::min({in_flight_wanted, ins.size(), outs.size()});
  if (!ok || in_flight == 0) {
    state.SkipWithError("setup");
  } else {
    // One small frame, the same every time: the synthetic backend decodes any bytes.
    static const uint8_t kFrame[64] = {0, 0, 0, 1, 0x65};
    auto send = [&](OMX_BUFFERHEADERTYPE* b) {
      std::memcpy(b->pBuffer, kFrame, sizeof kFrame);
      b->nFilledLen = sizeof kFrame;
      b->nOffset = 0;
      b->nFlags = OMX_BUFFERFLAG_ENDOFFRAME;
      b->nTimeStamp += 40000;
      return comp->EmptyThisBuffer(h, b) == OMX_ErrorNone;
    };
    auto fill = [&](OMX_BUFFERHEADERTYPE* b) {
      b->nFilledLen = 0;
      b->nFlags = 0;
      return comp->FillThisBuffer(h, b) == OMX_ErrorNone;
    };
    OMX_BUFFERHEADERTYPE* free_in[32];
    OMX_BUFFERHEADERTYPE* free_out[32];
    size_t free_in_n = 0, free_out_n = 0;
    for (size_t i = 0; i < in_flight; ++i) {
      free_in[free_in_n++] = ins[i];
      free_out[free_out_n++] = outs[i];
    }
    uint64_t frames = 0;
    uint64_t before_all = 0, before_mine = 0, before_component = 0;
    bool measuring = false;
    for (auto _ : state) {
      if (!measuring) {
        measuring = true;
        before_all = g_allocations.load();
        before_mine = t_allocations;
        before_component = g_component.load();
      }
      while (free_out_n > 0) ok = fill(free_out[--free_out_n]) && ok;
      while (free_in_n > 0) ok = send(free_in[--free_in_n]) && ok;
      std::unique_lock<std::mutex> l(c.lock);
      // One frame's round trip: its input buffer back and a picture back.
      if (!c.wait(l, [&] { return c.emptied_n > 0 && c.filled_n > 0; })) {
        ok = false;
        break;
      }
      for (size_t i = 0; i < c.emptied_n; ++i) free_in[free_in_n++] = c.emptied[i];
      for (size_t i = 0; i < c.filled_n; ++i) free_out[free_out_n++] = c.filled[i];
      frames += c.filled_n;
      c.emptied_n = c.filled_n = 0;
    }
    const uint64_t others = (g_allocations.load() - before_all) - (t_allocations - before_mine);
    const uint64_t component = g_component.load() - before_component;
    if (!ok) state.SkipWithError("a round trip failed");
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    const double n = frames ? static_cast<double>(frames) : 1.0;
    state.counters["allocs_per_frame"] = static_cast<double>(others) / n;
    state.counters["component_allocs_per_frame"] = static_cast<double>(component) / n;
    state.counters["in_flight"] = static_cast<double>(in_flight);
    // Back to Idle with every buffer returned, then Loaded.
    comp->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    {
      std::unique_lock<std::mutex> l(c.lock);
      c.wait(l, [&] { return c.completes >= 3; });
    }
  }
  comp->SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (auto* b : ins) if (b) comp->FreeBuffer(h, 0, b);
  for (auto* b : outs) if (b) comp->FreeBuffer(h, 1, b);
  {
    std::unique_lock<std::mutex> l(c.lock);
    c.wait(l, [&] { return c.completes >= 4; });
  }
  OMX_FreeHandle(h);
  OMX_Deinit();
}

void BM_ComponentRoundTrip_OneInFlight(benchmark::State& state) { round_trips(state, 1); }
void BM_ComponentRoundTrip_AllInFlight(benchmark::State& state) { round_trips(state, 32); }
BENCHMARK(BM_ComponentRoundTrip_OneInFlight)->UseRealTime()->Iterations(3000);
BENCHMARK(BM_ComponentRoundTrip_AllInFlight)->UseRealTime()->Iterations(3000);

}  // namespace

// Prints both figures and the ratio of one buffer's round trip to the bare ping-pong.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct collector : benchmark::ConsoleReporter {
    double ping = 0, one = 0, all = 0;  // items per second
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const auto& r : runs) {
        auto it = r.counters.find("items_per_second");
        if (it == r.counters.end()) continue;
        std::string n = r.benchmark_name();
        if (n.find("PipePingPong") != std::string::npos) ping = it->second;
        if (n.find("OneInFlight") != std::string::npos) one = it->second;
        if (n.find("AllInFlight") != std::string::npos) all = it->second;
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.ping > 0 && reporter.one > 0) {
    std::printf("\nyardstick: a bare pipe ping-pong between two threads, the wake-up the "
                "component uses: %.0f round trips/s\n",
                reporter.ping);
    std::printf("component, one buffer in flight: %.0f frames/s (one round trip takes %.2f x the "
                "ping-pong's round trip; goal <= 4)\n",
                reporter.one, reporter.ping / reporter.one);
    if (reporter.all > 0)
      std::printf("component, every buffer in flight: %.0f frames/s (%.2f x the ping-pong's round "
                  "trips/s)\n",
                  reporter.all, reporter.all / reporter.ping);
  }
  benchmark::Shutdown();
  return 0;
}
