// A client that misuses the component through the IL core only: FreeHandle and FreeBuffer at
// every moment with buffers moving and a slow callback, commands sent faster than they can
// complete, buffers handed in twice, lengths past the port's buffers, empty buffers, and calls
// with pointers missing. Scenarios that do not depend on one frame per buffer run in both input
// modes: one frame per buffer, and the default mode, where the component cuts frames out of
// whatever bytes it is given and hands each client buffer back once its bytes are copied, while
// its own internal buffers travel to the driver. The emulator (synthetic backend) stands for the
// driver; its violation list says when the component released a buffer the driver still held.
// The sanitizer variants catch any touch of a freed header, in the component or in these
// callbacks. The client and the fixtures are in hostile_client.h.
#include "tests/e2e/hostile_client.h"

namespace {

using namespace hostile;

// FreeHandle outside Loaded with buffers moving, in each state and after a different number of
// callbacks each round: it returns with no callback running, none comes after it, and the
// driver held none of the buffers it released.
TEST_P(HostileClientInEachMode, FreeHandleWhileBuffersMoveInEveryState) {
  const OMX_STATETYPE states[] = {OMX_StateExecuting, OMX_StatePause, OMX_StateIdle};
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const OMX_STATETYPE where = states[round % 3];
    client c(round % 2 ? kAvc : kMpeg4, frame_mode());
    ASSERT_TRUE(c.ok());
    c.slow_reads = 1 + round % 8;
    ASSERT_TRUE(c.to_executing());
    keep_moving(c);
    start_moving(c);
    // Let a varying number of callbacks happen first, then go where this round tears down.
    const size_t after = static_cast<size_t>(round % 13);
    ASSERT_TRUE(c.wait([&] { return c.callbacks() >= after + 2; }));
    if (where != OMX_StateExecuting) {
      ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, where, nullptr),
                OMX_ErrorNone);
      if (round % 6 < 3) {
        ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, where)));
      }
    }
    ASSERT_EQ(c.free_handle(), OMX_ErrorNone);
    EXPECT_EQ(c.running_at_release(), 0);
    EXPECT_EQ(c.late_callbacks(), 0);
    ASSERT_TRUE(emu::violations().empty()) << first_violation();
  }
  EXPECT_EQ(emu::open_decoder_fds(), 0u);
  EXPECT_EQ(emu::open_pmem_fds(), 0u);
}

// FreeBuffer of every buffer of a port right after the port's disable, again and again until
// each is accepted: a buffer the component or the driver still holds is refused and stays
// usable, no header comes back after it was freed, and the driver held nothing that was freed
// (in the default mode the client's input buffers are back early, while the internal buffers
// of their slots may still be with the driver). The disable completes, with no error reported.
TEST_P(HostileClientInEachMode, FreeBufferRightAfterDisableNeverReturnsAFreedHeader) {
  constexpr int kRounds = 60;
  for (OMX_U32 port : {kOut, kIn}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("port " + std::to_string(port) + " round " + std::to_string(round));
      client c(kAvc, frame_mode());
      ASSERT_TRUE(c.ok());
      c.slow_reads = 1 + round % 5;
      ASSERT_TRUE(c.to_executing());
      std::mutex freed_lock;
      std::set<OMX_BUFFERHEADERTYPE*> freed;
      std::atomic<int> freed_came_back{0};
      std::atomic<bool> disabling{false};
      auto next = std::make_shared<std::atomic<size_t>>(0);
      auto came_back = [&](OMX_BUFFERHEADERTYPE* h) {
        std::lock_guard<std::mutex> lock(freed_lock);
        if (freed.count(h) != 0) freed_came_back.fetch_add(1);
      };
      // The port being disabled stops getting buffers; the other one goes on.
      c.after_empty = [&](OMX_BUFFERHEADERTYPE* h) {
        came_back(h);
        if (port == kOut || !disabling.load()) (void)c.send(h, c.unit(next->fetch_add(1)));
      };
      c.after_fill = [&](OMX_BUFFERHEADERTYPE* h) {
        came_back(h);
        if (port == kIn || !disabling.load()) (void)c.comp()->FillThisBuffer(c.handle(), h);
      };
      start_moving(c);
      ASSERT_TRUE(c.wait([&] { return c.callbacks() >= static_cast<size_t>(round % 9); }));
      disabling.store(true);
      const size_t from = c.events().size();
      ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandPortDisable, port, nullptr),
                OMX_ErrorNone);
      ASSERT_TRUE(c.free_each(port, port == kIn ? c.inputs : c.outputs,
                              [&](OMX_BUFFERHEADERTYPE* h) {
                                std::lock_guard<std::mutex> lock(freed_lock);
                                freed.insert(h);
                              }));
      ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandPortDisable, port), from));
      ASSERT_TRUE(emu::violations().empty()) << first_violation();
      EXPECT_EQ(freed_came_back.load(), 0);
      c.after_empty = nullptr;
      c.after_fill = nullptr;
      c.expect_no_error();
      // Idle and Loaded with the other port alone.
      ASSERT_TRUE(c.to_loaded());
    }
  }
}

