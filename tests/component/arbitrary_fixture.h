// A component on the emulator in either input mode whose driver records every frame it is given
// (bytes, timestamp, flags) instead of decoding it, and a client that feeds byte slices through
// the component's own input buffers, reusing each buffer once the component gave it back.
#ifndef HARLOW_TESTS_COMPONENT_ARBITRARY_FIXTURE_H
#define HARLOW_TESTS_COMPONENT_ARBITRARY_FIXTURE_H

#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "emulator/emulator.h"
#include "tests/component/config_calls.h"
#include "tests/component/input_fixture.h"

namespace harlow::test {

inline constexpr int64_t k_no_ts = std::numeric_limits<int64_t>::max();

// One decode request as the driver's backend saw it.
struct driver_frame {
  std::vector<uint8_t> data;
  int64_t timestamp = 0;
  uint32_t flags = 0;  // vdec_frameinfo flags: VDEC_FRAME_FLAG_EOS or 0
  bool operator==(const driver_frame& o) const {
    return data == o.data && timestamp == o.timestamp && flags == o.flags;
  }
};

// Frames of every instance opened while it is installed; any thread.
class frame_recorder {
 public:
  void add(const emu::frame_in& f) {
    std::lock_guard<std::mutex> lock(lock_);
    frames_.push_back({std::vector<uint8_t>(f.data, f.data + f.length), f.timestamp, f.flags});
    changed_.notify_all();
  }
  // Waits until `done` holds over the frames recorded so far.
  bool wait(const std::function<bool(const std::vector<driver_frame>&)>& done) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(frames_); });
  }
  std::vector<driver_frame> frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
  }
  size_t eos_count() {
    std::lock_guard<std::mutex> lock(lock_);
    size_t n = 0;
    for (const driver_frame& f : frames_) n += (f.flags & VDEC_FRAME_FLAG_EOS) != 0;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(lock_);
    frames_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<driver_frame> frames_;
};

// A backend that keeps what it is given and decodes nothing.
class recording_backend : public emu::decode_backend {
 public:
  explicit recording_backend(std::shared_ptr<frame_recorder> r) : recorder_(std::move(r)) {}
  void setup(const emu::stream_setup&) override {}
  bool decode(const emu::frame_in& frame, std::vector<emu::picture_out>&) override {
    recorder_->add(frame);
    return true;
  }
  void drain(std::vector<emu::picture_out>&) override {}
  void reset() override {}

 private:
  std::shared_ptr<frame_recorder> recorder_;
};

// `n` bytes of `v` from `at` (copied without std::copy, which GCC 12 at -O3 takes for a null
// destination when `n` is 0).
inline std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
  std::vector<uint8_t> out(n);
  if (n != 0) std::memcpy(out.data(), v.data() + at, n);
  return out;
}

// One client buffer: bytes, timestamp and flags.
struct client_buffer {
  std::vector<uint8_t> data;
  int64_t timestamp = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;  // bytes (0xAB) in front of the data, skipped by nOffset
};

