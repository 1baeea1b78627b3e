// The default input mode of the whole component on the emulator, fuzzed: the codec, the input
// buffer size and count, the stream bytes, how they are sliced into client buffers (empty ones
// included), where streams end, where the client flushes, and in which order the driver hands
// its buffers back. The oracle is the buffer accounting: with no hardware error reported the
// client always gets its buffers back (no stall); after a flush every client buffer has come back
// exactly once, in the order it was given, and every internal input buffer is free again.
//
// Input: byte 0 codec, byte 1 input buffer count and size, bytes 2..5 the seed of the actions,
// the rest the stream.
#include <OMX_Component.h>
#include <OMX_Core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "component/omx_vdec.h"
#include "emulator/emulator.h"
#include "harlow_factory.h"
#include "platform/settings.h"

// The component's input internals the oracle reads once the message thread is idle.
struct omx_vdec_input_peer {
  static std::vector<uintptr_t> free_headers(omx_vdec& c) {
    std::vector<uintptr_t> out;
    const uint32_t n = c.m_input_free_q.size();
    uintptr_t p1 = 0, p2 = 0, id = 0;
    for (uint32_t i = 0; i < n && c.m_input_free_q.pop_entry(&p1, &p2, &id); ++i) {
      out.push_back(p1);
      (void)c.m_input_free_q.insert_entry(p1, p2, id);
    }
    return out;
  }
  static bool framer_pair_empty(omx_vdec& c) {
    return c.m_arb_src_buffer == nullptr && c.m_arb_dst_buffer == nullptr;
  }
};

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const char* const kNames[] = {
    "OMX.vexa.video.decoder.mpeg4", "OMX.vexa.video.decoder.h263", "OMX.vexa.video.decoder.avc",
    "OMX.vexa.video.decoder.avc", "OMX.vexa.video.decoder.vc1",
};

struct rng {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
};

class client {
 public:
  client() {
    static bool installed = false;
    if (!installed) {
      harlow::emu::install();
      harlow::settings::set_hw_platform_path("/nonexistent/hw_platform");
      installed = true;
    }
  }

