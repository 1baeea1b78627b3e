// Frame-mode input flow: empty_this_buffer's refusals, the decode records, end of stream, the
// first-buffer merge, and buffers in flight through flush, pause and stop.
#include <cstring>

#include "platform/properties.h"
#include "tests/component/input_fixture.h"
#include "tests/component/timing_peer.h"

namespace harlow::test {
namespace {

class InputFlow : public InputFixture {
 protected:
  // The output port stays enabled with every buffer handed to the driver once, so that
  // decoding does not wait for output room.
  void open_with_output(const char* name) {
    open(name, false, true);
  }
  void fill(OMX_BUFFERHEADERTYPE* h, const std::string& bytes, OMX_U32 offset, OMX_S64 ts,
            OMX_U32 flags = 0) {
    OMX_U8* at = h->pBuffer + offset;
    std::memcpy(at, bytes.data(), bytes.size());
    h->nOffset = offset;
    h->nFilledLen = static_cast<OMX_U32>(bytes.size());
    h->nTimeStamp = ts;
    h->nFlags = flags;
  }
  std::vector<harlow::emu::request_record> decodes(size_t n) {
    EXPECT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_DECODE_FRAME, n));
    return harlow::emu::requests(VDEC_IOCTL_DECODE_FRAME);
  }
  static std::string sent_bytes(const vdec_frameinfo& f) {
    return std::string(reinterpret_cast<const char*>(f.buffer_address + f.data_offset),
                       f.data_length);
  }
};

TEST_F(InputFlow, RefusalsComeInOrderAndPostNothing) {
  open_with_output("OMX.vexa.video.decoder.avc");
  to_executing(false);
  OMX_BUFFERHEADERTYPE* h = headers_[0];
  OMX_BUFFERHEADERTYPE foreign{};
  struct refusal {
    const char* what;
    std::function<OMX_BUFFERHEADERTYPE*()> arrange;
    OMX_ERRORTYPE expected;
    const char* message;
  };
  auto reset = [&] {
    h->nInputPortIndex = 0;
    h->nOffset = 0;
    h->nFilledLen = 4;
    omx_vdec_test_peer::set_state(*component_, OMX_StateExecuting);
  };
  const refusal cases[] = {
      {"invalid state",
       [&] {
         omx_vdec_test_peer::set_state(*component_, OMX_StateInvalid);
         return nullptr;
       },
       OMX_ErrorInvalidState, "Empty this buffer in Invalid State\n"},
      {"null", [&] { return nullptr; }, OMX_ErrorBadParameter, "\nERROR:ETB Buffer is NULL"},
      {"port in header",
       [&] {
         h->nInputPortIndex = 1;
         return h;
       },
       OMX_ErrorBadPortIndex, "\nERROR:ETB invalid port in header 1"},
      {"foreign header", [&] { return &foreign; }, OMX_ErrorBadParameter,
       "\nERROR:ETB nBufferIndex is invalid"},
      {"one past the last", [&] { return h + n_; }, OMX_ErrorBadParameter,
       "\nERROR:ETB nBufferIndex is invalid"},
      {"offset and length past the buffer",
       [&] {
         h->nOffset = s_ - 2;
         h->nFilledLen = 4;
         return h;
       },
       OMX_ErrorBadParameter, nullptr},
      {"wrapping offset",
       [&] {
         h->nOffset = 0xFFFFFFF0u;
         h->nFilledLen = 0x20;
         return h;
       },
       OMX_ErrorBadParameter, nullptr},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    harlow::log::clear_capture();
    OMX_BUFFERHEADERTYPE* arg = c.arrange();
    EXPECT_EQ(component_->empty_this_buffer(nullptr, arg), c.expected);
    if (c.message != nullptr) {
      EXPECT_TRUE(harlow::log::captured_contains(c.message));
    }
    EXPECT_EQ(omx_vdec_test_peer::ring_size(*component_, ring_id::input), 0u);
  }
  reset();
  // A disabled port refuses before the header is looked at.
  ASSERT_EQ(command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
  EXPECT_EQ(component_->empty_this_buffer(nullptr, h), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_DECODE_FRAME), 0u);
}