class ArbitraryFixture : public InputFixture {
 protected:
  // Executing with every input buffer allocated (output port disabled), the driver recording.
  // `input_size` 0 keeps the emulator's derived input buffer size.
  void start_component(const char* name, bool arbitrary, uint32_t input_size = 0,
                       uint32_t extradata_index = 0, uint32_t input_count = 0) {
    prepare_component(name, arbitrary, input_size, extradata_index, input_count);
    if (!HasFatalFailure()) run_component();
  }
  // The component of start_component still in Loaded, where the client configures the stream
  // (set_config ignores everything in Executing); run_component then takes it to Executing.
  void prepare_component(const char* name, bool arbitrary, uint32_t input_size = 0,
                         uint32_t extradata_index = 0, uint32_t input_count = 0) {
    {
      std::lock_guard<std::mutex> lock(events_lock_);
      returned_.clear();
      events_.clear();
    }
    emu::config cfg = emu::defaults();
    auto recorder = recorder_;
    cfg.backend = [recorder](uint32_t) {
      return std::unique_ptr<emu::decode_backend>(new recording_backend(recorder));
    };
    if (input_size != 0) cfg.input.size = input_size;
    if (input_count != 0) cfg.input.actual_count = input_count;
    emu::set_defaults(cfg);
    recorder_->clear();
    open(name, arbitrary, true);
    OMX_CALLBACKTYPE cb = {on_event, on_buffer_back, on_fill_done};
    ASSERT_EQ(component_->set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
    if (extradata_index != 0) {
      OMX_U32 on = 1;
      ASSERT_EQ(component_->set_parameter(nullptr, static_cast<OMX_INDEXTYPE>(extradata_index),
                                          &on),
                OMX_ErrorNone);
    }
  }
  void run_component() {
    to_executing(false);
    free_.assign(headers_.begin(), headers_.end());
    taken_ = 0;
    sent_.clear();
  }

  // Sends one buffer, waiting for a free one first. With `driver_holds` the driver's messages
  // stay behind the emulator's gate and one is let through (chosen by `pick`, oldest when null)
  // each time the client has no buffer left.
  bool send(const client_buffer& b) {
    if (!acquire()) return false;
    OMX_BUFFERHEADERTYPE* h = free_.front();
    free_.pop_front();
    if (b.offset + b.data.size() > h->nAllocLen) return false;
    std::memset(h->pBuffer, 0xAB, b.offset);
    if (!b.data.empty()) std::memcpy(h->pBuffer + b.offset, b.data.data(), b.data.size());
    h->nOffset = b.offset;
    h->nFilledLen = static_cast<OMX_U32>(b.data.size());
    h->nTimeStamp = b.timestamp;
    h->nFlags = b.flags;
    sent_.push_back(h);
    return component_->empty_this_buffer(nullptr, h) == OMX_ErrorNone;
  }
  bool send_all(const std::vector<client_buffer>& buffers) {
    for (const client_buffer& b : buffers) {
      if (!send(b)) return false;
    }
    return true;
  }

  static OMX_ERRORTYPE on_buffer_back(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* hdr) {
    auto* self = static_cast<ArbitraryFixture*>(app);
    on_empty_done(h, app, hdr);
    std::lock_guard<std::mutex> lock(self->back_lock_);
    self->back_.notify_all();
    return OMX_ErrorNone;
  }
  // Waits until more than `n` buffers came back, or (while the driver holds its messages) at
  // once. False after the timeout.
  bool wait_back_beyond(size_t n) {
    // Messages the gate catches wake nobody: while it holds them, look now and then.
    if (driver_holds_) {
      return eventually([&] { return back_count() > n || held_messages() > 0; });
    }
    std::unique_lock<std::mutex> lock(back_lock_);
    return back_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return back_count() > n || held_messages() > 0; });
  }

  // Buffers given back so far become free again; waits (letting held driver messages through)
  // until one is free.
  bool acquire() {
    while (true) {
      collect();
      if (!free_.empty()) return true;
      if (!wait_back_beyond(taken_)) return false;
      if (back_count() <= taken_) release_one();
    }
  }
  // Buffers given back so far (no copy of the record: a stream may take many thousand buffers).
  size_t back_count() {
    std::lock_guard<std::mutex> lock(events_lock_);
    return returned_.size();
  }
  void collect() {
    std::lock_guard<std::mutex> lock(events_lock_);
    for (; taken_ < returned_.size(); ++taken_) free_.push_back(returned_[taken_].header);
  }
  size_t held_messages() { return driver_holds_ ? decoder_->held_messages().size() : 0; }
  void release_one() {
    const size_t held = decoder_->held_messages().size();
    if (held == 0) return;
    size_t index = 0;
    if (shuffle_returns_) index = std::uniform_int_distribution<size_t>(0, held - 1)(rng_);
    decoder_->release_nth(index);
  }
  // Holds the driver's messages from now on.
  void hold_driver() {
    driver_holds_ = true;
    decoder_->set_gate(true);
  }
  // Lets every message through from now on.
  void let_driver_go() {
    driver_holds_ = false;
    decoder_->set_gate(false);
  }

  // Waits until every buffer sent so far is back with the client.
  bool wait_all_back() {
    const size_t want = sent_.size();
    while (back_count() < want) {
      if (!wait_back_beyond(want - 1)) return false;
      if (back_count() < want) release_one();
    }
    return true;
  }
  // Every decode request since Executing was reached, in order: length, timestamp and flags
  // from the request, the bytes as the driver's backend read them (an empty frame never
  // reaches the backend).
  std::vector<driver_frame> frames() {
    const auto requests = emu::requests(VDEC_IOCTL_DECODE_FRAME);
    size_t with_data = 0;
    for (const auto& r : requests) with_data += r.frame.data_length != 0 && r.result >= 0;
    (void)recorder_->wait(
        [&](const std::vector<driver_frame>& f) { return f.size() >= with_data; });
    const auto decoded = recorder_->frames();
    std::vector<driver_frame> out;
    size_t next = 0;
    for (const auto& r : requests) {
      if (r.result < 0) continue;
      driver_frame f{{}, r.frame.timestamp, r.frame.flags};
      if (r.frame.data_length != 0 && next < decoded.size()) f.data = decoded[next++].data;
      out.push_back(std::move(f));
    }
    return out;
  }
  size_t decode_requests(bool eos_only) {
    size_t n = 0;
    for (const auto& r : emu::requests(VDEC_IOCTL_DECODE_FRAME)) {
      n += !eos_only || (r.frame.flags & VDEC_FRAME_FLAG_EOS) != 0;
    }
    return n;
  }
  bool wait_frames(size_t n) {
    return eventually([&] { return decode_requests(false) >= n; });
  }
  bool wait_eos_frames(size_t n) {
    return eventually([&] { return decode_requests(true) >= n; });
  }

  // Input flush: returns when the client has the flush's completion.
  void flush_input() {
    const size_t before = events().size();
    ASSERT_EQ(command(OMX_CommandFlush, 0), OMX_ErrorNone);
    if (driver_holds_) {
      ASSERT_TRUE(eventually([&] {
        decoder_->release_all();
        for (size_t i = before; i < events().size(); ++i) {
          if (events()[i] == done(OMX_CommandFlush, 0)) return true;
        }
        return false;
      }));
    } else {
      ASSERT_TRUE(wait_event(done(OMX_CommandFlush, 0), before));
    }
  }

  std::shared_ptr<frame_recorder> recorder_ = std::make_shared<frame_recorder>();
  std::mutex back_lock_;              // with back_: a buffer came back
  std::condition_variable back_;
  std::deque<OMX_BUFFERHEADERTYPE*> free_;   // client buffers the test may fill
  size_t taken_ = 0;                         // returned() entries already made free
  std::vector<OMX_BUFFERHEADERTYPE*> sent_;  // every buffer sent, in order
  bool driver_holds_ = false;
  bool shuffle_returns_ = false;
  std::mt19937 rng_{1};
};

// `data` cut into buffers of `chunk` bytes (0: one buffer), buffer i timed `ts(i, offset)`.
template <typename Timing>
std::vector<client_buffer> chunked(const std::vector<uint8_t>& data, size_t chunk, Timing ts) {
  std::vector<client_buffer> out;
  if (chunk == 0) chunk = data.size();
  for (size_t at = 0; at < data.size(); at += chunk) {
    const size_t n = std::min(chunk, data.size() - at);
    client_buffer b;
    b.data = slice(data, at, n);
    b.timestamp = ts(out.size(), at, n);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_ARBITRARY_FIXTURE_H
