// The output buffer's circuit: fill_this_buffer's refusals, fill requests in every state that
// takes them, fill_buffer_done over flush x end of stream x input mode, clients that call back
// from their callbacks, and the output half of flush, pause and stop with buffers in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "component/event_ids.h"
#include "tests/component/output_buffer_fixture.h"

namespace harlow::test {
namespace {

class OutputFlowTest : public OutputBufferFixture {
 protected:
  // FillBufferDone as the client sees it: the header and what it carried at that moment.
  struct delivery {
    OMX_BUFFERHEADERTYPE* hdr;
    OMX_U32 filled;
    OMX_U32 offset;
    OMX_U32 flags;
    OMX_TICKS timestamp;
    size_t events_before;  // client events already seen when it came
  };

  static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* hdr) {
    auto* self = static_cast<OutputFlowTest*>(app);
    size_t events_before;
    {
      std::lock_guard<std::mutex> lock(self->events_lock_);
      events_before = self->events_.size();
    }
    {
      std::lock_guard<std::mutex> lock(self->deliveries_lock_);
      self->deliveries_.push_back(
          {hdr, hdr->nFilledLen, hdr->nOffset, hdr->nFlags, hdr->nTimeStamp, events_before});
    }
    if (self->refill_left_.load() > 0) {
      --self->refill_left_;
      // Straight back in from the callback, on the message thread.
      self->refill_results_.push_back(self->c().fill_this_buffer(nullptr, hdr));
    }
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* hdr) {
    auto* self = static_cast<OutputFlowTest*>(app);
    std::lock_guard<std::mutex> lock(self->deliveries_lock_);
    self->empties_.push_back(hdr);
    return OMX_ErrorNone;
  }

  void SetUp() override {
    OutputBufferFixture::SetUp();
    OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill_done};
    ASSERT_EQ(c().set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
  }

  std::vector<delivery> deliveries() {
    std::lock_guard<std::mutex> lock(deliveries_lock_);
    return deliveries_;
  }
  bool wait_deliveries(size_t n) {
    return eventually([&] { return deliveries().size() >= n; });
  }

  // Loaded to Executing with the input port disabled and every output buffer allocated through
  // the entry point.
  void executing_with_output() {
    step(OMX_CommandPortDisable, 0, done(OMX_CommandPortDisable, 0));
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    for (uint32_t i = 0; i < n_; ++i) {
      OMX_BUFFERHEADERTYPE* hdr = nullptr;
      ASSERT_EQ(c().allocate_buffer(nullptr, &hdr, 1, this, s_), OMX_ErrorNone);
      hdrs_.push_back(hdr);
    }
    ASSERT_TRUE(wait_event(state_done(OMX_StateIdle)));
    step(OMX_CommandStateSet, OMX_StateExecuting, state_done(OMX_StateExecuting));
    clear_events();
  }

  // Every output buffer handed to the driver, held there.
  void all_in_flight() {
    const size_t before = harlow::emu::request_count(VDEC_IOCTL_FILL_OUTPUT_BUFFER);
    for (auto* hdr : hdrs_) ASSERT_EQ(c().fill_this_buffer(nullptr, hdr), OMX_ErrorNone);
    ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER, before + n_));
    ASSERT_TRUE(eventually([&] { return decoder_->held(1) == n_; }));
  }

  // Every buffer of the population came back exactly once since `from`, empty.
  void expect_all_back_empty(size_t from) {
    auto got = deliveries();
    ASSERT_EQ(got.size(), from + n_);
    std::set<OMX_BUFFERHEADERTYPE*> seen;
    for (size_t i = from; i < got.size(); ++i) {
      EXPECT_EQ(got[i].filled, 0u);
      EXPECT_EQ(got[i].flags & (OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_EXTRADATA), 0u);
      seen.insert(got[i].hdr);
    }
    EXPECT_EQ(seen, std::set<OMX_BUFFERHEADERTYPE*>(hdrs_.begin(), hdrs_.end()));
  }

  std::vector<OMX_BUFFERHEADERTYPE*> hdrs_;
  std::mutex deliveries_lock_;
  std::vector<delivery> deliveries_;         // guarded by deliveries_lock_
  std::vector<OMX_BUFFERHEADERTYPE*> empties_;  // guarded by deliveries_lock_
  std::atomic<int> refill_left_{0};          // callbacks that hand the buffer straight back
  std::vector<OMX_ERRORTYPE> refill_results_;  // message thread only, read after it settled
};

