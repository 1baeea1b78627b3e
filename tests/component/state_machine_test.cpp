// State changes through send_command on the emulator: every row of the transition table, the
// usual lifecycle, refused commands, driver failures and the send_command handshake; and the
// completion checks of the buffer calls, driven directly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/component/state_machine_fixture.h"

namespace {

using namespace harlow::test;
using peer = omx_vdec_test_peer;

class StateMachine : public StateMachineFixture {};

// What a state command from each state to each state does with both ports disabled and no
// buffers, written out pair by pair from the state machine's documented behaviour: what
// send_command answers, the client events, the driver's state and flush requests, and the
// state it ends in.
struct pair_outcome {
  OMX_STATETYPE from;
  OMX_STATETYPE to;
  OMX_ERRORTYPE answer;
  std::vector<client_event> events;
  std::vector<driver_request> requests;
  OMX_STATETYPE final_state;
};

TEST_F(StateMachine, EveryPairOfStates) {
  constexpr OMX_STATETYPE L = OMX_StateLoaded, I = OMX_StateIdle, E = OMX_StateExecuting,
                          P = OMX_StatePause, W = OMX_StateWaitForResources,
                          X = OMX_StateInvalid;
  constexpr OMX_ERRORTYPE ok = OMX_ErrorNone;
  const client_event invalid = error(OMX_ErrorInvalidState);
  const client_event same = error(OMX_ErrorSameState);
  const client_event wrong = error(OMX_ErrorIncorrectStateTransition);
  const driver_request flush_both = flush_req(VDEC_FLUSH_TYPE_ALL);
  const pair_outcome pairs[] = {
      {L, X, ok, {invalid}, {}, X},
      {L, L, ok, {same}, {}, L},
      {L, I, ok, {state_done(I)}, {}, I},
      {L, E, ok, {wrong}, {}, L},
      {L, P, ok, {wrong}, {}, L},
      {L, W, ok, {state_done(W)}, {}, W},

      {I, X, ok, {invalid}, {}, X},
      {I, L, ok, {state_done(L)}, {}, L},
      {I, I, ok, {same}, {}, I},
      {I, E, ok, {state_done(E)}, {start_req()}, E},
      {I, P, ok, {state_done(P)}, {start_req(), pause_req()}, P},
      {I, W, ok, {wrong}, {}, I},

      {E, X, ok, {invalid}, {}, X},
      {E, L, ok, {wrong}, {}, E},
      {E, I, ok, {state_done(I)}, {flush_both, stop_req()}, I},
      {E, E, ok, {same}, {}, E},
      {E, P, ok, {state_done(P)}, {pause_req()}, P},
      {E, W, ok, {wrong}, {}, E},

      {P, X, ok, {invalid}, {}, X},
      {P, L, ok, {wrong}, {}, P},
      {P, I, ok, {state_done(I)}, {flush_both, stop_req()}, I},
      {P, E, ok, {state_done(E)}, {resume_req()}, E},
      {P, P, ok, {same}, {}, P},
      {P, W, ok, {wrong}, {}, P},

      {W, X, ok, {invalid}, {}, X},
      {W, L, ok, {state_done(L)}, {}, L},
      {W, I, ok, {state_done(I)}, {}, I},
      {W, E, ok, {wrong}, {}, W},
      {W, P, ok, {wrong}, {}, W},
      {W, W, ok, {same}, {}, W},

      // Invalid is final: send_command refuses every command at once.
      {X, X, OMX_ErrorInvalidState, {}, {}, X},
      {X, L, OMX_ErrorInvalidState, {}, {}, X},
      {X, I, OMX_ErrorInvalidState, {}, {}, X},
      {X, E, OMX_ErrorInvalidState, {}, {}, X},
      {X, P, OMX_ErrorInvalidState, {}, {}, X},
      {X, W, OMX_ErrorInvalidState, {}, {}, X},
  };
  for (const pair_outcome& want : pairs) {
    SCOPED_TRACE(::testing::Message() << want.from << " -> " << want.to);
    start();
    go_to(want.from);
    ASSERT_EQ(command(OMX_CommandStateSet, want.to), want.answer);
    ASSERT_TRUE(wait_events(want.events.size()));
    if (want.final_state != OMX_StateInvalid) fence();
    EXPECT_EQ(events(), want.events);
    EXPECT_EQ(driver_requests(), want.requests);
    EXPECT_EQ(state(), want.final_state);
    EXPECT_EQ(flags(), 0u);
    // A refused command is never queued.
    if (want.answer != OMX_ErrorNone) {
      EXPECT_EQ(peer::ring_size(*component_, ring_id::command), 0u);
    }
    component_.reset();
    events_.clear();
  }
}

TEST_F(StateMachine, OutOfRangeTargetsAreRefusedByEveryState) {
  const OMX_U32 targets[] = {6, 0x7FFFFFFF, 0xFFFFFFFF};
  for (OMX_STATETYPE from : {OMX_StateLoaded, OMX_StateIdle, OMX_StateExecuting, OMX_StatePause,
                             OMX_StateWaitForResources}) {
    SCOPED_TRACE(from);
    start();
    go_to(from);
    for (OMX_U32 target : targets) {
      EXPECT_EQ(command(OMX_CommandStateSet, target), OMX_ErrorBadParameter);
      EXPECT_EQ(peer::ring_size(*component_, ring_id::command), 0u);
      // The message thread's own row for such a target only logs.
      peer::run_proxy(*component_, OMX_CommandStateSet, target);
    }
    fence();
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(driver_requests().empty());
    EXPECT_EQ(state(), from);
    component_.reset();
  }
}

TEST_F(StateMachine, CommandsOutsideTheFourAndBadPortsAreNotQueued) {
  start();
  struct refused_case {
    OMX_COMMANDTYPE cmd;
    OMX_U32 param;
    OMX_ERRORTYPE result;
  };
  const refused_case cases[] = {
      {OMX_CommandFlush, 2, OMX_ErrorBadPortIndex},
      {OMX_CommandPortDisable, 5, OMX_ErrorBadPortIndex},
      {OMX_CommandPortEnable, 2, OMX_ErrorBadPortIndex},
      {OMX_CommandMarkBuffer, 0, OMX_ErrorNotImplemented},
      {static_cast<OMX_COMMANDTYPE>(9), 0, OMX_ErrorBadParameter},
  };
  for (const refused_case& c : cases) {
    EXPECT_EQ(command(c.cmd, c.param), c.result) << c.cmd << " " << c.param;
  }
  fence();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state(), OMX_StateLoaded);
  EXPECT_TRUE(peer::enabled(*component_, 0) && peer::enabled(*component_, 1));
}

