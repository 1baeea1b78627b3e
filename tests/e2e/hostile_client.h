// The hostile IL client of the end-to-end tests: one handle driven through the IL core only,
// with callbacks that record, count and read the whole header (a slow client), hooks a test
// replaces at any time, and the fixtures that check the emulator saw no violation.
#ifndef HARLOW_TESTS_E2E_HOSTILE_CLIENT_H
#define HARLOW_TESTS_E2E_HOSTILE_CLIENT_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "driver/vdec_driver.h"
#include "emulator/emulator.h"
#include "vexa_extensions.h"

namespace hostile {

namespace emu = harlow::emu;

inline constexpr OMX_U32 kIn = 0;
inline constexpr OMX_U32 kOut = 1;
inline constexpr char kAvc[] = "OMX.vexa.video.decoder.avc";
inline constexpr char kMpeg4[] = "OMX.vexa.video.decoder.mpeg4";
inline constexpr auto kTimeout = std::chrono::seconds(30);

template <typename T>
inline void init_record(T* r) {
  std::memset(r, 0, sizeof(*r));
  r->nSize = sizeof(*r);
  r->nVersion.nVersion = 0x00000101;
}

struct client_event {
  OMX_EVENTTYPE event;
  OMX_U32 data1;
  OMX_U32 data2;
  bool operator==(const client_event& o) const {
    return event == o.event && data1 == o.data1 && data2 == o.data2;
  }
};

inline void PrintTo(const client_event& e, std::ostream* os) {
  *os << "{event " << e.event << ", " << std::hex << e.data1 << ", " << e.data2 << std::dec << "}";
}

inline client_event cmd_done(OMX_COMMANDTYPE cmd, OMX_U32 data) {
  return {OMX_EventCmdComplete, static_cast<OMX_U32>(cmd), data};
}

// A client's own step run inside a callback, replaced by the test thread at any time: each call
// runs the step in place when it started.
template <typename Arg>
class hook {
 public:
  template <typename F>
  hook& operator=(F f) {
    std::function<void(Arg)> next(std::move(f));
    std::lock_guard<std::mutex> lock(m_);
    fn_.swap(next);
    return *this;
  }
  void operator()(Arg a) {
    std::function<void(Arg)> f;
    {
      std::lock_guard<std::mutex> lock(m_);
      f = fn_;
    }
    if (f) f(a);
  }

 private:
  std::mutex m_;
  std::function<void(Arg)> fn_;  // m_
};

// One handle and what reached its callbacks. Callbacks read the whole header a number of times
// (a slow client that would trip over a freed header) and count themselves, so a test can tell
// whether one ran during or after FreeHandle.
class client {
 public:
  explicit client(const char* name, bool frame_mode = true)
      : avc_(std::strcmp(name, kAvc) == 0), frame_mode_(frame_mode) {
    OMX_CALLBACKTYPE cb = {on_event, on_empty, on_fill};
    ok_ = OMX_GetHandle(&handle_, const_cast<OMX_STRING>(name), this, &cb) == OMX_ErrorNone;
    if (!ok_) return;
    comp_ = static_cast<OMX_COMPONENTTYPE*>(handle_);
    if (frame_mode) {
      OMX_VEXA_PARAM_FRAMEPACKINGTYPE packing;
      init_record(&packing);
      packing.nPortIndex = kIn;
      packing.nFramePackingFormat = OMX_VEXA_FramePacking_OnlyOneCompleteFrame;
      ok_ = comp_->SetParameter(handle_, OMX_VexaIndexParamFramePackingFormat, &packing) ==
            OMX_ErrorNone;
    }
  }
  ~client() {
    if (handle_ != nullptr) free_handle();
  }
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  bool ok() const { return ok_; }
  OMX_COMPONENTTYPE* comp() { return comp_; }
  OMX_HANDLETYPE handle() { return handle_; }

  // FreeHandle; afterwards every callback that starts is counted as late.
  OMX_ERRORTYPE free_handle() {
    const OMX_ERRORTYPE r = OMX_FreeHandle(handle_);
    running_at_release_ = in_callback_.load();
    released_.store(true);
    handle_ = nullptr;
    comp_ = nullptr;
    return r;
  }
  int running_at_release() const { return running_at_release_; }
  int late_callbacks() const { return late_.load(); }

