// The event rings, posting with its wake-up byte, the drain order, the Pause rule and the
// once-only hardware-error report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "component/omx_cmd_queue.h"
#include "platform/log.h"
#include "tests/component/vdec_test_peer.h"

namespace {

using harlow::omx_cmd_queue;
using peer = omx_vdec_test_peer;

const char k_full_ring_log[] =
    "ERROR: bool omx_vdec::omx_cmd_queue::insert_entry(unsigned int, unsigned int, unsigned "
    "int)()::Command Queue Full\n";

// Matches complete texts, not parts, over what has been captured since the last clear_capture. A
// test that expects a count of 1 therefore needs the capture emptied before its first event.
int count_logged(const std::string& text) {
  int n = 0;
  for (const auto& e : harlow::log::captured()) n += e.text == text ? 1 : 0;
  return n;
}

// The dispatcher's own lines, in the order they were logged.
std::vector<std::string> dispatcher_lines() {
  static const char* const known[] = {"\n OMX_COMPONENT_GENERATE_HARDWARE_ERROR",
                                      "\n OMX_COMPONENT_GENERATE_FBD failure",
                                      "\n OMX_COMPONENT_GENERATE_EBD failure"};
  std::vector<std::string> out;
  // The three known texts differ from one another, so a captured entry is added at most once,
  // while a line logged twice appears twice. Other log lines are dropped, which lets a test
  // compare the result with an exact list.
  for (const auto& e : harlow::log::captured()) {
    for (const char* k : known) {
      if (e.text == k) out.push_back(e.text);
    }
  }
  return out;
}

TEST(CmdQueue, HoldsOneHundredAndRefusesTheNextUnchanged) {
  harlow::log::clear_capture();
  omx_cmd_queue q;
  // The third word repeats 0 to 6 while the first two count up, so a mixed-up or swapped field
  // shows when the entries come back out: entry 9 is (9, 1009, 2).
  for (uintptr_t i = 0; i < 100; ++i) ASSERT_TRUE(q.insert_entry(i, i + 1000, i % 7));
  // The refused 555 must not turn up in the pops below, so a refusal that overwrote a stored entry
  // would fail there.
  EXPECT_FALSE(q.insert_entry(555, 555, 555));
  EXPECT_EQ(count_logged(k_full_ring_log), 1);
  EXPECT_EQ(q.size(), 100u);

  uintptr_t p1, p2, id;
  ASSERT_TRUE(q.pop_entry(&p1, &p2, &id));
  EXPECT_EQ(p1, 0u);
  EXPECT_TRUE(q.insert_entry(100, 1100, 100 % 7));  // room again after one removal
  for (uintptr_t i = 1; i <= 100; ++i) {
    ASSERT_TRUE(q.pop_entry(&p1, &p2, &id));
    EXPECT_EQ(p1, i);
    EXPECT_EQ(p2, i + 1000);
    EXPECT_EQ(id, i % 7);
  }
  EXPECT_EQ(q.size(), 0u);
}

TEST(CmdQueue, KeepsOrderAcrossTheWrapAndCarriesPointerWideWords) {
  omx_cmd_queue q;
  uintptr_t p1, p2, id;
  for (uintptr_t i = 0; i < 99; ++i) ASSERT_TRUE(q.insert_entry(i, 0, 0));
  for (uintptr_t i = 0; i < 99; ++i) ASSERT_TRUE(q.pop_entry(&p1, &p2, &id));
  // Read and write indices now sit at 99: the next entries step from 99 to 0.
  const uintptr_t wide = ~static_cast<uintptr_t>(0) - 5;
  // The first words start 5 below the top of the type and go down by 99 more, so on a 64-bit host
  // they do not fit in 32 bits and a narrower field in the ring would cut them.
  for (uintptr_t i = 0; i < 100; ++i) ASSERT_TRUE(q.insert_entry(wide - i, i, i + 1));
  // Looks at the id of the oldest entry, 1 for i = 0, without taking it: the loop below still gets
  // 100 entries.
  EXPECT_EQ(q.get_q_msg_type(), 1u);
  for (uintptr_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(q.pop_entry(&p1, &p2, &id));
    EXPECT_EQ(p1, wide - i);
    EXPECT_EQ(p2, i);
    EXPECT_EQ(id, i + 1);
  }
}

TEST(CmdQueue, PopFromEmptyLeavesOutputsUntouched) {
  omx_cmd_queue q;
  uintptr_t p1 = 11, p2 = 22, id = 33;
  EXPECT_FALSE(q.pop_entry(&p1, &p2, &id));
  EXPECT_EQ(p1, 11u);
  EXPECT_EQ(p2, 22u);
  EXPECT_EQ(id, 33u);
  ASSERT_TRUE(q.insert_entry(1, 2, 3));
  q.clear();
  EXPECT_FALSE(q.pop_entry(&p1, &p2, &id));
  EXPECT_EQ(id, 33u);
}

// A component that is not initialised, with an event pipe of the test's, so post_event can be
// watched without any thread draining the rings.
class PostEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    harlow::log::clear_capture();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // wake_bytes reads until nothing is left. With a blocking read end that last read would hang
    // the test, because the write end is still open.
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    read_end_ = fds[0];
    peer::set_pipe(component_, fds[0], fds[1]);
  }

  // Bytes waiting in the pipe.
  std::vector<unsigned char> wake_bytes() {
    std::vector<unsigned char> out;
    unsigned char b;
    while (read(read_end_, &b, 1) == 1) out.push_back(b);
    return out;
  }

  omx_vdec component_;
  int read_end_ = -1;
};