// A port disabled in Idle while the stopped driver keeps buffers handed in there: they come
// back, each is freed once back, and the disable completes without the driver holding a freed
// buffer. Input and output alike.
TEST_P(HostileClientInEachMode, DisableInIdleWithBuffersHandedInCompletes) {
  for (OMX_U32 port : {kIn, kOut}) {
    SCOPED_TRACE("port " + std::to_string(port));
    client c(frame_mode() ? kAvc : kMpeg4, frame_mode());
    ASSERT_TRUE(c.ok());
    if (port == kIn) {
      hand_in_while_idle(c, frame_mode());
    } else {
      ASSERT_TRUE(c.to_idle());
      for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
      ASSERT_TRUE(emu::wait_requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER, c.outputs.size()));
    }
    const size_t from = c.events().size();
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandPortDisable, port, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(c.free_each(port, port == kIn ? c.inputs : c.outputs));
    ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandPortDisable, port), from));
    ASSERT_TRUE(emu::violations().empty()) << first_violation();
    c.expect_no_error();
    ASSERT_TRUE(c.to_loaded());
  }
}

// Idle to Loaded while the stopped driver keeps what was handed in during Idle (in the default
// mode the client's buffers are already back, the internal ones are not): the component takes
// them back before any is freed, every client buffer comes back once, and Loaded completes.
TEST_P(HostileClientInEachMode, LoadedFromIdleTakesBackWhatTheDriverHolds) {
  client c(frame_mode() ? kAvc : kMpeg4, frame_mode());
  ASSERT_TRUE(c.ok());
  hand_in_while_idle(c, frame_mode());
  const std::vector<OMX_BUFFERHEADERTYPE*> given = c.inputs;
  ASSERT_TRUE(c.to_loaded());
  ASSERT_TRUE(emu::violations().empty()) << first_violation();
  const auto back = c.emptied();
  for (auto* h : given) EXPECT_EQ(std::count(back.begin(), back.end(), h), 1);
  c.expect_no_error();
}

// Pause with input buffers queued, then Invalid, then FreeBuffer: a buffer the component still
// holds is refused; nothing freed is touched, and FreeHandle cleans up.
TEST_P(HostileClientInEachMode, FreeBufferInInvalidWithBuffersQueued) {
  // In the default mode the frees race the framer taking the buffers up: many rounds.
  const int rounds = frame_mode() ? 1 : 100;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    client c(kAvc, frame_mode());
    ASSERT_TRUE(c.ok());
    c.slow_reads = 1 + round % 4;
    ASSERT_TRUE(c.to_executing());
    ASSERT_TRUE(c.to_state(OMX_StatePause));
    for (size_t i = 0; i < c.inputs.size(); ++i) ASSERT_EQ(c.send(c.inputs[i], c.unit(i)), OMX_ErrorNone);
    const size_t from = c.events().size();
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateInvalid, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(c.wait_event({OMX_EventError, static_cast<OMX_U32>(OMX_ErrorInvalidState), 0}, from));
    if (frame_mode()) {
      // The paused driver gives nothing back: every buffer is still the component's.
      EXPECT_TRUE(c.emptied().empty());
      for (auto* h : c.inputs) {
        EXPECT_EQ(c.comp()->FreeBuffer(c.handle(), kIn, h), OMX_ErrorIncorrectStateOperation);
      }
    } else {
      // Out of Pause the framer takes the queued buffers up and hands each back once copied: a
      // buffer may be freed only once it is back (and its slot's internal buffer is not with the
      // driver, which the emulator checks).
      for (auto* h : c.inputs) {
        const OMX_ERRORTYPE r = c.comp()->FreeBuffer(c.handle(), kIn, h);
        const auto back = c.emptied();
        if (r == OMX_ErrorNone) {
          EXPECT_EQ(std::count(back.begin(), back.end(), h), 1) << "freed while not back";
        } else {
          EXPECT_EQ(r, OMX_ErrorIncorrectStateOperation);
        }
      }
    }
    ASSERT_EQ(c.free_handle(), OMX_ErrorNone);
    EXPECT_EQ(c.late_callbacks(), 0);
    ASSERT_TRUE(emu::violations().empty()) << first_violation();
  }
}