TEST_F(OutputFlowTest, FillThisBufferRefusesInOrder) {
  auto hdrs = allocate(1);
  OMX_BUFFERHEADERTYPE foreign = *hdrs[0];
  OMX_BUFFERHEADERTYPE* wrong_port = hdrs[0];
  struct refusal {
    const char* name;
    OMX_STATETYPE state;
    bool output_enabled;
    OMX_BUFFERHEADERTYPE* hdr;
    OMX_U32 port_in_header;
    OMX_ERRORTYPE expected;
  };
  const refusal cases[] = {
      // Each earlier test wins over every later one.
      {"invalid", OMX_StateInvalid, false, nullptr, 0, OMX_ErrorInvalidState},
      {"disabled", OMX_StateLoaded, false, nullptr, 0, OMX_ErrorIncorrectStateOperation},
      {"null", OMX_StateLoaded, true, nullptr, 0, OMX_ErrorBadParameter},
      {"foreign", OMX_StateLoaded, true, &foreign, 0, OMX_ErrorBadParameter},
      {"past the count", OMX_StateLoaded, true, hdrs[0] + n_, 0, OMX_ErrorBadParameter},
      {"input port", OMX_StateLoaded, true, wrong_port, 0, OMX_ErrorBadPortIndex},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.name);
    omx_vdec_test_peer::set_state(c(), r.state);
    omx_vdec_test_peer::set_enabled(c(), true, r.output_enabled);
    wrong_port->nOutputPortIndex = r.port_in_header;
    EXPECT_EQ(c().fill_this_buffer(nullptr, r.hdr), r.expected);
    EXPECT_EQ(omx_vdec_test_peer::ring_size(c(), ring_id::output), 0u);
  }
  EXPECT_TRUE(harlow::log::captured_contains("\nERROR:FTB invalid port in header 0"));
  wrong_port->nOutputPortIndex = 1;
  omx_vdec_test_peer::set_state(c(), OMX_StateLoaded);
  omx_vdec_test_peer::set_enabled(c(), true, true);
}

TEST_F(OutputFlowTest, FillsInLoadedAndIdleGoToTheDriver) {
  auto hdrs = allocate(n_);
  harlow::emu::clear_requests();
  ASSERT_EQ(c().fill_this_buffer(nullptr, hdrs[1]), OMX_ErrorNone);
  ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER, 1));
  const auto fill = harlow::emu::requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER)[0].fill;
  EXPECT_EQ(fill.client_data, hdrs[1]);
  EXPECT_EQ(fill.buffer.buffer_address, out_peer::record(c(), 1).buffer_address);
  EXPECT_EQ(fill.buffer.pmem_offset, out_peer::record(c(), 1).pmem_offset);
  EXPECT_EQ(fill.buffer.buffer_length, s_);
  EXPECT_TRUE(eventually([&] { return out_peer::pending(c()) == 1; }));

  // Idle: the rest of the population, through the move that the allocations complete.
  step(OMX_CommandPortDisable, 0, done(OMX_CommandPortDisable, 0));
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(eventually([&] { return state() == OMX_StateIdle; }));
  harlow::emu::clear_requests();
  ASSERT_EQ(c().fill_this_buffer(nullptr, hdrs[0]), OMX_ErrorNone);
  ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER, 1));
  EXPECT_EQ(harlow::emu::requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER)[0].fill.client_data, hdrs[0]);
  // A flush in Idle brings both back before anything is freed.
  step(OMX_CommandFlush, 1, done(OMX_CommandFlush, 1));
  EXPECT_EQ(deliveries().size(), 2u);
  EXPECT_EQ(decoder_->held(1), 0u);
}