struct routing_case {
  uintptr_t id;
  ring_id ring;
};

TEST_F(PostEvent, RoutesEveryIdToItsRingWithItsWakeUpByte) {
  // Output takes 0x4 and 0xc, input takes 0x5, 0x8 and 0x12, and the other ids go to the command
  // ring. 0x104 has the low byte 0x4, an output id by itself, yet lands in the command ring,
  // because the ring is chosen from the full id.
  const routing_case cases[] = {
      {0x1, ring_id::command},  {0x4, ring_id::output},   {0x5, ring_id::input},
      {0x6, ring_id::command},  {0x8, ring_id::input},    {0xa, ring_id::command},
      {0xb, ring_id::command},  {0xc, ring_id::output},   {0xd, ring_id::command},
      {0xe, ring_id::command},  {0xf, ring_id::command},  {0x10, ring_id::command},
      {0x11, ring_id::command}, {0x12, ring_id::input},   {0x13, ring_id::command},
      {0x14, ring_id::command}, {0x0, ring_id::command},  {0x15, ring_id::command},
      {0x104, ring_id::command},  // only the low byte travels through the pipe
  };
  const uintptr_t header = reinterpret_cast<uintptr_t>(&component_);
  for (const routing_case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(component_.post_event(header, VDEC_STATUS_OK, c.id));
    for (ring_id r : {ring_id::command, ring_id::output, ring_id::input}) {
      std::vector<ring_entry> got = peer::drain(component_, r);
      if (r == c.ring) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (ring_entry{header, VDEC_STATUS_OK, c.id}));
      } else {
        EXPECT_TRUE(got.empty());
      }
    }
    // For 0x104 the expected byte is 0x04. The list has exactly one element, so a second wake-up
    // for the same event would fail here too.
    EXPECT_EQ(wake_bytes(), std::vector<unsigned char>{static_cast<unsigned char>(c.id & 0xFF)});
  }
}

TEST_F(PostEvent, FullRingDropsTheEventButStillWakes) {
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(component_.post_event(i, 0, 0x11));
  EXPECT_FALSE(component_.post_event(1000, 0, 0x11));
  EXPECT_EQ(count_logged(k_full_ring_log), 1);
  // post_event passes on the ring's refusal, but the wake-up byte is written all the same: 100
  // accepted posts and 1 refused give 101 bytes.
  EXPECT_EQ(wake_bytes().size(), 101u);
  std::vector<ring_entry> got = peer::drain(component_, ring_id::command);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.back().param1, 99u);
  // The other rings have room of their own.
  EXPECT_TRUE(component_.post_event(0, 0, 0x4));
}

// Drains run on the test thread here: no message thread exists. Events whose handlers only log
// make the order visible: a hardware error (command ring), and buffer-done events with a
// failure status (output and input rings).
class Drain : public ::testing::Test {
 protected:
  void SetUp() override { harlow::log::clear_capture(); }

  void post(uintptr_t id) {
    // With this failure status the buffer-done events end at a log line, so the zero that post
    // passes as the first word is not used as a buffer header.
    uintptr_t status = id == 0x11 ? 0 : 0x40000001u;
    ASSERT_TRUE(component_.post_event(0, status, id));
  }

  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE handle, OMX_PTR app, OMX_EVENTTYPE event,
                                OMX_U32 data1, OMX_U32 data2, OMX_PTR data) {
    // The app pointer is the fixture given to set_callbacks. The callback runs inside
    // process_event_cb on the test thread, so events_ needs no lock, and a state set here is
    // already in force when the dispatcher goes on to the buffer rings.
    Drain* self = static_cast<Drain*>(app);
    self->events_.push_back({handle, event, data1, data2, data});
    if (self->resume_on_error_) peer::set_state(self->component_, OMX_StateExecuting);
    return OMX_ErrorNone;
  }

  void install_callbacks() {
    OMX_CALLBACKTYPE cb = {on_event, nullptr, nullptr};
    ASSERT_EQ(component_.set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
  }

  struct seen_event {
    OMX_HANDLETYPE handle;
    OMX_EVENTTYPE event;
    OMX_U32 data1;
    OMX_U32 data2;
    OMX_PTR data;
  };

  // The framework builds a new fixture for each test, so the once-only error report starts unspent
  // each time.
  omx_vdec component_;
  std::vector<seen_event> events_;
  bool resume_on_error_ = false;
};