  // Executing with every buffer; false (after teardown) when the component refuses set-up.
  bool start(const char* name, uint32_t inputs, uint32_t input_size, uint32_t nal_length) {
    harlow::emu::reset();
    harlow::emu::config cfg = harlow::emu::defaults();
    // Decodes nothing: the accounting is what is under test.
    cfg.backend = harlow::emu::instant_backend_factory();
    cfg.input.actual_count = inputs;
    cfg.input.size = input_size;
    cfg.output.actual_count = 4;
    harlow::emu::set_defaults(cfg);
    comp_.reset(dynamic_cast<omx_vdec*>(get_omx_component_factory_fn()));
    check(comp_ != nullptr);
    check(comp_->component_init(const_cast<OMX_STRING>(name)) == OMX_ErrorNone);
    OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill_done};
    check(comp_->set_callbacks(nullptr, &cb, this) == OMX_ErrorNone);
    decoder_ = harlow::emu::latest_decoder();
    check(decoder_ != nullptr);
    if (nal_length != 0) {
      OMX_VIDEO_CONFIG_NALSIZE size{};
      size.nSize = sizeof(size);
      size.nVersion.nVersion = 0x101;
      size.nNaluBytes = nal_length;
      check(comp_->set_config(nullptr, OMX_IndexConfigVideoNalSize, &size) == OMX_ErrorNone);
    }
    check(comp_->send_command(nullptr, OMX_CommandStateSet, OMX_StateIdle, nullptr) ==
          OMX_ErrorNone);
    inputs_.assign(inputs, nullptr);
    for (auto& h : inputs_) check(comp_->allocate_buffer(nullptr, &h, 0, this, 0) == OMX_ErrorNone);
    OMX_PARAM_PORTDEFINITIONTYPE out{};
    out.nSize = sizeof(out);
    out.nVersion.nVersion = 0x101;
    out.nPortIndex = 1;
    check(comp_->get_parameter(nullptr, OMX_IndexParamPortDefinition, &out) == OMX_ErrorNone);
    outputs_.assign(out.nBufferCountActual, nullptr);
    for (auto& h : outputs_) {
      check(comp_->allocate_buffer(nullptr, &h, 1, this, out.nBufferSize) == OMX_ErrorNone);
    }
    check(wait_state(OMX_StateIdle));
    check(comp_->send_command(nullptr, OMX_CommandStateSet, OMX_StateExecuting, nullptr) ==
          OMX_ErrorNone);
    check(wait_state(OMX_StateExecuting));
    for (auto* h : outputs_) check(comp_->fill_this_buffer(nullptr, h) == OMX_ErrorNone);
    free_.assign(inputs_.begin(), inputs_.end());
    return true;
  }

  void hold_driver(bool on) {
    holding_ = on;
    decoder_->set_gate(on);
  }

  // One client buffer; waits for a free one. After a hardware error the framing may be
  // frozen: false tells the caller to flush.
  bool send(const uint8_t* data, size_t n, uint32_t offset, uint32_t flags, rng& r) {
    while (true) {
      collect();
      if (!free_.empty()) break;
      if (hardware_error()) return false;
      // No error: a buffer must come back once the driver lets go of its buffers. An error
      // reported meanwhile (a framing step that failed) ends the wait as well.
      check(wait([&] { return back_count() > taken_ || hardware_error(); }, r));
    }
    OMX_BUFFERHEADERTYPE* h = free_.front();
    free_.pop_front();
    if (offset + n > h->nAllocLen) n = h->nAllocLen - offset;
    std::memset(h->pBuffer, 0xA5, offset);
    if (n != 0) std::memcpy(h->pBuffer + offset, data, n);
    h->nOffset = offset;
    h->nFilledLen = static_cast<OMX_U32>(n);
    h->nTimeStamp = static_cast<OMX_TICKS>(sent_.size());
    h->nFlags = flags;
    sent_.push_back(h);
    check(comp_->empty_this_buffer(nullptr, h) == OMX_ErrorNone);
    return true;
  }

  // With no error reported, every buffer sent comes back.
  void wait_all_back(rng& r) {
    if (hardware_error()) return;
    check(wait([&] { return back_count() >= sent_.size() || hardware_error(); }, r));
  }

  void flush(rng& r) {
    const size_t before = flushes_done();
    check(comp_->send_command(nullptr, OMX_CommandFlush, 0, nullptr) == OMX_ErrorNone);
    check(wait([&] { return flushes_done() > before; }, r, true));
  }

  // The oracle, then back to Loaded and gone.
  void finish(rng& r) {
    hold_driver(false);
    flush(r);
    std::vector<OMX_BUFFERHEADERTYPE*> back;
    {
      std::lock_guard<std::mutex> g(lock_);
      back = back_;
    }
    check(back == sent_);
    // The flush's completion came after the component had every internal buffer back.
    const auto free_now = omx_vdec_input_peer::free_headers(*comp_);
    check(free_now.size() == inputs_.size());
    check(std::set<uintptr_t>(free_now.begin(), free_now.end()).size() == free_now.size());
    check(omx_vdec_input_peer::framer_pair_empty(*comp_));

    recycle_outputs_.store(false);
    check(comp_->send_command(nullptr, OMX_CommandStateSet, OMX_StateIdle, nullptr) ==
          OMX_ErrorNone);
    check(wait_state(OMX_StateIdle));
    check(comp_->send_command(nullptr, OMX_CommandStateSet, OMX_StateLoaded, nullptr) ==
          OMX_ErrorNone);
    for (auto* h : inputs_) check(comp_->free_buffer(nullptr, 0, h) == OMX_ErrorNone);
    for (auto* h : outputs_) check(comp_->free_buffer(nullptr, 1, h) == OMX_ErrorNone);
    check(wait_state(OMX_StateLoaded));
    check(comp_->component_deinit(nullptr) == OMX_ErrorNone);
    comp_.reset();
    decoder_.reset();
    check(harlow::emu::violations().empty());
  }

  bool hardware_error() {
    std::lock_guard<std::mutex> g(lock_);
    return hardware_errors_ != 0;
  }

 private:
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR) {
    auto* self = static_cast<client*>(app);
    std::lock_guard<std::mutex> g(self->lock_);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) self->state_ = d2;
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandFlush && d2 == 0) ++self->flushes_;
    if (e == OMX_EventError && d1 == static_cast<OMX_U32>(OMX_ErrorHardware)) {
      ++self->hardware_errors_;
    }
    self->changed_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* self = static_cast<client*>(app);
    std::lock_guard<std::mutex> g(self->lock_);
    self->back_.push_back(h);
    self->changed_.notify_all();
    return OMX_ErrorNone;
  }
  // Pictures (end-of-stream ones only here) go straight back to the component.
  static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* self = static_cast<client*>(app);
    if (self->recycle_outputs_.load()) (void)self->comp_->fill_this_buffer(nullptr, h);
    return OMX_ErrorNone;
  }

  size_t back_count() {
    std::lock_guard<std::mutex> g(lock_);
    return back_.size();
  }
  size_t flushes_done() {
    std::lock_guard<std::mutex> g(lock_);
    return flushes_;
  }
  void collect() {
    std::lock_guard<std::mutex> g(lock_);
    for (; taken_ < back_.size(); ++taken_) free_.push_back(back_[taken_]);
  }
  bool wait_state(OMX_U32 s) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(20), [&] { return state_ == s; });
  }
  // Waits until `done` holds; meanwhile the driver lets one held message go (one chosen by the
  // actions, so buffers come back in any order), or all of them for a flush.
  template <typename Done>
  bool wait(Done done, rng& r, bool release_all = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (holding_) {
        const size_t held = decoder_->held_messages().size();
        if (release_all) {
          decoder_->release_all();
        } else if (held != 0) {
          decoder_->release_nth(r.below(static_cast<uint32_t>(held)));
        }
      }
      std::unique_lock<std::mutex> g(lock_);
      changed_.wait_for(g, std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<omx_vdec> comp_;
  std::shared_ptr<harlow::emu::decoder> decoder_;
  std::vector<OMX_BUFFERHEADERTYPE*> inputs_, outputs_;
  std::deque<OMX_BUFFERHEADERTYPE*> free_;
  std::vector<OMX_BUFFERHEADERTYPE*> sent_;
  size_t taken_ = 0;
  bool holding_ = false;
  std::atomic<bool> recycle_outputs_{true};  // pictures go back to the component
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<OMX_BUFFERHEADERTYPE*> back_;  // lock_
  OMX_U32 state_ = OMX_StateLoaded;          // lock_
  size_t flushes_ = 0;                        // lock_
  size_t hardware_errors_ = 0;                // lock_
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t kind = data[0] % 5;
  const uint32_t inputs = 2 + (data[1] & 7) % 7;             // 2..8 internal buffers
  const uint32_t input_size = (data[1] & 0x80) ? 4096 : 65536;  // small ones overflow
  rng r{static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8 |
        static_cast<uint32_t>(data[4]) << 16 | static_cast<uint32_t>(data[5]) << 24};
  const uint8_t* stream = data + 6;
  const size_t length = size - 6;

  client c;
  c.start(kNames[kind], inputs, input_size, kind == 3 ? 4 : 0);
  c.hold_driver(r.below(2) != 0);
  size_t at = 0;
  size_t streams_ended = 0;
  for (int step = 0; step < 200 && at <= length; ++step) {
    const uint32_t action = r.below(100);
    if (action < 5) {
      c.flush(r);
      continue;
    }
    if (action < 10) {
      c.wait_all_back(r);
      continue;
    }
    const uint32_t pick = r.below(8);
    size_t n = pick == 0 ? 0 : pick < 4 ? 1 + r.below(5) : 1 + r.below(1000);
    n = std::min(n, length - at);
    uint32_t flags = 0;
    // At most three ends of stream: each takes an output buffer for its end-of-stream picture.
    if ((at + n == length || r.below(20) == 0) && streams_ended < 3) {
      flags = OMX_BUFFERFLAG_EOS;
      ++streams_ended;
    }
    if (!c.send(stream + at, n, r.below(4), flags, r)) {
      // A failed framing step stops input until a flush.
      c.flush(r);
      continue;
    }
    at += n;
    if (at == length) break;
  }
  c.wait_all_back(r);
  c.finish(r);
  return 0;
}
