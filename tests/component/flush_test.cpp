// Flushes and the stop that ends a move to Idle, on the emulator: reply orders, failures,
// unexpected replies, and the delivery of queued buffer-done events at pause and stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/component/state_machine_fixture.h"

namespace {

using namespace harlow::test;
using peer = omx_vdec_test_peer;

constexpr uint32_t k_bad_status = 0x40000001u;

vdec_msginfo reply(uint32_t code, uint32_t status = VDEC_STATUS_OK) {
  vdec_msginfo m;
  std::memset(&m, 0, sizeof(m));
  m.status_code = status;
  m.msgcode = code;
  return m;
}

// Request codes only: a request answered by an injected fault is logged without its argument.
std::vector<unsigned long> codes(const std::vector<driver_request>& requests) {
  std::vector<unsigned long> out;
  for (const auto& r : requests) out.push_back(r.first);
  return out;
}

size_t log_count(const std::string& text) {
  size_t n = 0;
  for (const auto& e : harlow::log::captured()) n += e.text == text;
  return n;
}

// Returns -1 when the text was not logged. The order checks compare the last fill line with the
// first empty line, where a missing fill line would pass as -1, so they stand beside exact counts
// of both texts.
long last_log_position(const std::string& text) {
  auto lines = harlow::log::captured();
  long at = -1;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == text) at = static_cast<long>(i);
  return at;
}

long first_log_position(const std::string& text) {
  auto lines = harlow::log::captured();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == text) return static_cast<long>(i);
  return -1;
}

class Flush : public StateMachineFixture {
 protected:
  // The driver takes the flush request but sends no reply: the test sends them.
  void silence(unsigned long code) {
    // The code is a parameter because pause and stop requests are silenced the same way. The
    // component sees a result of 0, as for an accepted request, and goes on waiting for a reply.
    // The fault has to be armed before the command that causes the request.
    harlow::emu::request_fault f;
    f.code = code;
    f.result = 0;
    f.perform = false;
    f.count = 1;
    harlow::emu::inject(f);
  }
};

// output_first also decides where the replies come from: the emulated driver answers a flush of
// both ports with the input reply first, so the reverse order needs the driver silenced and the
// two replies injected by hand.
struct order_case {
  const char* name;
  bool output_first;
};
const order_case k_orders[] = {{"input reply first", false}, {"output reply first", true}};

TEST_F(Flush, AllPortsCompleteOncePerPortInReplyOrder) {
  for (const order_case& c : k_orders) {
    SCOPED_TRACE(c.name);
    start();
    go_to(OMX_StateExecuting);
    // The driver's replies wait until the pending bits have been looked at: otherwise a fast
    // driver may complete the flush before the test reads them.
    if (c.output_first) {
      silence(VDEC_IOCTL_CMD_FLUSH);
    } else {
      decoder_->set_gate(true);
    }
    ASSERT_EQ(command(OMX_CommandFlush, OMX_ALL), OMX_ErrorNone);
    EXPECT_EQ(flags() & (INPUT_FLUSH_PENDING | OUTPUT_FLUSH_PENDING),
              static_cast<uint32_t>(INPUT_FLUSH_PENDING | OUTPUT_FLUSH_PENDING));
    if (c.output_first) {
      decoder_->inject_message(reply(DRV_MSG_OUTPUT_FLUSH_DONE));
      decoder_->inject_message(reply(DRV_MSG_INPUT_FLUSH_DONE));
    } else {
      ASSERT_TRUE(decoder_->wait_held(2));
      ASSERT_EQ(decoder_->release(2), 2u);
    }
    ASSERT_TRUE(wait_events(2));
    fence();
    const std::vector<client_event> want =
        c.output_first
            ? std::vector<client_event>{done(OMX_CommandFlush, 1), done(OMX_CommandFlush, 0)}
            : std::vector<client_event>{done(OMX_CommandFlush, 0), done(OMX_CommandFlush, 1)};
    EXPECT_EQ(events(), want);
    // One request covers both ports. Its argument is compared below just for the driver that
    // performed it, since the silenced request is logged without one.
    EXPECT_EQ(codes(driver_requests()), std::vector<unsigned long>{VDEC_IOCTL_CMD_FLUSH});
    if (!c.output_first) {
      EXPECT_EQ(driver_requests(), std::vector<driver_request>{flush_req(VDEC_FLUSH_TYPE_ALL)});
    }
    EXPECT_EQ(flags(), 0u);
    EXPECT_EQ(state(), OMX_StateExecuting);
    component_.reset();
  }
}