TEST_F(InputFlow, DecodeRecordsOfComponentAndClientMemory) {
  for (bool use : {false, true}) {
    SCOPED_TRACE(use ? "client memory" : "component memory");
    open_with_output("OMX.vexa.video.decoder.avc");
    to_executing(use);
    returned_.clear();
    OMX_BUFFERHEADERTYPE* h = headers_[1];
    fill(h, "frame-one", 7, 4242, OMX_BUFFERFLAG_SYNCFRAME);
    ASSERT_EQ(component_->empty_this_buffer(nullptr, h), OMX_ErrorNone);
    auto sent = decodes(1);
    ASSERT_EQ(sent.size(), 1u);
    const vdec_frameinfo& f = sent[0].frame;
    const vdec_bufferinfo& rec = omx_vdec_input_peer::record(*component_, 1);
    EXPECT_EQ(f.buffer_address, rec.buffer_address);
    EXPECT_EQ(f.pmem_fd, rec.pmem_fd);
    EXPECT_EQ(f.data_offset, use ? 0u : 7u);
    EXPECT_EQ(f.data_length, 9u);
    EXPECT_EQ(f.flags, 0u) << "only the end of stream travels";
    EXPECT_EQ(f.timestamp, 4242);
    EXPECT_EQ(f.client_data, &omx_vdec_input_peer::internal(*component_)[1]);
    EXPECT_EQ(sent_bytes(f), "frame-one");
    ASSERT_TRUE(wait_returned(1));
    EXPECT_EQ(returned()[0].header, h) << "the header the client knows comes back";
    EXPECT_EQ(omx_vdec_input_peer::pending(*component_), 0u);
    to_loaded();
    component_.reset();
  }
}

TEST_F(InputFlow, ClientFrameLongerThanThePmemTwinIsRefused) {
  open_with_output("OMX.vexa.video.decoder.avc");
  to_executing(true);
  OMX_BUFFERHEADERTYPE* h = headers_[0];
  ASSERT_GT(h->nAllocLen, s_);
  h->nOffset = 0;
  h->nFilledLen = s_ + 1;
  // Refused at once: accepted, it could neither be sent nor come back.
  EXPECT_EQ(component_->empty_this_buffer(nullptr, h), OMX_ErrorBadParameter);
  h->nFilledLen = s_;
  ASSERT_EQ(component_->empty_this_buffer(nullptr, h), OMX_ErrorNone);
  auto sent = decodes(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].frame.data_length, s_);
}

TEST_F(InputFlow, EndOfStreamTable) {
  open_with_output("OMX.vexa.video.decoder.h263");
  to_executing(false);
  // An empty buffer without the flag is no end of stream: it comes straight back unsent.
  struct {
    OMX_U32 length;
    OMX_U32 flags;
    bool sent;
    uint32_t sent_flags;
  } const cases[] = {{5, 0, true, 0},
                     {0, 0, false, 0},
                     {5, OMX_BUFFERFLAG_EOS, true, VDEC_FRAME_FLAG_EOS},
                     {0, OMX_BUFFERFLAG_EOS, true, VDEC_FRAME_FLAG_EOS},
                     {5, OMX_BUFFERFLAG_SYNCFRAME, true, 0}};
  size_t n = 0;
  size_t sent_count = 0;
  for (const auto& c : cases) {
    OMX_BUFFERHEADERTYPE* h = headers_[n % n_];
    fill(h, std::string(c.length, 'x'), 0, static_cast<OMX_S64>(n), c.flags);
    ASSERT_EQ(component_->empty_this_buffer(nullptr, h), OMX_ErrorNone);
    ++n;
    ASSERT_TRUE(wait_returned(n));
    sent_count += c.sent;
    auto sent = decodes(sent_count);
    ASSERT_EQ(sent.size(), sent_count) << "case " << n - 1;
    if (c.sent) {
      EXPECT_EQ(sent.back().frame.flags, c.sent_flags) << "case " << n - 1;
    }
  }
}

// Only the mpeg4 and divx names hold the first buffer back and send it in front of the second.
TEST_F(InputFlow, FirstBufferMergeOverTheSixNames) {
  for (const char* name : k_all_names) {
    SCOPED_TRACE(name);
    const bool merges = std::string(name).find("mpeg4") != std::string::npos ||
                        std::string(name).find("divx") != std::string::npos;
    open_with_output(name);
    to_executing(false);
    returned_.clear();
    fill(headers_[0], "AAAA", 3, 10);
    ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[0]), OMX_ErrorNone);
    ASSERT_TRUE(wait_returned(1));
    if (merges) {
      EXPECT_EQ(returned()[0].filled, 0u);
      EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_DECODE_FRAME), 0u);
    }
    fill(headers_[1], "BBB", 5, 20, OMX_BUFFERFLAG_EOS);
    ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[1]), OMX_ErrorNone);
    auto sent = decodes(merges ? 1 : 2);
    ASSERT_EQ(sent.size(), merges ? 1u : 2u);
    const vdec_frameinfo& last = sent.back().frame;
    EXPECT_EQ(sent_bytes(last), merges ? "AAAABBB" : "BBB");
    EXPECT_EQ(last.data_offset, merges ? 0u : 5u);
    EXPECT_EQ(last.timestamp, 20);
    EXPECT_EQ(last.flags, VDEC_FRAME_FLAG_EOS);
    EXPECT_EQ(omx_vdec_input_peer::merge_state(*component_), 0u);
    ASSERT_TRUE(wait_returned(2));
    to_loaded();
    component_.reset();
  }
}

