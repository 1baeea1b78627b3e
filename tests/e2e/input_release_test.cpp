// Input buffers freed while the component's own input buffers still travel. In the default
// mode the client's buffer comes back as soon as its bytes are copied, while the internal
// buffer of its slot may be with the driver, or on its way back: a slot is released only once
// that internal buffer is home, so nothing the driver holds is freed (the emulator records
// that as a violation) and no event or framing step touches a released slot (the sanitizer
// variants see any such touch). Frame mode runs the same scenarios. Through the IL core only.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tests/e2e/hostile_client.h"
#include "tests/e2e/stream_slices.h"

namespace {

using namespace hostile;

class InputReleaseInEachMode : public HostileClientInEachMode {};

// Allocates a whole input population again after port 0 was disabled, and enables the port.
bool enable_input_again(client& c) {
  const size_t from = c.events().size();
  if (c.comp()->SendCommand(c.handle(), OMX_CommandPortEnable, kIn, nullptr) != OMX_ErrorNone)
    return false;
  const OMX_PARAM_PORTDEFINITIONTYPE def = c.port(kIn);
  for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
    OMX_BUFFERHEADERTYPE* h = nullptr;
    if (c.comp()->AllocateBuffer(c.handle(), &h, kIn, &c, def.nBufferSize) != OMX_ErrorNone)
      return false;
    c.inputs.push_back(h);
  }
  return c.wait_event(cmd_done(OMX_CommandPortEnable, kIn), from);
}

// Streaming with buffers of random lengths, port 0 is disabled again and again at a varying
// moment and every input buffer freed until accepted (a buffer still held is refused with
// OMX_ErrorIncorrectStateOperation and tried again), then the port is enabled with a new
// population and streaming goes on. Each disable completes, no freed header comes back, the
// driver held nothing that was freed and no error is reported.
TEST_P(InputReleaseInEachMode, InputDisableWhileStreamingFreesOnlyWhatIsHome) {
  constexpr int kRounds = 6;
  constexpr int kCycles = 5;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t seed = 1600u + static_cast<uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    client c(kAvc, frame_mode());
    ASSERT_TRUE(c.ok());
    c.slow_reads = 1 + round % 3;
    ASSERT_TRUE(c.to_executing());
    std::mutex lock;
    stream_slices slices(true, frame_mode(), seed);  // lock
    std::set<OMX_BUFFERHEADERTYPE*> freed;           // lock
    int freed_came_back = 0;                         // lock
    std::atomic<bool> disabling{false};
    auto send_next = [&](OMX_BUFFERHEADERTYPE* h) {
      std::vector<uint8_t> bytes;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (freed.count(h) != 0) ++freed_came_back;
        if (disabling.load()) return;
        bytes = slices.next();
      }
      (void)c.send(h, bytes, 0);
    };
    c.after_empty = send_next;
    c.after_fill = [&](OMX_BUFFERHEADERTYPE* h) { (void)c.comp()->FillThisBuffer(c.handle(), h); };
    for (auto* h : c.outputs) ASSERT_EQ(c.comp()->FillThisBuffer(c.handle(), h), OMX_ErrorNone);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      {
        std::lock_guard<std::mutex> hold(lock);
        freed.clear();
      }
      for (auto* h : c.inputs) send_next(h);
      uint32_t wait_for = 0;
      {
        std::lock_guard<std::mutex> hold(lock);
        wait_for = slices.pick(40);
      }
      const size_t seen = c.callbacks();
      ASSERT_TRUE(c.wait([&] { return c.callbacks() >= seen + wait_for; }));
      disabling.store(true);
      const size_t from = c.events().size();
      ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandPortDisable, kIn, nullptr),
                OMX_ErrorNone);
      ASSERT_TRUE(c.free_each(kIn, c.inputs, [&](OMX_BUFFERHEADERTYPE* h) {
        std::lock_guard<std::mutex> hold(lock);
        freed.insert(h);
      }));
      ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandPortDisable, kIn), from));
      ASSERT_TRUE(emu::violations().empty()) << first_violation();
      {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(freed_came_back, 0);
        freed.clear();
      }
      ASSERT_TRUE(enable_input_again(c));
      disabling.store(false);
    }
    c.after_empty = nullptr;
    c.after_fill = nullptr;
    c.expect_no_error();
    ASSERT_TRUE(c.to_loaded());
  }
}

// A few input buffers of random lengths handed in, the output buffers kept, then Invalid; every
// input and output buffer is freed once (a buffer the component still holds, or whose internal
// buffer the driver holds, is refused), then FreeHandle. Nothing the driver held was freed,
// nothing freed was touched, and no callback comes after FreeHandle.
TEST_P(InputReleaseInEachMode, InvalidThenEveryBufferFreedThenFreeHandle) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t seed = 1700u + static_cast<uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    client c(kAvc, frame_mode());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.to_executing());
    stream_slices slices(true, frame_mode(), seed, 8192);
    const size_t handed = 2 + slices.pick(3);
    for (size_t i = 0; i < handed && i < c.inputs.size(); ++i) {
      std::vector<uint8_t> bytes;
      while (bytes.size() < 2) bytes = slices.next();  // no buffer that comes straight back
      ASSERT_EQ(c.send(c.inputs[i], bytes, 0), OMX_ErrorNone);
    }
    const size_t from = c.events().size();
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandStateSet, OMX_StateInvalid, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(
        c.wait_event({OMX_EventError, static_cast<OMX_U32>(OMX_ErrorInvalidState), 0}, from));
    for (OMX_U32 p : {kIn, kOut}) {
      for (auto* h : p == kIn ? c.inputs : c.outputs) {
        const OMX_ERRORTYPE r = c.comp()->FreeBuffer(c.handle(), p, h);
        EXPECT_TRUE(r == OMX_ErrorNone || r == OMX_ErrorIncorrectStateOperation)
            << "port " << p << " answered " << std::hex << r;
      }
    }
    ASSERT_EQ(c.free_handle(), OMX_ErrorNone);
    EXPECT_EQ(c.late_callbacks(), 0);
    ASSERT_TRUE(emu::violations().empty()) << first_violation();
  }
  EXPECT_EQ(emu::open_decoder_fds(), 0u);
  EXPECT_EQ(emu::open_pmem_fds(), 0u);
}

INSTANTIATE_TEST_SUITE_P(InputModes, InputReleaseInEachMode,
                         ::testing::Values(input_mode::frame, input_mode::bytes),
                         [](const ::testing::TestParamInfo<input_mode>& info) {
                           return std::string(info.param == input_mode::frame ? "FrameMode"
                                                                              : "DefaultMode");
                         });

}  // namespace