// A header the component holds is refused at once, and the driver gets it once.
TEST_F(HostileClient, BufferHandedInTwiceIsRefused) {
  client c(kAvc);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_idle());  // the driver keeps what it gets until it is started
  emu::clear_requests();
  ASSERT_EQ(c.send(c.inputs[0], frame(0)), OMX_ErrorNone);
  // The header is the component's now: handed in again as it stands.
  EXPECT_EQ(c.comp()->EmptyThisBuffer(c.handle(), c.inputs[0]), OMX_ErrorIncorrectStateOperation);
  ASSERT_EQ(c.send(c.inputs[1], frame(2)), OMX_ErrorNone);
  ASSERT_TRUE(emu::wait_requests(VDEC_IOCTL_DECODE_FRAME, 2));
  auto decodes = emu::requests(VDEC_IOCTL_DECODE_FRAME);
  ASSERT_EQ(decodes.size(), 2u);
  EXPECT_EQ(decodes[0].frame.client_data, c.inputs[0]);
  EXPECT_EQ(decodes[1].frame.client_data, c.inputs[1]);

  ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), c.outputs[0]), OMX_ErrorNone);
  EXPECT_EQ(c.comp()->FillThisBuffer(c.handle(), c.outputs[0]), OMX_ErrorIncorrectStateOperation);
  ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), c.outputs[1]), OMX_ErrorNone);
  ASSERT_TRUE(emu::wait_requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER, 2));
  auto fills = emu::requests(VDEC_IOCTL_FILL_OUTPUT_BUFFER);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].fill.client_data, c.outputs[0]);
  EXPECT_EQ(fills[1].fill.client_data, c.outputs[1]);
  // A held buffer cannot be freed either; Loaded brings them back first.
  EXPECT_EQ(c.comp()->FreeBuffer(c.handle(), kIn, c.inputs[0]), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c.comp()->FreeBuffer(c.handle(), kOut, c.outputs[0]), OMX_ErrorIncorrectStateOperation);
  OMX_BUFFERHEADERTYPE* in0 = c.inputs[0];
  OMX_BUFFERHEADERTYPE* out0 = c.outputs[0];
  ASSERT_TRUE(c.to_loaded());
  auto back_in = c.emptied();
  auto back_out = c.filled();
  EXPECT_EQ(std::count(back_in.begin(), back_in.end(), in0), 1);
  EXPECT_EQ(std::count(back_out.begin(), back_out.end(), out0), 1);
}