  OMX_PARAM_PORTDEFINITIONTYPE port(OMX_U32 index) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    init_record(&def);
    def.nPortIndex = index;
    EXPECT_EQ(comp_->GetParameter(handle_, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    return def;
  }

  // Loaded to Idle with every buffer of both ports allocated.
  bool to_idle() {
    if (comp_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr) != OMX_ErrorNone)
      return false;
    for (OMX_U32 p : {kIn, kOut}) {
      const OMX_PARAM_PORTDEFINITIONTYPE def = port(p);
      for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
        OMX_BUFFERHEADERTYPE* h = nullptr;
        if (comp_->AllocateBuffer(handle_, &h, p, this, def.nBufferSize) != OMX_ErrorNone)
          return false;
        (p == kIn ? inputs : outputs).push_back(h);
      }
    }
    return wait_event(cmd_done(OMX_CommandStateSet, OMX_StateIdle));
  }
  bool to_state(OMX_STATETYPE s) {
    const size_t from = events().size();
    if (comp_->SendCommand(handle_, OMX_CommandStateSet, s, nullptr) != OMX_ErrorNone)
      return false;
    return wait_event(cmd_done(OMX_CommandStateSet, s), from);
  }
  bool to_executing() { return to_idle() && to_state(OMX_StateExecuting); }