TEST_F(StateMachine, LifecycleWithDisabledPorts) {
  start();
  step(OMX_CommandPortDisable, OMX_ALL, done(OMX_CommandPortDisable, 1));
  const OMX_STATETYPE road[] = {OMX_StateIdle,      OMX_StateExecuting, OMX_StatePause,
                                OMX_StateExecuting, OMX_StateIdle,      OMX_StateLoaded};
  for (OMX_STATETYPE s : road) step(OMX_CommandStateSet, s, state_done(s));
  // The driver's late resume reply finds nothing pending.
  ASSERT_TRUE(eventually([&] {
    for (const auto& m : decoder_->delivered())
      if (m.msgcode == DRV_MSG_RESUME_DONE) return true;
    return false;
  }));
  fence();
  const std::vector<client_event> want = {
      done(OMX_CommandPortDisable, 0),  done(OMX_CommandPortDisable, 1),
      state_done(OMX_StateIdle),        state_done(OMX_StateExecuting),
      state_done(OMX_StatePause),       state_done(OMX_StateExecuting),
      state_done(OMX_StateIdle),        state_done(OMX_StateLoaded)};
  EXPECT_EQ(events(), want);
  const std::vector<driver_request> requests = {start_req(), pause_req(), resume_req(),
                                                flush_req(VDEC_FLUSH_TYPE_ALL), stop_req()};
  EXPECT_EQ(driver_requests(), requests);
  EXPECT_EQ(state(), OMX_StateLoaded);
  EXPECT_EQ(flags(), 0u);
}