// Every command send_command accepted gets one outcome, in order, however fast they come.
TEST_P(HostileClientInEachMode, EveryAcceptedCommandEndsOnce) {
  struct command_case {
    const char* name;
    int threads;
    int per_thread;
    OMX_U32 port;  // flush port
    size_t completions_per_command;
  };
  const command_case cases[] = {
      {"two flushes of port 1", 1, 2, kOut, 1},
      {"300 flushes of both ports", 1, 300, OMX_ALL, 2},
      {"4 x 100 flushes of both ports", 4, 100, OMX_ALL, 2},
  };
  for (const auto& cc : cases) {
    SCOPED_TRACE(cc.name);
    client c(kAvc, frame_mode());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.to_executing());
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int t = 0; t < cc.threads; ++t) {
      senders.emplace_back([&] {
        for (int i = 0; i < cc.per_thread; ++i) {
          if (c.comp()->SendCommand(c.handle(), OMX_CommandFlush, cc.port, nullptr) !=
              OMX_ErrorNone)
            refused.fetch_add(1);
        }
      });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused.load(), 0);
    const size_t commands = static_cast<size_t>(cc.threads * cc.per_thread);
    auto completions = [&] {
      return c.count(cmd_done(OMX_CommandFlush, kIn)) + c.count(cmd_done(OMX_CommandFlush, kOut));
    };
    ASSERT_TRUE(c.wait([&] { return completions() >= commands * cc.completions_per_command; }))
        << completions() << " completions";
    c.fence();
    EXPECT_EQ(completions(), commands * cc.completions_per_command);
    if (cc.port == OMX_ALL) {
      EXPECT_EQ(c.count(cmd_done(OMX_CommandFlush, kIn)), commands);
      EXPECT_EQ(c.count(cmd_done(OMX_CommandFlush, kOut)), commands);
    }
    for (const auto& e : c.events()) EXPECT_NE(e.event, OMX_EventError) << e.data1;
    ASSERT_TRUE(c.to_loaded());
  }
}

// Pause and Executing sent alternately without waiting: each finds the state the one before it
// left, so every one completes, in the order sent.
TEST_P(HostileClientInEachMode, AlternatingPauseAndExecutingEachComplete) {
  client c(kAvc, frame_mode());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_executing());
  keep_moving(c);
  start_moving(c);
  const size_t from = c.events().size();
  constexpr int kCommands = 100;
  for (int i = 0; i < kCommands; ++i) {
    const OMX_STATETYPE target = i % 2 == 0 ? OMX_StatePause : OMX_StateExecuting;
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, target, nullptr),
              OMX_ErrorNone);
  }
  auto outcomes = [&] {
    std::vector<client_event> out;
    auto all = c.events();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].event == OMX_EventError ||
          (all[i].event == OMX_EventCmdComplete && all[i].data1 == OMX_CommandStateSet))
        out.push_back(all[i]);
    }
    return out;
  };
  ASSERT_TRUE(c.wait([&] { return outcomes().size() >= static_cast<size_t>(kCommands); }))
      << outcomes().size() << " outcomes";
  c.fence();
  auto got = outcomes();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) {
    const OMX_STATETYPE target = i % 2 == 0 ? OMX_StatePause : OMX_StateExecuting;
    EXPECT_EQ(got[static_cast<size_t>(i)], cmd_done(OMX_CommandStateSet, target)) << "command " << i;
  }
  c.after_empty = nullptr;
  c.after_fill = nullptr;
  ASSERT_TRUE(c.to_loaded());
}

// State commands sent back to back from Executing: each is judged against the state the one
// before it left, and answered once, in order.
TEST_P(HostileClientInEachMode, StateCommandsSentAtOnceAreJudgedInTurn) {
  const client_event same{OMX_EventError, static_cast<OMX_U32>(OMX_ErrorSameState), 0};
  struct sequence_case {
    const char* name;
    std::vector<OMX_STATETYPE> targets;
    std::vector<client_event> outcomes;
  };
  const sequence_case cases[] = {
      {"Pause twice", {OMX_StatePause, OMX_StatePause},
       {cmd_done(OMX_CommandStateSet, OMX_StatePause), same}},
      {"Idle twice", {OMX_StateIdle, OMX_StateIdle},
       {cmd_done(OMX_CommandStateSet, OMX_StateIdle), same}},
      {"Pause, Idle, Executing", {OMX_StatePause, OMX_StateIdle, OMX_StateExecuting},
       {cmd_done(OMX_CommandStateSet, OMX_StatePause), cmd_done(OMX_CommandStateSet, OMX_StateIdle),
        cmd_done(OMX_CommandStateSet, OMX_StateExecuting)}},
      {"Idle, Executing, Pause", {OMX_StateIdle, OMX_StateExecuting, OMX_StatePause},
       {cmd_done(OMX_CommandStateSet, OMX_StateIdle),
        cmd_done(OMX_CommandStateSet, OMX_StateExecuting),
        cmd_done(OMX_CommandStateSet, OMX_StatePause)}},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.name);
    client c(kAvc, frame_mode());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.to_executing());
    const size_t from = c.events().size();
    for (OMX_STATETYPE t : sc.targets) {
      ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, t, nullptr), OMX_ErrorNone);
    }
    auto got = [&] {
      auto all = c.events();
      return std::vector<client_event>(all.begin() + static_cast<long>(from), all.end());
    };
    ASSERT_TRUE(c.wait([&] { return got().size() >= sc.outcomes.size(); }));
    c.fence();
    EXPECT_EQ(got(), sc.outcomes);
    ASSERT_TRUE(c.to_loaded());
  }
}