TEST_F(OutputFlowTest, ProxyHandsBuffersBackUnfilledWhileDisabledOrFlushing) {
  auto hdrs = allocate(1);
  for (bool flushing : {false, true}) {
    SCOPED_TRACE(flushing ? "flushing" : "disabled");
    omx_vdec_test_peer::set_enabled(c(), true, flushing);
    out_peer::set_flushing(c(), flushing);
    hdrs[0]->nFilledLen = 77;
    hdrs[0]->nOffset = 3;
    hdrs[0]->nFlags = OMX_BUFFERFLAG_EOS;
    harlow::emu::clear_requests();
    const size_t before = deliveries().size();
    EXPECT_EQ(out_peer::proxy(c(), hdrs[0]), OMX_ErrorNone);
    auto got = deliveries();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().hdr, hdrs[0]);
    EXPECT_EQ(got.back().filled, 0u);
    EXPECT_EQ(got.back().offset, 0u);
    EXPECT_EQ(got.back().flags, 0u);
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FILL_OUTPUT_BUFFER), 0u);
    EXPECT_EQ(out_peer::pending(c()), 0u);
  }
  out_peer::set_flushing(c(), false);
  omx_vdec_test_peer::set_enabled(c(), true, true);
  EXPECT_EQ(out_peer::proxy(c(), nullptr), OMX_ErrorBadParameter);
}

TEST_F(OutputFlowTest, RefusedFillRequestReturnsTheBufferAndReportsOnce) {
  auto hdrs = allocate(2);
  harlow::emu::refuse(VDEC_IOCTL_FILL_OUTPUT_BUFFER, EIO, 2);
  ASSERT_EQ(c().fill_this_buffer(nullptr, hdrs[0]), OMX_ErrorNone);
  ASSERT_EQ(c().fill_this_buffer(nullptr, hdrs[1]), OMX_ErrorNone);
  ASSERT_TRUE(wait_deliveries(2));
  ASSERT_TRUE(eventually([&] { return hardware_errors() >= 1; }));
  fence();
  EXPECT_EQ(hardware_errors(), 1u);
  EXPECT_EQ(deliveries()[0].hdr, hdrs[0]);
  EXPECT_EQ(deliveries()[1].hdr, hdrs[1]);
  EXPECT_EQ(out_peer::pending(c()), 0u);
}

// One fill_buffer_done case: what the header carries and what the client must see.
struct fbd_case {
  bool flushing;
  bool eos;
  bool arbitrary;
};