  // Back to Loaded, every buffer freed once the component gave it back (free_each).
  bool to_loaded() {
    OMX_STATETYPE s = OMX_StateInvalid;
    comp_->GetState(handle_, &s);
    if ((s == OMX_StateExecuting || s == OMX_StatePause) && !to_state(OMX_StateIdle)) return false;
    const size_t from = events().size();
    if (comp_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr) !=
        OMX_ErrorNone)
      return false;
    if (!free_each(kIn, inputs) || !free_each(kOut, outputs)) return false;
    return wait_event(cmd_done(OMX_CommandStateSet, OMX_StateLoaded), from);
  }

  // Input unit i in this client's mode: a frame of its own in frame mode; in the default mode a
  // picture that opens with its start code, so the bytes of the one before it form a frame.
  std::vector<uint8_t> unit(size_t i) const;

  // FreeBuffer of each of `buffers` on `port` until it is accepted: one the component still
  // holds is refused with OMX_ErrorIncorrectStateOperation, and tried again after the next
  // callback. `freed` runs for each one accepted. False on any other answer or a wait that ends.
  bool free_each(OMX_U32 port, std::vector<OMX_BUFFERHEADERTYPE*>& buffers,
                 const std::function<void(OMX_BUFFERHEADERTYPE*)>& freed = nullptr) {
    std::vector<OMX_BUFFERHEADERTYPE*> left = buffers;
    while (!left.empty()) {
      // Counted before the attempts: a callback during them ends the wait below.
      const size_t seen = callbacks();
      std::vector<OMX_BUFFERHEADERTYPE*> still;
      for (auto* h : left) {
        const OMX_ERRORTYPE r = comp_->FreeBuffer(handle_, port, h);
        if (r == OMX_ErrorNone) {
          if (freed) freed(h);
        } else if (r == OMX_ErrorIncorrectStateOperation) {
          still.push_back(h);
        } else {
          ADD_FAILURE() << "FreeBuffer answered " << std::hex << r;
          return false;
        }
      }
      // Nothing went: wait for the next callback (a buffer back, or a flush done).
      if (still.size() == left.size() && !wait([&] { return callbacks() > seen; })) {
        ADD_FAILURE() << still.size() << " buffers never freed";
        return false;
      }
      left = still;
    }
    buffers.clear();
    return true;
  }
  // No error was reported up to now.
  void expect_no_error() {
    fence();
    for (const auto& e : events()) EXPECT_NE(e.event, OMX_EventError) << std::hex << e.data1;
  }

  // A frame of `bytes` in input buffer `h`.
  OMX_ERRORTYPE send(OMX_BUFFERHEADERTYPE* h, const std::vector<uint8_t>& bytes,
                     OMX_U32 flags = OMX_BUFFERFLAG_ENDOFFRAME, OMX_S64 ts = 0) {
    if (!bytes.empty()) std::memcpy(h->pBuffer, bytes.data(), bytes.size());
    h->nOffset = 0;
    h->nFilledLen = static_cast<OMX_U32>(bytes.size());
    h->nFlags = flags;
    h->nTimeStamp = ts;
    return comp_->EmptyThisBuffer(handle_, h);
  }

  std::vector<client_event> events() {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }
  std::vector<OMX_BUFFERHEADERTYPE*> emptied() {
    std::lock_guard<std::mutex> lock(m_);
    return emptied_;
  }
  std::vector<OMX_BUFFERHEADERTYPE*> filled() {
    std::lock_guard<std::mutex> lock(m_);
    return filled_;
  }
  size_t callbacks() { return callbacks_.load(); }
  int pictures() { return pictures_.load(); }
  int eos_buffers() { return eos_buffers_.load(); }

  // Waits until `done` holds, looking again after every callback.
  bool wait(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::unique_lock<std::mutex> lock(wake_m_);
    for (;;) {
      const uint64_t seen = wakes_;
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!wake_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }
  bool wait_event(const client_event& e, size_t from = 0) {
    return wait([&] {
      auto seen = events();
      for (size_t i = from; i < seen.size(); ++i)
        if (seen[i] == e) return true;
      return false;
    });
  }
  size_t count(const client_event& e) {
    size_t n = 0;
    for (const auto& s : events()) n += s == e;
    return n;
  }
  // Every event posted before now has reached the client: a same-state request is answered
  // through the same ring behind them. Its own error is taken out again.
  void fence() {
    OMX_STATETYPE s = OMX_StateInvalid;
    ASSERT_EQ(comp_->GetState(handle_, &s), OMX_ErrorNone);
    const size_t from = events().size();
    ASSERT_EQ(comp_->SendCommand(handle_, OMX_CommandStateSet, s, nullptr), OMX_ErrorNone);
    const client_event same{OMX_EventError, static_cast<OMX_U32>(OMX_ErrorSameState), 0};
    ASSERT_TRUE(wait_event(same, from));
    std::lock_guard<std::mutex> lock(m_);
    for (size_t i = from; i < events_.size(); ++i) {
      if (events_[i] == same) {
        events_.erase(events_.begin() + static_cast<long>(i));
        break;
      }
    }
  }

  std::vector<OMX_BUFFERHEADERTYPE*> inputs;
  std::vector<OMX_BUFFERHEADERTYPE*> outputs;
  // Run inside the buffer callbacks, after recording (a client handing buffers in again).
  hook<OMX_BUFFERHEADERTYPE*> after_empty;
  hook<OMX_BUFFERHEADERTYPE*> after_fill;
  hook<const client_event&> after_event;
  int slow_reads = 0;  // passes over the header per buffer callback

 private:
  // Reads every byte of the header `slow_reads` times.
  unsigned read_header(const OMX_BUFFERHEADERTYPE* h) {
    unsigned sum = 0;
    const volatile uint8_t* bytes = reinterpret_cast<const volatile uint8_t*>(h);
    for (int pass = 0; pass < slow_reads; ++pass)
      for (size_t i = 0; i < sizeof(*h); ++i) sum += bytes[i];
    return sum;
  }
  void enter() {
    in_callback_.fetch_add(1);
    callbacks_.fetch_add(1);
    if (released_.load()) late_.fetch_add(1);
  }
  void leave() {
    in_callback_.fetch_sub(1);
    {
      std::lock_guard<std::mutex> lock(wake_m_);
      ++wakes_;
    }
    wake_.notify_all();
  }

  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR) {
    auto* self = static_cast<client*>(app);
    self->enter();
    const client_event ev{e, d1, d2};
    {
      std::lock_guard<std::mutex> lock(self->m_);
      self->events_.push_back(ev);
    }
    self->after_event(ev);
    self->leave();
    return OMX_ErrorNone;
  }
  // One buffer callback of either port: the header read, `h` recorded, then the test's hook.
  void buffer_done(OMX_BUFFERHEADERTYPE* h, bool output) {
    enter();
    checksum_.fetch_add(read_header(h));
    if (output && h->nFilledLen > 0) pictures_.fetch_add(1);
    if (output && (h->nFlags & OMX_BUFFERFLAG_EOS)) eos_buffers_.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(m_);
      (output ? filled_ : emptied_).push_back(h);
    }
    (output ? after_fill : after_empty)(h);
    leave();
  }
  static OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* self = static_cast<client*>(app);
    self->buffer_done(h, false);
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* self = static_cast<client*>(app);
    self->buffer_done(h, true);
    return OMX_ErrorNone;
  }

  OMX_HANDLETYPE handle_ = nullptr;
  OMX_COMPONENTTYPE* comp_ = nullptr;
  bool avc_ = false;
  bool frame_mode_ = true;
  bool ok_ = false;
  std::mutex m_;
  std::mutex wake_m_;                // guards wakes_
  std::condition_variable wake_;     // wakes_ changed
  uint64_t wakes_ = 0;               // callbacks ended; wake_m_
  std::vector<client_event> events_;            // m_
  std::vector<OMX_BUFFERHEADERTYPE*> emptied_;  // m_
  std::vector<OMX_BUFFERHEADERTYPE*> filled_;   // m_
  std::atomic<int> in_callback_{0};
  std::atomic<size_t> callbacks_{0};
  std::atomic<bool> released_{false};
  std::atomic<int> late_{0};
  std::atomic<unsigned> checksum_{0};
  std::atomic<int> pictures_{0};
  std::atomic<int> eos_buffers_{0};
  int running_at_release_ = 0;
};