// A frame longer than the port's buffers is refused at EmptyThisBuffer, whatever the header
// says of its own size; nothing reaches the driver.
TEST_F(HostileClient, FrameLongerThanThePortsBuffersIsRefused) {
  struct length_case {
    const char* name;
    bool use_buffer;     // client memory larger than the port's buffers
    bool raise_alloc;    // the client raised nAllocLen
  };
  const length_case cases[] = {
      {"client memory larger than the port's buffers", true, false},
      {"raised nAllocLen", false, true},
  };
  for (const auto& lc : cases) {
    SCOPED_TRACE(lc.name);
    client c(kAvc);
    ASSERT_TRUE(c.ok());
    const OMX_PARAM_PORTDEFINITIONTYPE in = c.port(kIn);
    const OMX_U32 size = in.nBufferSize;
    std::vector<std::vector<OMX_U8>> memory(in.nBufferCountActual,
                                            std::vector<OMX_U8>(size * 2));
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateIdle, nullptr),
              OMX_ErrorNone);
    for (OMX_U32 i = 0; i < in.nBufferCountActual; ++i) {
      OMX_BUFFERHEADERTYPE* h = nullptr;
      ASSERT_EQ(lc.use_buffer ? c.comp()->UseBuffer(c.handle(), &h, kIn, &c,
                                                    static_cast<OMX_U32>(memory[i].size()),
                                                    memory[i].data())
                              : c.comp()->AllocateBuffer(c.handle(), &h, kIn, &c, size),
                OMX_ErrorNone);
      c.inputs.push_back(h);
    }
    const OMX_PARAM_PORTDEFINITIONTYPE out = c.port(kOut);
    for (OMX_U32 i = 0; i < out.nBufferCountActual; ++i) {
      OMX_BUFFERHEADERTYPE* h = nullptr;
      ASSERT_EQ(c.comp()->AllocateBuffer(c.handle(), &h, kOut, &c, out.nBufferSize), OMX_ErrorNone);
      c.outputs.push_back(h);
    }
    ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, OMX_StateIdle)));
    ASSERT_TRUE(c.to_state(OMX_StateExecuting));
    emu::clear_requests();
    OMX_BUFFERHEADERTYPE* h = c.inputs[0];
    const OMX_U32 alloc = h->nAllocLen;
    if (lc.raise_alloc) h->nAllocLen = size * 2;
    h->nOffset = 0;
    h->nFilledLen = size + 1;
    h->nFlags = OMX_BUFFERFLAG_ENDOFFRAME;
    EXPECT_EQ(c.comp()->EmptyThisBuffer(c.handle(), h), OMX_ErrorBadParameter);
    h->nAllocLen = alloc;
    // The same buffer with a frame that fits goes through and comes back.
    h->nFilledLen = size;
    ASSERT_EQ(c.comp()->EmptyThisBuffer(c.handle(), h), OMX_ErrorNone);
    ASSERT_TRUE(c.wait([&] { return !c.emptied().empty(); }));
    EXPECT_EQ(c.emptied()[0], h);
    auto decodes = emu::requests(VDEC_IOCTL_DECODE_FRAME);
    ASSERT_EQ(decodes.size(), 1u);
    EXPECT_EQ(decodes[0].frame.data_length, size);
    ASSERT_TRUE(c.to_loaded());
  }
}