TEST_F(OutputFlowTest, FillBufferDoneOverFlushEndOfStreamAndMode) {
  auto hdrs = allocate(1);
  OMX_BUFFERHEADERTYPE* out = hdrs[0];
  OMX_BUFFERHEADERTYPE src{};
  OMX_BUFFERHEADERTYPE dst{};
  for (int bits = 0; bits < 8; ++bits) {
    const fbd_case k{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    SCOPED_TRACE(testing::Message() << "flushing " << k.flushing << " eos " << k.eos
                                    << " arbitrary " << k.arbitrary);
    out_peer::set_flushing(c(), k.flushing);
    out_peer::set_arbitrary(c(), k.arbitrary);
    dst.nFilledLen = 9;
    out_peer::set_framer_buffers(c(), k.arbitrary ? &src : nullptr, k.arbitrary ? &dst : nullptr);
    out->nFilledLen = 100;
    out->nOffset = 0;
    out->nTimeStamp = 40000;
    out->nFlags = OMX_BUFFERFLAG_EXTRADATA | (k.eos ? OMX_BUFFERFLAG_EOS : 0u);
    fence();
    clear_events();
    const size_t before = deliveries().size();
    {
      std::lock_guard<std::mutex> lock(deliveries_lock_);
      empties_.clear();
    }
    // Through the output ring, so that fill_buffer_done runs on the message thread.
    ASSERT_TRUE(c().post_event(reinterpret_cast<uintptr_t>(out), VDEC_STATUS_OK,
                               OMX_COMPONENT_GENERATE_FBD));
    ASSERT_TRUE(wait_deliveries(before + 1));
    fence();
    auto got = deliveries();
    ASSERT_EQ(got.size(), before + 1);
    const delivery& d = got.back();
    EXPECT_EQ(d.hdr, out);
    EXPECT_EQ(d.filled, k.flushing ? 0u : 100u);
    EXPECT_EQ(d.timestamp, k.flushing ? 0 : 40000);
    EXPECT_EQ((d.flags & OMX_BUFFERFLAG_EXTRADATA) != 0, !k.flushing);
    // End of stream is told after the buffer, and not for a flushed one.
    const client_event eos_event{OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS};
    auto seen = events();
    const bool told = std::find(seen.begin(), seen.end(), eos_event) != seen.end();
    EXPECT_EQ(told, k.eos && !k.flushing);
    if (told) {
      EXPECT_EQ(d.events_before, 0u);
    }
    // An output end of stream leaves the framer alone: what it holds by then belongs to the
    // next stream (the end of stream left the framer when it was sent).
    std::vector<OMX_BUFFERHEADERTYPE*> empties;
    {
      std::lock_guard<std::mutex> lock(deliveries_lock_);
      empties = empties_;
    }
    EXPECT_TRUE(empties.empty());
    EXPECT_EQ(out_peer::take_free_input(c()), 0u);
    EXPECT_EQ(out_peer::framer_empty(c()), !k.arbitrary);
    EXPECT_EQ(dst.nFilledLen, 9u);
  }
  out_peer::set_framer_buffers(c(), nullptr, nullptr);
  out_peer::set_flushing(c(), false);
  out_peer::set_arbitrary(c(), false);
}

TEST_F(OutputFlowTest, FillBufferDoneRefusesForeignHeadersAndMissingCallbacks) {
  auto hdrs = allocate(1);
  OMX_BUFFERHEADERTYPE foreign = *hdrs[0];
  EXPECT_EQ(out_peer::fill_done(c(), &foreign), OMX_ErrorBadParameter);
  EXPECT_EQ(out_peer::fill_done(c(), nullptr), OMX_ErrorBadParameter);
  OMX_CALLBACKTYPE none = {on_event, nullptr, nullptr};
  ASSERT_EQ(c().set_callbacks(nullptr, &none, this), OMX_ErrorNone);
  hdrs[0]->nFilledLen = 10;
  EXPECT_EQ(out_peer::fill_done(c(), hdrs[0]), OMX_ErrorBadParameter);
  EXPECT_TRUE(deliveries().empty());
}

TEST_F(OutputFlowTest, PlainUsePicturesArriveInTheClientsMemory) {
  auto hdrs = use(1);
  const vdec_bufferinfo& own = out_peer::record(c(), 0);
  for (uint32_t i = 0; i < s_; ++i) own.buffer_address[i] = static_cast<uint8_t>(i * 7);
  hdrs[0]->nOffset = 16;
  hdrs[0]->nFilledLen = 1000;
  hdrs[0]->nFlags = 0;
  ASSERT_EQ(out_peer::fill_done(c(), hdrs[0]), OMX_ErrorNone);
  const std::vector<OMX_U8>& mem = client_memory_[0];
  EXPECT_TRUE(std::equal(mem.begin() + 16, mem.begin() + 1016, own.buffer_address + 16));
  // Only the picture is copied.
  EXPECT_EQ(mem[15], 0);
  EXPECT_EQ(mem[1016], 0);
}

TEST_F(OutputFlowTest, ClientsMayHandBuffersBackFromTheirCallback) {
  auto hdrs = allocate(1);
  // Every fill comes back at once while flushing; each callback hands the buffer in again.
  out_peer::set_flushing(c(), true);
  refill_left_.store(5);
  ASSERT_EQ(c().fill_this_buffer(nullptr, hdrs[0]), OMX_ErrorNone);
  ASSERT_TRUE(wait_deliveries(6));
  fence();
  EXPECT_EQ(deliveries().size(), 6u);
  EXPECT_EQ(refill_results_, std::vector<OMX_ERRORTYPE>(5, OMX_ErrorNone));
  out_peer::set_flushing(c(), false);
}

TEST_F(OutputFlowTest, OutputFlushReturnsEveryBufferInFlightBeforeItCompletes) {
  executing_with_output();
  all_in_flight();
  const size_t before = deliveries().size();
  step(OMX_CommandFlush, 1, done(OMX_CommandFlush, 1));
  expect_all_back_empty(before);
  for (size_t i = before; i < deliveries().size(); ++i) EXPECT_EQ(deliveries()[i].events_before, 0u);
  EXPECT_EQ(decoder_->held(1), 0u);
  EXPECT_EQ(out_peer::pending(c()), 0u);
  // And they go round again, until the stop brings them back.
  all_in_flight();
  step(OMX_CommandStateSet, OMX_StateIdle, state_done(OMX_StateIdle));
  expect_all_back_empty(before + n_);
}

TEST_F(OutputFlowTest, PauseThenStopReturnsEveryBufferAndLoadedFreesThem) {
  executing_with_output();
  all_in_flight();
  step(OMX_CommandStateSet, OMX_StatePause, state_done(OMX_StatePause));
  const size_t before = deliveries().size();
  step(OMX_CommandStateSet, OMX_StateIdle, state_done(OMX_StateIdle));
  expect_all_back_empty(before);
  EXPECT_EQ(decoder_->held(1), 0u);

  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  for (auto* hdr : hdrs_) ASSERT_EQ(c().free_buffer(nullptr, 1, hdr), OMX_ErrorNone);
  ASSERT_TRUE(wait_event(state_done(OMX_StateLoaded)));
  EXPECT_EQ(decoder_->registered(1), 0u);
  EXPECT_FALSE(out_peer::has_arrays(c()));
}

TEST_F(OutputFlowTest, BuffersHandedInDuringTheStopGoStraightBack) {
  executing_with_output();
  OMX_BUFFERHEADERTYPE* kept = hdrs_.back();
  for (size_t i = 0; i + 1 < hdrs_.size(); ++i) {
    ASSERT_EQ(c().fill_this_buffer(nullptr, hdrs_[i]), OMX_ErrorNone);
  }
  ASSERT_TRUE(eventually([&] { return decoder_->held(1) == n_ - 1; }));
  // The stop waits for the driver's flush replies, which the gate holds back.
  decoder_->set_gate(true);
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(eventually([&] { return harlow::emu::request_count(VDEC_IOCTL_CMD_FLUSH) > 0; }));
  harlow::emu::clear_requests();
  kept->nFilledLen = 5;
  ASSERT_EQ(c().fill_this_buffer(nullptr, kept), OMX_ErrorNone);
  ASSERT_TRUE(eventually([&] {
    for (const delivery& d : deliveries())
      if (d.hdr == kept) return true;
    return false;
  }));
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_FILL_OUTPUT_BUFFER), 0u);
  decoder_->set_gate(false);
  ASSERT_TRUE(wait_event(state_done(OMX_StateIdle)));
  expect_all_back_empty(0);
  EXPECT_EQ(out_peer::pending(c()), 0u);
}

}  // namespace
}  // namespace harlow::test