TEST_F(StateMachine, LoadedToIdleWaitsOnlyForEnabledPorts) {
  start();
  // Port 0 still enabled and without buffers: Idle waits, and the bit is there on return.
  step(OMX_CommandPortDisable, 1, done(OMX_CommandPortDisable, 1));
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  EXPECT_EQ(flags(), static_cast<uint32_t>(IDLE_PENDING));
  // An enable in Loaded with Idle pending waits for buffers too.
  ASSERT_EQ(command(OMX_CommandPortEnable, 1), OMX_ErrorNone);
  EXPECT_EQ(flags(), static_cast<uint32_t>(IDLE_PENDING | OUTPUT_ENABLE_PENDING));
  fence();
  EXPECT_EQ(events(), std::vector<client_event>{done(OMX_CommandPortDisable, 1)});
  EXPECT_EQ(state(), OMX_StateLoaded);
}

struct failure_case {
  const char* name;
  OMX_STATETYPE from;
  OMX_STATETYPE to;
  unsigned long refused_code;  // request refused, or 0
  uint32_t failed_msg;         // driver reply carrying a failure status, or 0
  std::vector<driver_request> requests;
  OMX_STATETYPE stays;
  OMX_STATETYPE next;  // the next command's target, which must end there
};

TEST_F(StateMachine, DriverFailuresLeaveNoStaleBit) {
  const failure_case cases[] = {
      {"start refused", OMX_StateIdle, OMX_StateExecuting, VDEC_IOCTL_CMD_START, 0,
       {start_req()}, OMX_StateIdle, OMX_StatePause},
      {"start refused on the way to Pause", OMX_StateIdle, OMX_StatePause, VDEC_IOCTL_CMD_START, 0,
       {start_req()}, OMX_StateIdle, OMX_StateExecuting},
      {"pause refused", OMX_StateExecuting, OMX_StatePause, VDEC_IOCTL_CMD_PAUSE, 0,
       {pause_req()}, OMX_StateExecuting, OMX_StatePause},
      {"pause refused after start", OMX_StateIdle, OMX_StatePause, VDEC_IOCTL_CMD_PAUSE, 0,
       {start_req(), pause_req()}, OMX_StateIdle, OMX_StateExecuting},
      {"resume refused", OMX_StatePause, OMX_StateExecuting, VDEC_IOCTL_CMD_RESUME, 0,
       {resume_req()}, OMX_StatePause, OMX_StateExecuting},
      {"stop refused", OMX_StateExecuting, OMX_StateIdle, VDEC_IOCTL_CMD_STOP, 0,
       {flush_req(VDEC_FLUSH_TYPE_ALL), stop_req()}, OMX_StateExecuting, OMX_StateIdle},
      {"start reply fails", OMX_StateIdle, OMX_StateExecuting, 0, DRV_MSG_START_DONE,
       {start_req()}, OMX_StateIdle, OMX_StatePause},
      {"pause reply fails", OMX_StateExecuting, OMX_StatePause, 0, DRV_MSG_PAUSE_DONE,
       {pause_req()}, OMX_StateExecuting, OMX_StatePause},
      {"stop reply fails", OMX_StateExecuting, OMX_StateIdle, 0, DRV_MSG_STOP_DONE,
       {flush_req(VDEC_FLUSH_TYPE_ALL), stop_req()}, OMX_StateExecuting, OMX_StateIdle},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    go_to(c.from);
    if (c.refused_code != 0) harlow::emu::refuse(c.refused_code);
    if (c.failed_msg != 0) harlow::emu::inject_status({c.failed_msg, 0x40000001u, 0, 1});
    ASSERT_EQ(command(OMX_CommandStateSet, c.to), OMX_ErrorNone);
    ASSERT_TRUE(wait_event(error(OMX_ErrorHardware)));
    fence();
    EXPECT_EQ(events(), std::vector<client_event>{error(OMX_ErrorHardware)});
    EXPECT_EQ(driver_requests(), c.requests);
    EXPECT_EQ(state(), c.stays);
    EXPECT_EQ(flags(), 0u);
    // The next command ends where it asks for, not where the failed one would have.
    clear_events();
    step(OMX_CommandStateSet, c.next, state_done(c.next));
    fence();
    EXPECT_EQ(events(), std::vector<client_event>{state_done(c.next)});
    EXPECT_EQ(state(), c.next);
    EXPECT_EQ(flags(), 0u);
    component_.reset();
  }
}