TEST_F(Flush, MoveToIdleStopsOnceAfterTheSecondFlushReply) {
  for (OMX_STATETYPE from : {OMX_StateExecuting, OMX_StatePause}) {
    for (const order_case& c : k_orders) {
      SCOPED_TRACE(::testing::Message() << from << " " << c.name);
      start();
      go_to(from);
      // The gate is closed in both orders, and injected replies are held by it like the driver's
      // own. This lets the test release one reply, look, and then release the second.
      decoder_->set_gate(true);
      if (c.output_first) silence(VDEC_IOCTL_CMD_FLUSH);
      ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
      EXPECT_TRUE(flags() & IDLE_PENDING);
      if (c.output_first) {
        decoder_->inject_message(reply(DRV_MSG_OUTPUT_FLUSH_DONE));
        decoder_->inject_message(reply(DRV_MSG_INPUT_FLUSH_DONE));
      }
      ASSERT_TRUE(decoder_->wait_held(2));
      ASSERT_EQ(decoder_->release(1), 1u);
      const char* first = c.output_first ? "\n OMX flush o/p Port complete PenBuf(0)"
                                         : "\n OMX flush i/p Port complete PenBuf(0)";
      // The log line shows that the first reply has been handled. Without this wait the count of
      // zero stop requests could be read too early and would prove nothing.
      ASSERT_TRUE(eventually([&] { return log_count(first) == 1; }));
      EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_CMD_STOP), 0u);
      ASSERT_EQ(decoder_->release(1), 1u);
      ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_CMD_STOP, 1));
      decoder_->set_gate(false);
      ASSERT_TRUE(wait_event(state_done(OMX_StateIdle)));
      fence();
      // The flush was the component's own step towards Idle, so the client hears of the state
      // change but of no flush.
      EXPECT_EQ(events(), std::vector<client_event>{state_done(OMX_StateIdle)});
      EXPECT_EQ(codes(driver_requests()),
                (std::vector<unsigned long>{VDEC_IOCTL_CMD_FLUSH, VDEC_IOCTL_CMD_STOP}));
      if (!c.output_first) {
        EXPECT_EQ(driver_requests().front(), flush_req(VDEC_FLUSH_TYPE_ALL));
      }
      EXPECT_EQ(flags(), 0u);
      component_.reset();
      // The wait above expects exactly one matching line. The Pause rounds look for the same texts
      // as the Executing rounds, so lines left over from an earlier round would spoil the count.
      harlow::log::clear_capture();
    }
  }
}

TEST_F(Flush, FailedFlushReplyIsReportedAndClearsItsBit) {
  start();
  go_to(OMX_StateExecuting);
  // The input reply fails and the output reply succeeds. The error takes the place of the done
  // event for port 0, so two events still arrive, and port 1 completes as usual.
  harlow::emu::inject_status({DRV_MSG_INPUT_FLUSH_DONE, k_bad_status, 0, 1});
  ASSERT_EQ(command(OMX_CommandFlush, OMX_ALL), OMX_ErrorNone);
  ASSERT_TRUE(wait_events(2));
  fence();
  EXPECT_EQ(events(),
            (std::vector<client_event>{error(OMX_ErrorHardware), done(OMX_CommandFlush, 1)}));
  EXPECT_EQ(flags(), 0u);
  EXPECT_FALSE(peer::flushing(*component_, 0));
  EXPECT_FALSE(peer::flushing(*component_, 1));
}