const std::string k_hw = "\n OMX_COMPONENT_GENERATE_HARDWARE_ERROR";
const std::string k_fbd = "\n OMX_COMPONENT_GENERATE_FBD failure";
const std::string k_ebd = "\n OMX_COMPONENT_GENERATE_EBD failure";

TEST_F(Drain, CommandsFirstThenOutputThenInputWhateverThePostingOrder) {
  for (uintptr_t id : {0x8, 0xc, 0x11, 0x8, 0xc, 0x11}) post(id);
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(dispatcher_lines(), (std::vector<std::string>{k_hw, k_hw, k_fbd, k_fbd, k_ebd, k_ebd}));
  for (ring_id r : {ring_id::command, ring_id::output, ring_id::input}) {
    EXPECT_EQ(peer::ring_size(component_, r), 0u);
  }
}

TEST_F(Drain, PauseServesOnlyCommandsAndLeavesTheBufferRings) {
  peer::set_state(component_, OMX_StatePause);
  for (uintptr_t id : {0x8, 0xc, 0x11}) post(id);
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(dispatcher_lines(), std::vector<std::string>{k_hw});
  EXPECT_EQ(peer::ring_size(component_, ring_id::output), 1u);
  EXPECT_EQ(peer::ring_size(component_, ring_id::input), 1u);
  // A later wake-up in Pause still leaves them.
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(peer::ring_size(component_, ring_id::output), 1u);
}

TEST_F(Drain, LeavingPauseDuringADrainLetsTheBufferRingsGoInTheSameDrain) {
  peer::set_state(component_, OMX_StatePause);
  install_callbacks();
  resume_on_error_ = true;  // the client's handler of the error moves the state on
  for (uintptr_t id : {0x8, 0xc, 0x11}) post(id);
  // The command is served first, on_event sets Executing, and the buffer rings are considered
  // after that. A state read once at the start of the drain would leave both buffer events queued.
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(dispatcher_lines(), (std::vector<std::string>{k_hw, k_fbd, k_ebd}));
  EXPECT_EQ(peer::ring_size(component_, ring_id::input), 0u);
}

TEST_F(Drain, HardwareErrorReachesTheClientOnceInALifetime) {
  install_callbacks();
  // Two hardware errors and two failed buffer-done events make four possible reports. The command
  // ring is served first, so its first hardware error is the one sent.
  for (uintptr_t id : {0x11, 0xc, 0x8, 0x11}) post(id);
  omx_vdec::process_event_cb(&component_, 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].handle, &component_.m_cmp);
  EXPECT_EQ(events_[0].event, OMX_EventError);
  EXPECT_EQ(events_[0].data1, static_cast<OMX_U32>(OMX_ErrorHardware));
  EXPECT_EQ(events_[0].data2, 0u);
  EXPECT_EQ(events_[0].data, nullptr);
  // Every failure is still logged by the dispatcher; only the first is sent.
  EXPECT_EQ(dispatcher_lines().size(), 4u);
  EXPECT_EQ(count_logged("\nERROR: Sending OMX_EventError to Client"), 1);
}

TEST_F(Drain, ErrorWithoutHandlerIsNotSpentAndTheNextOneAfterSetCallbacksIsSent) {
  // No callbacks are installed yet. Had this first error used up the single report, the client
  // would see nothing after registering.
  post(0x11);
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(count_logged("\nERROR: Sending OMX_EventError to Client"), 0);
  install_callbacks();
  post(0x11);
  omx_vdec::process_event_cb(&component_, 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].event, OMX_EventError);
}

TEST_F(Drain, IdsWithoutHandlerAreConsumedWithoutEffect) {
  install_callbacks();
  // post gives these ids a failure status as well, so neither the id nor the status may cause a
  // report. The handler is installed to make a wrong report visible in events_.
  for (uintptr_t id : {0x0, 0x2, 0x3, 0x7, 0x9, 0x15, 0x16, 0xff}) post(id);
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(peer::ring_size(component_, ring_id::command), 0u);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(dispatcher_lines().empty());
}

TEST_F(Drain, EventIdWithoutEventHandlerIsLoggedAndConsumed) {
  // No event handler is set in this test. The dispatcher logs that instead of calling through a
  // null pointer, and the entry is gone from the ring all the same.
  post(0x1);
  omx_vdec::process_event_cb(&component_, 0);
  EXPECT_EQ(count_logged("ERROR: static void omx_vdec::process_event_cb(void*, unsigned "
                         "char)()::EventHandler is NULL\n"),
            1);
  EXPECT_EQ(peer::ring_size(component_, ring_id::command), 0u);
}

TEST_F(Drain, NullContextTakesNothing) {
  post(0x11);
  omx_vdec::process_event_cb(nullptr, 0);
  EXPECT_EQ(count_logged("ERROR: static void omx_vdec::process_event_cb(void*, unsigned "
                         "char)()::Context is incorrect, bailing out\n"),
            1);
  EXPECT_EQ(peer::ring_size(component_, ring_id::command), 1u);
}

}  // namespace