// After an earlier hardware error the once-only report has been used, yet a client whose state
// command the driver refuses waits for that command's outcome: every refusal is told.
TEST_F(StateMachine, RefusedStateRequestsAreToldEachTimeAfterAHardwareError) {
  struct refusal_case {
    const char* name;
    OMX_STATETYPE from;
    OMX_STATETYPE to;
    unsigned long refused;
  };
  const refusal_case cases[] = {
      {"start", OMX_StateIdle, OMX_StateExecuting, VDEC_IOCTL_CMD_START},
      {"start on the way to Pause", OMX_StateIdle, OMX_StatePause, VDEC_IOCTL_CMD_START},
      {"pause", OMX_StateExecuting, OMX_StatePause, VDEC_IOCTL_CMD_PAUSE},
      {"pause after start", OMX_StateIdle, OMX_StatePause, VDEC_IOCTL_CMD_PAUSE},
      {"resume", OMX_StatePause, OMX_StateExecuting, VDEC_IOCTL_CMD_RESUME},
      {"stop", OMX_StateExecuting, OMX_StateIdle, VDEC_IOCTL_CMD_STOP},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    go_to(c.from);
    decoder_->hardware_error();
    ASSERT_TRUE(wait_event(error(OMX_ErrorHardware)));
    fence();
    clear_events();
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      harlow::emu::refuse(c.refused);
      const size_t before = events().size();
      ASSERT_EQ(command(OMX_CommandStateSet, c.to), OMX_ErrorNone);
      ASSERT_TRUE(wait_event(error(OMX_ErrorHardware), before));
      fence();
      EXPECT_EQ(state(), c.from);
      EXPECT_EQ(flags(), 0u);
    }
    EXPECT_EQ(events(),
              (std::vector<client_event>{error(OMX_ErrorHardware), error(OMX_ErrorHardware)}));
    // The latch keeps its meaning for everything else: a later hardware error is not told.
    clear_events();
    const size_t delivered = decoder_->delivered().size();
    decoder_->hardware_error();
    ASSERT_TRUE(decoder_->wait_delivered(delivered + 1));
    ASSERT_TRUE(decoder_->wait_get_msg_blocked());  // its event is queued by now
    fence();
    EXPECT_TRUE(events().empty());
    // Once the driver takes the request, the command completes.
    step(OMX_CommandStateSet, c.to, state_done(c.to));
    fence();
    EXPECT_EQ(events(), std::vector<client_event>{state_done(c.to)});
    component_.reset();
  }
}

TEST_F(StateMachine, ResumeReplyFailureAfterCompletionIsReportedOnly) {
  start();
  go_to(OMX_StatePause);
  harlow::emu::inject_status({DRV_MSG_RESUME_DONE, 0x40000001u, 0, 1});
  // The driver's reply is held until the move has completed on the request's acceptance;
  // a fast driver could otherwise answer before the component's own completion is taken.
  decoder_->set_gate(true);
  step(OMX_CommandStateSet, OMX_StateExecuting, state_done(OMX_StateExecuting));
  ASSERT_TRUE(decoder_->wait_held(1));
  ASSERT_EQ(decoder_->release_all(), 1u);
  ASSERT_TRUE(wait_event(error(OMX_ErrorHardware)));
  fence();
  EXPECT_EQ(events(),
            (std::vector<client_event>{state_done(OMX_StateExecuting), error(OMX_ErrorHardware)}));
  EXPECT_EQ(state(), OMX_StateExecuting);
}

TEST_F(StateMachine, InvalidIsFinal) {
  start();
  step(OMX_CommandStateSet, OMX_StateInvalid, error(OMX_ErrorInvalidState));
  ASSERT_TRUE(eventually([&] { return state() == OMX_StateInvalid; }));
  EXPECT_EQ(command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorInvalidState);
  EXPECT_EQ(command(OMX_CommandFlush, OMX_ALL), OMX_ErrorInvalidState);
  EXPECT_EQ(peer::ring_size(*component_, ring_id::command), 0u);
  // A command queued before the report was taken still gets an answer, and changes nothing.
  peer::run_proxy(*component_, OMX_CommandPortDisable, 0);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1], error(OMX_ErrorInvalidState));
  EXPECT_TRUE(peer::enabled(*component_, 0));
}

