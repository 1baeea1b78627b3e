// The client's view of the state moves that wait for buffers: a move to Loaded that the client
// keeps handing buffers to, a move to Idle while timestamp reordering holds a picture, and events
// that find their ring full while the message thread is kept inside a callback. Through the IL
// core, with the emulator's synthetic backend as the driver.
#include <future>
#include <mutex>
#include <thread>

#include "tests/e2e/hostile_client.h"

namespace {

using namespace hostile;

constexpr char kVc1[] = "OMX.vexa.video.decoder.vc1";
constexpr char kWmv[] = "OMX.vexa.video.decoder.wmv";

// Frees every buffer of both ports and waits for Loaded; each FreeBuffer must be accepted at
// once, since nothing was taken from the client after the move was asked for.
void free_all_at_once_and_wait_loaded(client& c, size_t from) {
  for (OMX_U32 p : {kIn, kOut}) {
    for (auto* h : p == kIn ? c.inputs : c.outputs) {
      EXPECT_EQ(c.comp()->FreeBuffer(c.handle(), p, h), OMX_ErrorNone) << "port " << p;
    }
  }
  c.inputs.clear();
  c.outputs.clear();
  EXPECT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, OMX_StateLoaded), from));
}

// Once Idle to Loaded is asked for, EmptyThisBuffer and FillThisBuffer take nothing: the buffer
// stays with the client, which frees it at once, and Loaded completes.
TEST_P(HostileClientInEachMode, BuffersHandedInWhileMovingToLoadedAreRefused) {
  client c(kAvc, frame_mode());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_idle());
  const size_t from = c.events().size();
  ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  EXPECT_EQ(c.send(c.inputs[0], c.unit(0)), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c.comp()->FillThisBuffer(c.handle(), c.outputs[0]), OMX_ErrorIncorrectStateOperation);
  free_all_at_once_and_wait_loaded(c, from);
  EXPECT_TRUE(c.emptied().empty());
  EXPECT_TRUE(c.filled().empty());
  EXPECT_EQ(emu::request_count(VDEC_IOCTL_DECODE_FRAME), 0u);
  EXPECT_EQ(emu::request_count(VDEC_IOCTL_FILL_OUTPUT_BUFFER), 0u);
  c.expect_no_error();
}

// Buffers handed in during Idle come back through the move to Loaded; a client that hands each
// one in again from its callback is refused there, and every buffer is still freed and Loaded
// reached. Each buffer comes back exactly once.
TEST_P(HostileClientInEachMode, BuffersHandedInAgainFromCallbacksDuringTheMoveToLoaded) {
  client c(frame_mode() ? kAvc : kMpeg4, frame_mode());
  ASSERT_TRUE(c.ok());
  hand_in_while_idle(c, frame_mode());
  for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
  // In the default mode the client's buffers are back once their bytes are copied, before the
  // command: only what comes back after it is handed in again.
  if (!frame_mode()) {
    ASSERT_TRUE(c.wait([&] { return c.emptied().size() == c.inputs.size(); }));
  }
  std::atomic<int> accepted{0};
  c.after_empty = [&](OMX_BUFFERHEADERTYPE* h) {
    if (c.send(h, c.unit(0)) == OMX_ErrorNone) accepted.fetch_add(1);
  };
  c.after_fill = [&](OMX_BUFFERHEADERTYPE* h) {
    if (c.comp()->FillThisBuffer(c.handle(), h) == OMX_ErrorNone) accepted.fetch_add(1);
  };
  const std::vector<OMX_BUFFERHEADERTYPE*> inputs = c.inputs;
  const std::vector<OMX_BUFFERHEADERTYPE*> outputs = c.outputs;
  ASSERT_TRUE(c.to_loaded());
  EXPECT_EQ(accepted.load(), 0);
  const auto emptied = c.emptied();
  const auto filled = c.filled();
  // In the default mode the client's buffers came back before the command; the internal ones
  // came back to the component.
  for (auto* h : inputs) EXPECT_EQ(std::count(emptied.begin(), emptied.end(), h), 1);
  for (auto* h : outputs) EXPECT_EQ(std::count(filled.begin(), filled.end(), h), 1);
  c.expect_no_error();
}

// A client thread hands in every buffer it has back while another asks for Loaded: a buffer
// that slips in as the command is taken goes straight back, so every FreeBuffer is accepted in
// the end and Loaded completes, in every round.
TEST_P(HostileClientInEachMode, BuffersRacingTheMoveToLoadedStillComeBack) {
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    client c(kAvc, frame_mode());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.to_idle());
    // Buffers the client has back, handed in again by the feeder thread.
    std::mutex back_lock;
    std::vector<std::pair<OMX_U32, OMX_BUFFERHEADERTYPE*>> back;
    for (auto* h : c.inputs) back.push_back({kIn, h});
    for (auto* h : c.outputs) back.push_back({kOut, h});
    c.after_empty = [&](OMX_BUFFERHEADERTYPE* h) {
      std::lock_guard<std::mutex> lock(back_lock);
      back.push_back({kIn, h});
    };
    c.after_fill = [&](OMX_BUFFERHEADERTYPE* h) {
      std::lock_guard<std::mutex> lock(back_lock);
      back.push_back({kOut, h});
    };
    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread feeder([&] {
      size_t next = 0;
      while (!stop.load()) {
        std::vector<std::pair<OMX_U32, OMX_BUFFERHEADERTYPE*>> now;
        {
          std::lock_guard<std::mutex> lock(back_lock);
          now.swap(back);
        }
        for (auto [port, h] : now) {
          const OMX_ERRORTYPE r = port == kIn ? c.send(h, c.unit(next++))
                                              : c.comp()->FillThisBuffer(c.handle(), h);
          if (r == OMX_ErrorNone) {
            handed.fetch_add(1);
          } else {
            std::lock_guard<std::mutex> lock(back_lock);
            back.push_back({port, h});
          }
        }
        std::this_thread::yield();
      }
    });
    // The command goes out while the feeder is handing buffers in: after a few of them (the
    // round decides how many), with no callback to wait for in Idle.
    const int before = round % static_cast<int>(c.inputs.size() + c.outputs.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (handed.load() < before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_GE(handed.load(), before);
    const size_t from = c.events().size();
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateLoaded, nullptr),
              OMX_ErrorNone);
    stop.store(true);
    feeder.join();
    ASSERT_TRUE(c.free_each(kIn, c.inputs));
    ASSERT_TRUE(c.free_each(kOut, c.outputs));
    ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, OMX_StateLoaded), from));
    ASSERT_TRUE(emu::violations().empty()) << first_violation();
  }
}