// A frame the synthetic backend decodes into one picture.
inline std::vector<uint8_t> frame(size_t i) {
  std::vector<uint8_t> f(64 + i % 32, static_cast<uint8_t>(0x40 + i % 64));
  f[0] = 0;
  f[1] = 0;
  f[2] = 0;
  f[3] = 1;
  return f;
}

// A picture for the default mode: H.264 an IDR slice whose first_mb_in_slice is 0 (ue(v) "1"),
// so each opens an access unit; MPEG-4 a VOP. No start code in the payload.
inline std::vector<uint8_t> picture(bool avc, size_t i) {
  std::vector<uint8_t> p = avc ? std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88}
                               : std::vector<uint8_t>{0, 0, 1, 0xB6, 0x10};
  p.resize(p.size() + 48 + i % 32, static_cast<uint8_t>(0x40 + i % 64));
  return p;
}

inline std::vector<uint8_t> client::unit(size_t i) const {
  return frame_mode_ ? frame(i) : picture(avc_, i);
}

class HostileClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HARLOW_EMULATOR", "1", 1);
    ::unsetenv("HARLOW_COMPONENT_LIB");
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    emu::reset();
  }
  void TearDown() override {
    EXPECT_TRUE(emu::violations().empty()) << first_violation();
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
    emu::reset();
  }
  static std::string first_violation() {
    auto v = emu::violations();
    return v.empty() ? std::string() : std::to_string(v.size()) + " violations, first: " + v[0].what;
  }
};

enum class input_mode { frame, bytes };

// The test name of each input mode.
inline std::string input_mode_name(const ::testing::TestParamInfo<input_mode>& info) {
  return info.param == input_mode::frame ? "FrameMode" : "DefaultMode";
}

// Scenarios that hold in both input modes.
class HostileClientInEachMode : public HostileClient,
                                public ::testing::WithParamInterface<input_mode> {
 protected:
  static bool frame_mode() { return GetParam() == input_mode::frame; }
};

// Keeps buffers going round: every input buffer back is sent again with the next frame, every
// output buffer back is handed in again.
inline void keep_moving(client& c) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  c.after_empty = [&c, next](OMX_BUFFERHEADERTYPE* h) {
    (void)c.send(h, c.unit(next->fetch_add(1)));
  };
  c.after_fill = [&c](OMX_BUFFERHEADERTYPE* h) { (void)c.comp()->FillThisBuffer(c.handle(), h); };
}

inline void start_moving(client& c) {
  for (size_t i = 0; i < c.inputs.size(); ++i) ASSERT_EQ(c.send(c.inputs[i], c.unit(i)), OMX_ErrorNone);
  for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
}

// Idle with every buffer allocated, then every input buffer handed in; returns once the stopped
// driver has every frame that went out (the default mode keeps its last frame open). MPEG-4 in
// the default mode, where each VOP start code ends the frame before it; AVC in frame mode, where
// an MPEG-4 first buffer without a picture would wait for the second.
inline void hand_in_while_idle(client& c, bool frame_mode) {
  ASSERT_TRUE(c.to_idle());
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    ASSERT_EQ(c.send(c.inputs[i], c.unit(i)), OMX_ErrorNone);
  }
  const size_t sent = frame_mode ? c.inputs.size() : c.inputs.size() - 1;
  ASSERT_TRUE(emu::wait_requests(VDEC_IOCTL_DECODE_FRAME, sent));
}

}  // namespace hostile

#endif  // HARLOW_TESTS_E2E_HOSTILE_CLIENT_H