// A buffer the driver fails comes back all the same, after the error report; Idle completes only
// with every buffer back with the client.
TEST_P(HostileClientInEachMode, FailedBuffersComeBackAndIdleWaitsForAll) {
  client c(kAvc, frame_mode());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_executing());
  emu::status_fault f;
  f.msgcode = DRV_MSG_INPUT_DONE;
  emu::inject_status(f);
  const client_event hardware{OMX_EventError, static_cast<OMX_U32>(OMX_ErrorHardware), 0};
  if (frame_mode()) {
    ASSERT_EQ(c.send(c.inputs[0], c.unit(0)), OMX_ErrorNone);
    ASSERT_TRUE(c.wait([&] { return !c.emptied().empty(); }));
    EXPECT_EQ(c.emptied()[0], c.inputs[0]);
    EXPECT_EQ(c.count(hardware), 1u) << "reported before the buffer came back";
  } else {
    // An access unit goes out once the unit after its last one is cut, at the third start
    // code; the client's buffers are back once copied, the failure is reported when the driver
    // is done with the access unit.
    ASSERT_GE(c.inputs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(c.send(c.inputs[i], c.unit(i)), OMX_ErrorNone);
    ASSERT_TRUE(c.wait_event(hardware));
    ASSERT_TRUE(c.wait([&] { return c.emptied().size() == 3; }));
    EXPECT_EQ(c.count(hardware), 1u);
  }

  // Rounds of everything handed in and Idle asked at once: at its completion nothing is held.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<long> held{0};
    std::atomic<long> held_at_idle{-1};
    c.after_empty = [&](OMX_BUFFERHEADERTYPE*) { held.fetch_sub(1); };
    c.after_fill = [&](OMX_BUFFERHEADERTYPE*) { held.fetch_sub(1); };
    std::atomic<long> driver_held_at_idle{-1};
    std::atomic<bool> looked{false};
    c.after_event = [&](const client_event& e) {
      if (e == cmd_done(OMX_CommandStateSet, OMX_StateIdle)) {
        held_at_idle.store(held.load());
        auto driver = emu::latest_decoder();
        driver_held_at_idle.store(driver == nullptr ? -1
                                                    : static_cast<long>(driver->held(0) +
                                                                        driver->held(1)));
        looked.store(true);
      }
    };
    held.store(static_cast<long>(c.inputs.size() + c.outputs.size()));
    for (size_t i = 0; i < c.inputs.size(); ++i) ASSERT_EQ(c.send(c.inputs[i], c.unit(i)), OMX_ErrorNone);
    for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
    ASSERT_TRUE(c.to_state(OMX_StateIdle));
    // The event is recorded before the hook runs; the hook is over by the next wake-up.
    ASSERT_TRUE(c.wait([&] { return looked.load(); }));
    EXPECT_EQ(held_at_idle.load(), 0);
    EXPECT_EQ(driver_held_at_idle.load(), 0) << "buffers still with the driver at Idle";
    c.after_event = nullptr;
    ASSERT_TRUE(c.to_state(OMX_StateExecuting));
  }
  c.after_empty = nullptr;
  c.after_fill = nullptr;
  ASSERT_TRUE(c.to_loaded());
}

// Empty input buffers without the end-of-stream flag go straight back: no end of stream, nothing
// sent to the driver.
TEST_P(HostileClientInEachMode, EmptyBuffersWithoutEndOfStreamComeStraightBack) {
  client c(kAvc, frame_mode());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_executing());
  for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
  emu::clear_requests();
  constexpr size_t kEmpty = 10;
  size_t sent = 0;
  for (size_t i = 0; i < kEmpty; ++i) {
    OMX_BUFFERHEADERTYPE* h = c.inputs[i % c.inputs.size()];
    ASSERT_TRUE(c.wait([&] {
      // The buffer is handed in again only once it came back.
      size_t n = 0;
      for (auto* e : c.emptied()) n += e == h;
      size_t given = 0;
      for (size_t k = 0; k < sent; ++k) given += c.inputs[k % c.inputs.size()] == h;
      return n == given;
    }));
    ASSERT_EQ(c.send(h, {}, 0), OMX_ErrorNone);
    ++sent;
  }
  ASSERT_TRUE(c.wait([&] { return c.emptied().size() == kEmpty; }));
  c.fence();
  EXPECT_EQ(emu::request_count(VDEC_IOCTL_DECODE_FRAME), 0u);
  EXPECT_EQ(c.count({OMX_EventBufferFlag, kOut, OMX_BUFFERFLAG_EOS}), 0u);
  EXPECT_EQ(c.eos_buffers(), 0);
  ASSERT_TRUE(c.to_loaded());
}