TEST_F(StateMachine, FullCommandRingFailsWithoutWaiting) {
  start();
  // Queued without a wake-up, so the idle message thread leaves them until the next one; id 0
  // is consumed unhandled.
  std::vector<std::pair<ring_id, ring_entry>> filler(harlow::omx_cmd_queue::k_capacity,
                                                      {ring_id::command, {0, 0, 0}});
  peer::inject(*component_, filler, false);
  EXPECT_EQ(command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorInsufficientResources);
  // The wake-up still went out: the ring empties and the component goes on normally.
  ASSERT_TRUE(eventually([&] { return peer::ring_size(*component_, ring_id::command) == 0; }));
  step(OMX_CommandPortDisable, OMX_ALL, done(OMX_CommandPortDisable, 1));
  fence();
  EXPECT_EQ(events(), (std::vector<client_event>{done(OMX_CommandPortDisable, 0),
                                                 done(OMX_CommandPortDisable, 1)}));
}

// A callback that calls send_command from the message thread.
struct reentrant_client {
  omx_vdec* component = nullptr;
  std::atomic<int> result{-1};
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                OMX_PTR) {
    auto* self = static_cast<reentrant_client*>(app);
    self->result.store(static_cast<int>(
        self->component->send_command(nullptr, OMX_CommandStateSet, OMX_StateIdle, nullptr)));
    return OMX_ErrorNone;
  }
};

TEST_F(StateMachine, SendCommandFromACallbackIsRefusedAtOnce) {
  start();
  reentrant_client client;
  client.component = component_.get();
  OMX_CALLBACKTYPE cb = {reentrant_client::on_event, nullptr, nullptr};
  ASSERT_EQ(component_->set_callbacks(nullptr, &cb, &client), OMX_ErrorNone);
  ASSERT_EQ(command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
  ASSERT_TRUE(eventually([&] { return client.result.load() != -1; }));
  EXPECT_EQ(client.result.load(), static_cast<int>(OMX_ErrorIncorrectStateOperation));
  EXPECT_EQ(state(), OMX_StateLoaded);
}

TEST_F(StateMachine, WithoutEventHandlerNothingCompletes) {
  start();
  OMX_CALLBACKTYPE cb = {nullptr, nullptr, nullptr};
  ASSERT_EQ(component_->set_callbacks(nullptr, &cb, nullptr), OMX_ErrorNone);
  ASSERT_EQ(command(OMX_CommandPortDisable, OMX_ALL), OMX_ErrorNone);
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_TRUE(eventually([&] {
    return harlow::log::captured_contains("EventHandler is NULL") &&
           peer::ring_size(*component_, ring_id::command) == 0;
  }));
  // The dropped completion does not move the state.
  ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateWaitForResources), OMX_ErrorNone);
  EXPECT_TRUE(eventually([&] { return peer::ring_size(*component_, ring_id::command) == 0; }));
  EXPECT_EQ(state(), OMX_StateLoaded);
}

// The completion checks of the buffer calls, on a component that is not initialised (no
// thread takes the events, so they are read back from the command ring).
class CompletionChecks : public ::testing::Test {
 protected:
  static constexpr uint32_t k_count = 4;
  void SetUp() override {
    std::memset(inputs_, 0, sizeof(inputs_));
    std::memset(outputs_, 0, sizeof(outputs_));
    peer::set_input_headers(c_, inputs_, k_count);
    peer::set_output_headers(c_, outputs_, records_, k_count);
    peer::set_state(c_, OMX_StateLoaded);
  }
  void TearDown() override { peer::forget_buffers(c_); }
  std::vector<ring_entry> posted() { return peer::drain(c_, ring_id::command); }

  omx_vdec c_;
  OMX_BUFFERHEADERTYPE inputs_[k_count];
  OMX_BUFFERHEADERTYPE outputs_[k_count];
  vdec_output_frame records_[k_count];
};

constexpr uintptr_t k_ev = OMX_COMPONENT_GENERATE_EVENT;