TEST_F(InputFlow, MergeThatDoesNotFitSendsTheSavedBufferAlone) {
  open_with_output("OMX.vexa.video.decoder.mpeg4");
  to_executing(false);
  const std::string first(s_ - 10, 'F');
  const std::string second(20, 'S');
  fill(headers_[0], first, 0, 1);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[0]), OMX_ErrorNone);
  ASSERT_TRUE(wait_returned(1));
  fill(headers_[1], second, 0, 2);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[1]), OMX_ErrorNone);
  auto sent = decodes(1);
  EXPECT_EQ(sent_bytes(sent[0].frame), first);
  ASSERT_TRUE(wait_returned(2));
  fill(headers_[2], "T", 0, 3);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[2]), OMX_ErrorNone);
  sent = decodes(2);
  EXPECT_EQ(sent_bytes(sent[1].frame), second + "T");
}

// A last buffer that does not fit behind the saved bytes: the saved bytes go alone, then the
// same buffer goes once more with its own bytes and the end of stream; nothing is lost and the
// client gets the buffer back once.
TEST_F(InputFlow, MergeThatDoesNotFitInFrontOfTheLastBufferLosesNothing) {
  open_with_output("OMX.vexa.video.decoder.mpeg4");
  to_executing(false);
  const std::string first(s_ - 10, 'F');
  const std::string last(20, 'L');
  fill(headers_[0], first, 0, 1);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[0]), OMX_ErrorNone);
  ASSERT_TRUE(wait_returned(1));
  fill(headers_[1], last, 4, 2, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[1]), OMX_ErrorNone);
  auto sent = decodes(2);
  ASSERT_EQ(sent.size(), 2u);
  // Both went out in the same pmem buffer, so only the second one's bytes are still there.
  EXPECT_EQ(sent[0].frame.data_length, first.size());
  EXPECT_EQ(sent[0].frame.data_offset, 0u);
  EXPECT_EQ(sent[0].frame.flags, 0u);
  EXPECT_EQ(sent[0].frame.buffer_address, sent[1].frame.buffer_address);
  EXPECT_EQ(sent_bytes(sent[1].frame), last);
  EXPECT_EQ(sent[1].frame.flags, VDEC_FRAME_FLAG_EOS);
  EXPECT_EQ(sent[1].frame.timestamp, 2);
  ASSERT_TRUE(wait_returned(2));
  EXPECT_EQ(omx_vdec_input_peer::merge_state(*component_), 0u);
  EXPECT_EQ(returned().size(), 2u);
}

// The same last buffer handed back by a flush: the bytes it still had to carry are dropped, and
// the stream after the flush starts over with a first buffer of its own instead of merging into
// bytes that are gone.
TEST_F(InputFlow, FlushThatDropsTheLastBufferTailStartsTheNextStreamOver) {
  open_with_output("OMX.vexa.video.decoder.mpeg4");
  to_executing(false);
  auto decoder = harlow::emu::latest_decoder();
  fill(headers_[0], std::string(s_ - 10, 'F'), 0, 1);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[0]), OMX_ErrorNone);
  ASSERT_TRUE(wait_returned(1));
  decoder->set_gate(true);
  fill(headers_[1], std::string(20, 'L'), 0, 2, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[1]), OMX_ErrorNone);
  ASSERT_EQ(decodes(1).size(), 1u);
  ASSERT_EQ(command(OMX_CommandFlush, 0), OMX_ErrorNone);
  ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_CMD_FLUSH, 1));
  decoder->set_gate(false);
  ASSERT_TRUE(wait_event(done(OMX_CommandFlush, 0)));
  ASSERT_TRUE(wait_returned(2));
  EXPECT_EQ(omx_vdec_input_peer::merge_state(*component_), 0u);
  fill(headers_[2], "C", 0, 3);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[2]), OMX_ErrorNone);
  ASSERT_TRUE(wait_returned(3));
  fill(headers_[3], "D", 0, 4);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[3]), OMX_ErrorNone);
  const auto sent = decodes(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent_bytes(sent[1].frame), "CD");
}

TEST_F(InputFlow, FirstBufferEndingTheStreamGoesOnAtOnce) {
  open_with_output("OMX.vexa.video.decoder.divx");
  to_executing(false);
  fill(headers_[0], "E", 0, 1, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[0]), OMX_ErrorNone);
  auto sent = decodes(1);
  EXPECT_EQ(sent[0].frame.flags, VDEC_FRAME_FLAG_EOS);
  EXPECT_EQ(sent_bytes(sent[0].frame), "E");
}