// MPEG-4 in frame mode: a first buffer that already holds a picture (VOL headers and the first
// VOP, as a demuxer's first packet) goes to the driver on its own; only headers alone wait to
// travel in front of the next buffer.
TEST_F(HostileClient, Mpeg4FirstBufferWithAPictureIsNotMerged) {
  const std::vector<uint8_t> vol = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09,
                                    0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x08, 0xC8};
  auto vop = [](size_t i) {
    std::vector<uint8_t> v = {0, 0, 1, 0xB6, static_cast<uint8_t>(0x10 + i), 0x55, 0xAA};
    v.resize(40 + i % 16, static_cast<uint8_t>(i));
    return v;
  };
  struct merge_case {
    const char* name;
    bool first_holds_vop;  // the first buffer is VOL + VOP (else VOL alone)
    size_t buffers;
    size_t decodes;  // what the driver gets
  };
  const merge_case cases[] = {
      {"VOL and VOP in the first buffer", true, 30, 30},
      {"VOL alone in the first buffer", false, 31, 30},
  };
  for (const auto& mc : cases) {
    SCOPED_TRACE(mc.name);
    client c(kMpeg4);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.to_executing());
    c.after_fill = [&c](OMX_BUFFERHEADERTYPE* h) {
      if ((h->nFlags & OMX_BUFFERFLAG_EOS) == 0) (void)c.comp()->FillThisBuffer(c.handle(), h);
    };
    for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
    emu::clear_requests();
    for (size_t i = 0; i < mc.buffers; ++i) {
      std::vector<uint8_t> bytes;
      if (i == 0) {
        bytes = vol;
        if (mc.first_holds_vop) {
          auto p = vop(0);
          bytes.insert(bytes.end(), p.begin(), p.end());
        }
      } else {
        bytes = vop(i);
      }
      OMX_BUFFERHEADERTYPE* h = c.inputs[i % c.inputs.size()];
      const size_t uses = i / c.inputs.size();
      ASSERT_TRUE(c.wait([&] {
        size_t n = 0;
        for (auto* e : c.emptied()) n += e == h;
        return n >= uses;
      }));
      const bool last = i + 1 == mc.buffers;
      ASSERT_EQ(c.send(h, bytes, OMX_BUFFERFLAG_ENDOFFRAME | (last ? OMX_BUFFERFLAG_EOS : 0),
                       static_cast<OMX_S64>(i) * 40000),
                OMX_ErrorNone);
    }
    ASSERT_TRUE(c.wait_event({OMX_EventBufferFlag, kOut, OMX_BUFFERFLAG_EOS}));
    EXPECT_EQ(emu::request_count(VDEC_IOCTL_DECODE_FRAME), mc.decodes);
    EXPECT_EQ(c.pictures(), static_cast<int>(mc.decodes));
    c.after_fill = nullptr;
    ASSERT_TRUE(c.to_loaded());
  }
}