TEST_F(CompletionChecks, LastBuffersOfBothPortsAtOnceCompleteIdleOnce) {
  for (int round = 0; round < 200; ++round) {
    peer::mark_allocated(c_, 0, 0xF, false);
    peer::mark_allocated(c_, 1, 0xF, false);
    peer::mark_allocated(c_, 0, 0x7);
    peer::mark_allocated(c_, 1, 0x7);
    peer::set_flags(c_, IDLE_PENDING | INPUT_ENABLE_PENDING | OUTPUT_ENABLE_PENDING);
    std::thread a([&] {
      peer::mark_allocated(c_, 0, 0x8);
      peer::allocation_checks(c_, 0);
    });
    std::thread b([&] {
      peer::mark_allocated(c_, 1, 0x8);
      peer::allocation_checks(c_, 1);
    });
    a.join();
    b.join();
    std::vector<ring_entry> events = posted();
    size_t idle = 0, enabled0 = 0, enabled1 = 0;
    for (const ring_entry& e : events) {
      idle += e == ring_entry{0, OMX_StateIdle, k_ev};
      enabled0 += e == ring_entry{3, 0, k_ev};
      enabled1 += e == ring_entry{3, 1, k_ev};
    }
    ASSERT_EQ(idle, 1u) << "round " << round;
    ASSERT_EQ(enabled0, 1u);
    ASSERT_EQ(enabled1, 1u);
    ASSERT_EQ(events.size(), 3u);
    ASSERT_EQ(peer::flags(c_), 0u);
  }
}

// The command that waits for buffers and the buffer call that supplies (or gives back) the
// last one, on two threads at once: exactly one completion, whichever side finishes first.
TEST_F(CompletionChecks, CommandAndLastBufferAtOnceCompleteOnce) {
  struct race_case {
    const char* name;
    OMX_STATETYPE from;
    OMX_COMMANDTYPE cmd;
    OMX_U32 param;       // target state or port
    bool allocate;       // the buffer call adds the last buffer (else frees it)
    bool output_enabled; // port 1 enabled before the command
    uint32_t pending;    // the bit the command waits with
    ring_entry done;     // the one completion expected
  };
  const race_case cases[] = {
      {"Loaded to Idle", OMX_StateLoaded, OMX_CommandStateSet, OMX_StateIdle, true, true,
       IDLE_PENDING, {0, OMX_StateIdle, k_ev}},
      {"Idle to Loaded", OMX_StateIdle, OMX_CommandStateSet, OMX_StateLoaded, false, true,
       LOADING_PENDING, {0, OMX_StateLoaded, k_ev}},
      {"disable port 1 in Idle", OMX_StateIdle, OMX_CommandPortDisable, 1, false, true,
       OUTPUT_DISABLE_PENDING, {2, 1, k_ev}},
      {"enable port 1 in Idle", OMX_StateIdle, OMX_CommandPortEnable, 1, true, false,
       OUTPUT_ENABLE_PENDING, {3, 1, k_ev}},
  };
  for (const race_case& r : cases) {
    SCOPED_TRACE(r.name);
    for (int round = 0; round < 2000; ++round) {
      peer::set_state(c_, r.from);
      peer::set_flags(c_, 0);
      peer::set_enabled(c_, true, r.output_enabled);
      peer::mark_allocated(c_, 0, 0xF, r.allocate);
      peer::mark_allocated(c_, 1, 0xF, false);
      peer::mark_allocated(c_, 1, r.allocate ? 0x7 : 0x8);
      std::atomic<bool> go{false};
      std::thread command([&] {
        while (!go.load()) {
        }
        peer::run_proxy(c_, r.cmd, r.param);
      });
      std::thread buffer([&] {
        while (!go.load()) {
        }
        peer::mark_allocated(c_, 1, 0x8, r.allocate);
        if (r.allocate) {
          peer::allocation_checks(c_, 1);
        } else {
          peer::release_checks(c_, 1, true);
        }
      });
      go.store(true);
      command.join();
      buffer.join();
      size_t done = 0;
      for (const ring_entry& e : posted()) done += e == r.done;
      ASSERT_EQ(done, 1u) << "round " << round;
      ASSERT_EQ(peer::flags(c_) & r.pending, 0u) << "round " << round;
    }
  }
}