TEST_F(Flush, FailedOrRefusedFlushStillReachesIdle) {
  struct failure {
    const char* name;
    bool refuse_request;
  };
  // In the first case a reply arrives with a failure; in the second the driver refuses the
  // request, so no reply will come and the stop cannot depend on one. Both must give one error,
  // one stop and then Idle.
  for (const failure& f : {failure{"reply fails", false}, failure{"request refused", true}}) {
    SCOPED_TRACE(f.name);
    start();
    go_to(OMX_StateExecuting);
    if (f.refuse_request) {
      harlow::emu::refuse(VDEC_IOCTL_CMD_FLUSH);
    } else {
      harlow::emu::inject_status({DRV_MSG_OUTPUT_FLUSH_DONE, k_bad_status, 0, 1});
    }
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_TRUE(wait_event(state_done(OMX_StateIdle)));
    fence();
    EXPECT_EQ(events(),
              (std::vector<client_event>{error(OMX_ErrorHardware), state_done(OMX_StateIdle)}));
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_CMD_STOP), 1u);
    EXPECT_EQ(flags(), 0u);
    component_.reset();
  }
}

TEST_F(Flush, RefusedClientFlushLeavesNothingPending) {
  start();
  go_to(OMX_StateExecuting);
  harlow::emu::refuse(VDEC_IOCTL_CMD_FLUSH);
  // The command itself still succeeds: the refusal reaches the client as an error event, with no
  // flush-done event for either port.
  ASSERT_EQ(command(OMX_CommandFlush, OMX_ALL), OMX_ErrorNone);
  ASSERT_TRUE(wait_event(error(OMX_ErrorHardware)));
  fence();
  EXPECT_EQ(events(), std::vector<client_event>{error(OMX_ErrorHardware)});
  EXPECT_TRUE(harlow::log::captured_contains("\n Flush Port (2) Failed "));
  EXPECT_EQ(flags(), 0u);
  EXPECT_FALSE(peer::flushing(*component_, 0));
  EXPECT_FALSE(peer::flushing(*component_, 1));
  // The next flush works as usual.
  step(OMX_CommandFlush, 1, done(OMX_CommandFlush, 1));
}

TEST_F(Flush, UnexpectedFlushReplyChangesNothing) {
  start();
  go_to(OMX_StateExecuting);
  decoder_->inject_message(reply(DRV_MSG_INPUT_FLUSH_DONE));
  decoder_->inject_message(reply(DRV_MSG_OUTPUT_FLUSH_DONE));
  // Both warnings are awaited before the checks that nothing happened; made earlier, those checks
  // could pass before the replies had been looked at.
  ASSERT_TRUE(eventually(
      [&] { return log_count("\n WARNING: Unexpected flush from driver") == 2; }));
  fence();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state(), OMX_StateExecuting);
  EXPECT_EQ(flags(), 0u);
}

TEST_F(Flush, OutputBufferNeverGivenToTheDriverComesBackEmpty) {
  start();
  go_to(OMX_StateExecuting);
  OMX_BUFFERHEADERTYPE header;
  std::memset(&header, 0, sizeof(header));
  // Non-zero values to start from, so that the reset shows. Of the flags, end-of-stream and
  // extradata are cleared on return while sync-frame is kept.
  header.nFilledLen = 100;
  header.nTimeStamp = 33000;
  header.nFlags = OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_EXTRADATA | OMX_BUFFERFLAG_SYNCFRAME;
  // With the driver silent, the flush completes on the injected event, which enters together with
  // the fill request. The header lives on this stack, so the test waits for the flush to be
  // reported before it reads the header or returns.
  silence(VDEC_IOCTL_CMD_FLUSH);
  ASSERT_EQ(command(OMX_CommandFlush, 1), OMX_ErrorNone);
  peer::inject(*component_,
               {{ring_id::output,
                 {0, reinterpret_cast<uintptr_t>(&header), OMX_COMPONENT_GENERATE_FTB}},
                {ring_id::command, {0, VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH}}});
  ASSERT_TRUE(wait_event(done(OMX_CommandFlush, 1)));
  fence();
  EXPECT_EQ(header.nFilledLen, 0u);
  EXPECT_EQ(header.nTimeStamp, 0);
  EXPECT_EQ(header.nFlags, static_cast<OMX_U32>(OMX_BUFFERFLAG_SYNCFRAME));
  EXPECT_EQ(peer::ring_size(*component_, ring_id::output), 0u);
}