// Answers that say what happened.
TEST_P(HostileClientInEachMode, AnswersSayWhatHappened) {
  client c(kAvc, frame_mode());
  ASSERT_TRUE(c.ok());
  // Allocation above what the port's buffers hold.
  ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateIdle, nullptr),
            OMX_ErrorNone);
  for (OMX_U32 p : {kIn, kOut}) {
    const OMX_PARAM_PORTDEFINITIONTYPE def = c.port(p);
    OMX_BUFFERHEADERTYPE* h = nullptr;
    EXPECT_EQ(c.comp()->AllocateBuffer(c.handle(), &h, p, &c, def.nBufferSize + 1),
              OMX_ErrorBadParameter)
        << "port " << p;
    EXPECT_EQ(h, nullptr);
    for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
      ASSERT_EQ(c.comp()->AllocateBuffer(c.handle(), &h, p, &c, def.nBufferSize), OMX_ErrorNone);
      (p == kIn ? c.inputs : c.outputs).push_back(h);
    }
  }
  ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, OMX_StateIdle)));
  ASSERT_TRUE(c.to_state(OMX_StateExecuting));

  // FreeBuffer of what is no buffer of the port: a bad parameter, and no event.
  c.fence();
  const size_t before = c.events().size();
  OMX_BUFFERHEADERTYPE foreign;
  init_record(&foreign);
  struct free_case {
    const char* name;
    OMX_U32 port;
    OMX_BUFFERHEADERTYPE* header;
    OMX_ERRORTYPE result;
  };
  const free_case frees[] = {
      {"null input", kIn, nullptr, OMX_ErrorBadParameter},
      {"null output", kOut, nullptr, OMX_ErrorBadParameter},
      {"foreign input", kIn, &foreign, OMX_ErrorBadParameter},
      {"foreign output", kOut, &foreign, OMX_ErrorBadParameter},
      {"output header on the input port", kIn, c.outputs[0], OMX_ErrorBadParameter},
      // Refused in Executing on an enabled port: it keeps its buffer, so nothing to report.
      {"input in Executing", kIn, c.inputs[0], OMX_ErrorIncorrectStateOperation},
      {"output in Executing", kOut, c.outputs[0], OMX_ErrorIncorrectStateOperation},
  };
  for (const auto& fc : frees) {
    EXPECT_EQ(c.comp()->FreeBuffer(c.handle(), fc.port, fc.header), fc.result) << fc.name;
  }
  c.fence();
  EXPECT_EQ(c.events().size(), before) << "a refused FreeBuffer posts nothing";

  // An already freed header.
  ASSERT_TRUE(c.to_state(OMX_StateIdle));
  ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE* gone = c.inputs[0];
  ASSERT_EQ(c.comp()->FreeBuffer(c.handle(), kIn, gone), OMX_ErrorNone);
  c.inputs.erase(c.inputs.begin());
  c.fence();
  const size_t after_free = c.events().size();
  EXPECT_EQ(c.comp()->FreeBuffer(c.handle(), kIn, gone), OMX_ErrorBadParameter);
  c.fence();
  EXPECT_EQ(c.events().size(), after_free);
  for (OMX_U32 p : {kIn, kOut}) {
    for (auto* h : p == kIn ? c.inputs : c.outputs) {
      ASSERT_EQ(c.comp()->FreeBuffer(c.handle(), p, h), OMX_ErrorNone);
    }
  }
  c.inputs.clear();
  c.outputs.clear();
  ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, OMX_StateLoaded)));

  // Null outputs of the version query and the role enumeration.
  char name[OMX_MAX_STRINGNAME_SIZE];
  OMX_VERSIONTYPE version;
  OMX_VERSIONTYPE spec;
  OMX_UUIDTYPE uuid;
  EXPECT_EQ(c.comp()->GetComponentVersion(c.handle(), name, &version, &spec, &uuid),
            OMX_ErrorNone);
  EXPECT_EQ(spec.nVersion, 0x00000101u);
  EXPECT_EQ(c.comp()->GetComponentVersion(c.handle(), name, &version, nullptr, &uuid),
            OMX_ErrorBadParameter);
  EXPECT_EQ(c.comp()->GetComponentVersion(c.handle(), nullptr, nullptr, nullptr, nullptr),
            OMX_ErrorBadParameter);
  OMX_U8 role[OMX_MAX_STRINGNAME_SIZE];
  EXPECT_EQ(c.comp()->ComponentRoleEnum(c.handle(), role, 0), OMX_ErrorNone);
  EXPECT_STREQ(reinterpret_cast<char*>(role), "video_decoder.avc");
  EXPECT_EQ(c.comp()->ComponentRoleEnum(c.handle(), nullptr, 0), OMX_ErrorBadParameter);
}

INSTANTIATE_TEST_SUITE_P(InputModes, HostileClientInEachMode,
                         ::testing::Values(input_mode::frame, input_mode::bytes),
                         input_mode_name);

}  // namespace