// Buffers in flight when the port is flushed, paused or stopped all come back, those that never
// reached the driver with nothing in them.
TEST_F(InputFlow, BuffersInFlightComeBackThroughFlushPauseAndStop) {
  open_with_output("OMX.vexa.video.decoder.avc");
  to_executing(true);
  auto decoder = harlow::emu::latest_decoder();
  size_t handed = 0;
  auto hand_in = [&](uint32_t count, OMX_S64 base) {
    for (uint32_t i = 0; i < count; ++i) {
      fill(headers_[i], "frame", 0, base + i);
      ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[i]), OMX_ErrorNone);
    }
    handed += count;
  };
  // Pause right behind three buffers, then resume: all three come back.
  hand_in(3, 0);
  step(OMX_CommandStateSet, OMX_StatePause, state_done(OMX_StatePause));
  step(OMX_CommandStateSet, OMX_StateExecuting, state_done(OMX_StateExecuting));
  EXPECT_TRUE(wait_returned(handed));
  // A flush right behind three more.
  hand_in(3, 100);
  step(OMX_CommandFlush, 0, done(OMX_CommandFlush, 0));
  EXPECT_TRUE(wait_returned(handed));
  EXPECT_EQ(omx_vdec_input_peer::pending(*component_), 0u);
  // Stop right behind two more: every one is back before Idle.
  hand_in(2, 200);
  step(OMX_CommandStateSet, OMX_StateIdle, state_done(OMX_StateIdle));
  EXPECT_TRUE(wait_returned(handed));
  EXPECT_EQ(returned().size(), handed) << "each buffer comes back once";
  EXPECT_EQ(omx_vdec_input_peer::pending(*component_), 0u);
  EXPECT_EQ(decoder->held(0), 0u);
  for (const returned_buffer& r : returned()) {
    bool own = false;
    for (OMX_BUFFERHEADERTYPE* h : headers_) own |= h == r.header;
    EXPECT_TRUE(own) << "the client's own headers come back";
  }
  to_loaded();
}

// Buffers that never reached the driver come back empty.
TEST_F(InputFlow, UnsentBuffersComeBackCleared) {
  open_with_output("OMX.vexa.video.decoder.avc");
  to_executing(true);
  harlow::emu::refuse(VDEC_IOCTL_DECODE_FRAME);
  fill(headers_[0], "refused", 3, 1, OMX_BUFFERFLAG_SYNCFRAME);
  ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[0]), OMX_ErrorNone);
  ASSERT_TRUE(wait_returned(1));
  const returned_buffer r = returned()[0];
  EXPECT_EQ(r.header, headers_[0]);
  EXPECT_EQ(r.filled, 0u);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_TRUE(eventually([&] { return hardware_errors() == 1; }));
}

// With the debug timestamp check on, every frame sent keeps its timestamp pending until a
// picture comes back. The flush on the way to Idle forgets them; component_deinit forgets
// whatever is still there (as after a deinit without the way back through Idle).
TEST_F(InputFlow, DebugTimestampListForgetsPendingFramesAtTheStopFlushAndAtDeinit) {
  harlow::props::set("zorc.dec.debug.ts", "1");
  open("OMX.vexa.video.decoder.avc");  // output port disabled: no picture comes back
  harlow::props::set("zorc.dec.debug.ts", nullptr);
  ASSERT_TRUE(harlow::log::captured_contains("zorc.dec.debug.ts value is 1"));
  to_executing(false);
  const OMX_S64 stamps[] = {7000, 3000, 5000};
  ASSERT_GE(headers_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    fill(headers_[i], "frame", 0, stamps[i]);
    ASSERT_EQ(component_->empty_this_buffer(nullptr, headers_[i]), OMX_ErrorNone);
  }
  ASSERT_EQ(decodes(3).size(), 3u);
  long long ts = 0;
  ASSERT_TRUE(omx_vdec_timing_peer::pop_pending_ts(*component_, ts));
  EXPECT_EQ(ts, 3000);
  to_loaded();
  ts = -1;
  EXPECT_FALSE(omx_vdec_timing_peer::pop_pending_ts(*component_, ts)) << ts << " survived the flush";
  EXPECT_EQ(ts, 0);

  ASSERT_TRUE(omx_vdec_timing_peer::push_pending_ts(*component_, 9000));
  EXPECT_EQ(component_->component_deinit(nullptr), OMX_ErrorNone);
  ts = -1;
  EXPECT_FALSE(omx_vdec_timing_peer::pop_pending_ts(*component_, ts)) << ts << " survived deinit";
  component_.reset();
}

}  // namespace
}  // namespace harlow::test