TEST_F(CompletionChecks, IdleBeforeEnableAndOnlyFromLoaded) {
  peer::mark_allocated(c_, 0, 0xF);
  peer::mark_allocated(c_, 1, 0xF);
  peer::set_flags(c_, IDLE_PENDING | OUTPUT_ENABLE_PENDING);
  peer::allocation_checks(c_, 1);
  EXPECT_EQ(posted(), (std::vector<ring_entry>{{0, OMX_StateIdle, k_ev}, {3, 1, k_ev}}));
  // A move to Idle from Executing waits for the stop, not for buffers.
  peer::set_state(c_, OMX_StateExecuting);
  peer::set_flags(c_, IDLE_PENDING);
  peer::allocation_checks(c_, 0);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(peer::flags(c_), static_cast<uint32_t>(IDLE_PENDING));
}

TEST_F(CompletionChecks, DisabledPortNeedsNoBuffers) {
  peer::set_enabled(c_, true, false);
  peer::mark_allocated(c_, 0, 0xF);
  peer::set_flags(c_, IDLE_PENDING);
  peer::allocation_checks(c_, 0);
  EXPECT_EQ(posted(), (std::vector<ring_entry>{{0, OMX_StateIdle, k_ev}}));
}

TEST_F(CompletionChecks, FreeBufferStateRules) {
  struct rule_case {
    OMX_STATETYPE state;
    uint32_t flags;
    bool port_enabled;
    OMX_ERRORTYPE result;
    bool unpopulated_posted;
  };
  const rule_case cases[] = {
      {OMX_StateIdle, LOADING_PENDING, true, OMX_ErrorNone, false},
      {OMX_StateExecuting, 0, false, OMX_ErrorNone, false},
      // Refused: the port keeps its buffer, so it lost nothing to report.
      {OMX_StateExecuting, 0, true, OMX_ErrorIncorrectStateOperation, false},
      {OMX_StatePause, 0, true, OMX_ErrorIncorrectStateOperation, false},
      {OMX_StateIdle, 0, true, OMX_ErrorNone, true},
      {OMX_StateLoaded, 0, true, OMX_ErrorNone, true},
      {OMX_StateWaitForResources, 0, true, OMX_ErrorNone, true},
      {OMX_StateInvalid, 0, true, OMX_ErrorNone, false},
  };
  for (const rule_case& r : cases) {
    for (OMX_U32 port : {0u, 1u}) {
      SCOPED_TRACE(::testing::Message() << r.state << " port " << port);
      peer::set_state(c_, r.state);
      peer::set_flags(c_, r.flags);
      peer::set_enabled(c_, port == 0 ? r.port_enabled : true, port == 1 ? r.port_enabled : true);
      EXPECT_EQ(peer::free_state_check(c_, port), r.result);
      std::vector<ring_entry> want;
      if (r.unpopulated_posted) want.push_back({1, static_cast<uintptr_t>(OMX_ErrorPortUnpopulated), k_ev});
      EXPECT_EQ(posted(), want);
    }
  }
}

TEST_F(CompletionChecks, ReleaseCompletesDisableAndLoadedOnce) {
  peer::set_state(c_, OMX_StateIdle);
  peer::mark_allocated(c_, 0, 0x1);
  peer::mark_allocated(c_, 1, 0x1);
  peer::set_flags(c_, LOADING_PENDING | INPUT_DISABLE_PENDING);
  peer::mark_allocated(c_, 0, 0x1, false);
  peer::release_checks(c_, 0, true);
  EXPECT_EQ(posted(), (std::vector<ring_entry>{{2, 0, k_ev}}));
  // A refused release completes no Loaded, even with nothing left.
  peer::mark_allocated(c_, 1, 0x1, false);
  peer::release_checks(c_, 1, false);
  EXPECT_TRUE(posted().empty());
  peer::release_checks(c_, 1, true);
  EXPECT_EQ(posted(), (std::vector<ring_entry>{{0, OMX_StateLoaded, k_ev}}));
  peer::release_checks(c_, 1, true);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(peer::flags(c_), 0u);
}

}  // namespace