// VC-1 and WMV timestamp reordering holds the first picture back until the next one. When the
// stop's flush is refused, nothing comes from the driver to let it go: the move to Idle still
// completes only with that buffer back with the client.
class HostileReorderClient : public HostileClient,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileReorderClient, IdleWaitsForThePictureReorderingHolds) {
  client c(GetParam(), true);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_executing());
  // Only one output buffer goes to the driver: once its picture is held, the driver holds none.
  OMX_BUFFERHEADERTYPE* const out = c.outputs[0];
  ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), out), OMX_ErrorNone);
  ASSERT_EQ(c.send(c.inputs[0], c.unit(0), OMX_BUFFERFLAG_ENDOFFRAME, 1000), OMX_ErrorNone);
  auto driver = emu::latest_decoder();
  ASSERT_NE(driver, nullptr);
  auto picture_delivered = [&] {
    for (const auto& m : driver->delivered())
      if (m.msgcode == DRV_MSG_OUTPUT_DONE) return true;
    return false;
  };
  for (size_t n = 1; !picture_delivered(); ++n) ASSERT_TRUE(driver->wait_delivered(n));
  // Whether the buffer was back when Idle completed, looked at as the client hears it.
  std::atomic<int> back_at_idle{-1};
  c.after_event = [&](const client_event& e) {
    if (e == cmd_done(OMX_CommandStateSet, OMX_StateIdle)) {
      const auto filled = c.filled();
      back_at_idle.store(static_cast<int>(std::count(filled.begin(), filled.end(), out)));
    }
  };
  emu::refuse(VDEC_IOCTL_CMD_FLUSH);
  ASSERT_TRUE(c.to_state(OMX_StateIdle));
  EXPECT_EQ(emu::faults_fired(), 1);
  // The event is recorded before the hook runs; the hook is over by the next wake-up.
  ASSERT_TRUE(c.wait([&] { return back_at_idle.load() != -1; }));
  EXPECT_EQ(back_at_idle.load(), 1) << "the held picture's buffer was not back at Idle";
  // The refused flush is the one error the client hears.
  EXPECT_EQ(c.count({OMX_EventError, static_cast<OMX_U32>(OMX_ErrorHardware), 0}), 1u);
  c.after_event = [](const client_event&) {};
  ASSERT_TRUE(c.to_loaded());
  const auto filled = c.filled();
  EXPECT_EQ(std::count(filled.begin(), filled.end(), out), 1);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileReorderClient, ::testing::Values(kVc1, kWmv),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param == kVc1 ? "Vc1" : "Wmv");
                         });

// The message thread is kept inside a client callback while a client thread posts more events
// than the command ring holds (each FreeBuffer of an enabled port in Idle reports the port's
// lost buffer): the event that finds the ring full is lost, and the client hears of the loss
// as an error event once the message thread goes on.
TEST_F(HostileClient, EventsLostToAFullRingAreReported) {
  client c(kAvc, true);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_idle());
  std::promise<void> entered;
  std::promise<void> go_on;
  std::shared_future<void> go_on_future = go_on.get_future().share();
  std::atomic<bool> hold{true};
  c.after_event = [&](const client_event& e) {
    if (e == cmd_done(OMX_CommandFlush, kOut) && hold.exchange(false)) {
      entered.set_value();
      go_on_future.wait();
    }
  };
  ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandFlush, kOut, nullptr), OMX_ErrorNone);
  ASSERT_EQ(entered.get_future().wait_for(kTimeout), std::future_status::ready);
  // More lost-buffer errors than a ring of 100 entries holds.
  constexpr int kPosts = 120;
  const OMX_U32 size = c.port(kOut).nBufferSize;
  for (int i = 0; i < kPosts; ++i) {
    ASSERT_EQ(c.comp()->FreeBuffer(c.handle(), kOut, c.outputs[0]), OMX_ErrorNone);
    ASSERT_EQ(c.comp()->AllocateBuffer(c.handle(), &c.outputs[0], kOut, &c, size), OMX_ErrorNone);
  }
  go_on.set_value();
  // The ring took as many as it holds; the rest were lost.
  constexpr size_t kRingEntries = 100;
  const client_event unpopulated{OMX_EventError, static_cast<OMX_U32>(OMX_ErrorPortUnpopulated), 0};
  ASSERT_TRUE(c.wait([&] { return c.count(unpopulated) == kRingEntries; }));
  c.fence();
  const client_event lost{OMX_EventError, static_cast<OMX_U32>(OMX_ErrorInsufficientResources), 0};
  EXPECT_GE(c.count(lost), 1u);
  EXPECT_EQ(c.count(unpopulated), kRingEntries);
  ASSERT_TRUE(c.to_loaded());
}

INSTANTIATE_TEST_SUITE_P(InputModes, HostileClientInEachMode,
                         ::testing::Values(input_mode::frame, input_mode::bytes),
                         input_mode_name);

}  // namespace