// The headers used below are not buffers of the component, so handing one on fails and logs one of
// these lines. The tests count the lines as a trace of deliveries.
const std::string k_fill_failed = "\nERROR: fill_buffer_done() failed!\n";
const std::string k_empty_failed = "\nERROR: empty_buffer_done() failed!\n";

TEST_F(Flush, PauseDeliversQueuedBufferDoneEventsAndKeepsRequests) {
  start();
  go_to(OMX_StateExecuting);
  OMX_BUFFERHEADERTYPE h[5];
  std::memset(h, 0, sizeof(h));
  auto at = [&](int i) { return reinterpret_cast<uintptr_t>(&h[i]); };
  silence(VDEC_IOCTL_CMD_PAUSE);
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StatePause), OMX_ErrorNone);
  EXPECT_TRUE(flags() & PAUSE_PENDING);
  const ring_entry ftb{0, at(1), OMX_COMPONENT_GENERATE_FTB};
  const ring_entry etb{0, at(4), OMX_COMPONENT_GENERATE_ETB};
  peer::inject(*component_,
               {{ring_id::output, {at(0), VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_FBD}},
                {ring_id::output, ftb},
                {ring_id::output, {at(2), k_bad_status, OMX_COMPONENT_GENERATE_FBD}},
                {ring_id::input, {at(3), VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_EBD}},
                {ring_id::input, etb},
                {ring_id::command, {0, VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_PAUSE_DONE}}});
  ASSERT_TRUE(wait_event(state_done(OMX_StatePause)));
  // Every buffer-done event was handed on, whatever its status, outputs before inputs; the
  // requests stay queued while paused.
  EXPECT_EQ(log_count(k_fill_failed), 2u);
  EXPECT_EQ(log_count(k_empty_failed), 1u);
  EXPECT_LT(last_log_position(k_fill_failed), first_log_position(k_empty_failed));
  // Five buffer entries went in and three were delivered, for headers 0, 2 and 3. The two
  // requests, for headers 1 and 4, come out unchanged.
  EXPECT_EQ(peer::drain(*component_, ring_id::output), std::vector<ring_entry>{ftb});
  EXPECT_EQ(peer::drain(*component_, ring_id::input), std::vector<ring_entry>{etb});
  EXPECT_EQ(state(), OMX_StatePause);
}

TEST_F(Flush, StopDeliversFullRingsOfBothSides) {
  start();
  go_to(OMX_StateExecuting);
  // The stop request goes out, but its completion is left to the injected batch. Waiting for the
  // request first means that the stop is already pending when the batch arrives, and clearing the
  // log then limits the counts to the batch.
  silence(VDEC_IOCTL_CMD_STOP);
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_CMD_STOP, 1));
  harlow::log::clear_capture();
  static OMX_BUFFERHEADERTYPE h;
  std::vector<std::pair<ring_id, ring_entry>> batch;
  const uintptr_t p = reinterpret_cast<uintptr_t>(&h);
  // Fills both buffer rings to the last place, so the stop has to deliver from full rings: with a
  // capacity of 100 this gives 200 buffer events and one STOP_DONE. They share one static header,
  // which outlives the test.
  for (uint32_t i = 0; i < harlow::omx_cmd_queue::k_capacity; ++i) {
    batch.push_back({ring_id::output, {p, VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_FBD}});
    batch.push_back({ring_id::input, {p, VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_EBD}});
  }
  batch.push_back({ring_id::command, {0, VDEC_STATUS_OK, OMX_COMPONENT_GENERATE_STOP_DONE}});
  peer::inject(*component_, batch);
  ASSERT_TRUE(wait_event(state_done(OMX_StateIdle)));
  EXPECT_EQ(log_count(k_fill_failed), harlow::omx_cmd_queue::k_capacity);
  EXPECT_EQ(log_count(k_empty_failed), harlow::omx_cmd_queue::k_capacity);
  EXPECT_LT(last_log_position(k_fill_failed), first_log_position(k_empty_failed));
  EXPECT_EQ(flags(), 0u);
}

}  // namespace
