// OMX_FreeHandle called by the client from inside one of the component's callbacks, in
// Executing with buffers moving, in both input modes. The callback runs on the component's own
// message thread, which teardown would have to wait for and which the unloaded library's code
// would be pulled from under: the call is refused with OMX_ErrorIncorrectStateOperation, the
// component goes on as before (it answers commands and keeps its buffers moving), and the same
// handle is freed once the callback has returned, leaving no descriptor open. The client and
// the fixtures are in hostile_client.h.
#include <tuple>

#include "tests/e2e/hostile_client.h"

namespace {

using namespace hostile;

// The callback the client frees the handle from.
enum class callback_kind { empty_done, fill_done, flush_done, settings_changed };

const char* name_of(callback_kind k) {
  switch (k) {
    case callback_kind::empty_done: return "EmptyBufferDone";
    case callback_kind::fill_done: return "FillBufferDone";
    case callback_kind::flush_done: return "FlushComplete";
    case callback_kind::settings_changed: return "PortSettingsChanged";
  }
  return "?";
}

class FreeHandleInCallback
    : public HostileClient,
      public ::testing::WithParamInterface<std::tuple<callback_kind, input_mode>> {
 protected:
  static callback_kind kind() { return std::get<0>(GetParam()); }
  static bool frame_mode() { return std::get<1>(GetParam()) == input_mode::frame; }
};

TEST_P(FreeHandleInCallback, IsRefusedAndTheHandleIsFreedAfterwards) {
  // The first callback of the chosen kind frees the handle, once; the answer is kept. (Declared
  // before the client, which may still call back while it goes.)
  std::atomic<bool> armed{true};
  std::atomic<bool> tried{false};
  std::atomic<OMX_ERRORTYPE> inside{OMX_ErrorNone};
  client c(kAvc, frame_mode());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_executing());
  const OMX_HANDLETYPE handle = c.handle();
  auto free_here = [&armed, &tried, &inside, handle] {
    if (!armed.exchange(false)) return;
    inside.store(OMX_FreeHandle(handle));
    tried.store(true);
  };
  keep_moving(c);
  auto next = std::make_shared<std::atomic<size_t>>(1000);
  if (kind() == callback_kind::empty_done) {
    c.after_empty = [&c, next, free_here](OMX_BUFFERHEADERTYPE* h) {
      free_here();
      (void)c.send(h, c.unit(next->fetch_add(1)));
    };
  } else if (kind() == callback_kind::fill_done) {
    c.after_fill = [&c, free_here](OMX_BUFFERHEADERTYPE* h) {
      free_here();
      (void)c.comp()->FillThisBuffer(c.handle(), h);
    };
  } else {
    const client_event wanted = kind() == callback_kind::flush_done
                                    ? cmd_done(OMX_CommandFlush, kOut)
                                    : client_event{OMX_EventPortSettingsChanged, kOut, 0};
    c.after_event = [wanted, free_here](const client_event& e) {
      if (e == wanted) free_here();
    };
  }
  start_moving(c);
  ASSERT_TRUE(c.wait([&] { return c.callbacks() >= 4; }));
  if (kind() == callback_kind::flush_done) {
    ASSERT_EQ(c.comp()->SendCommand(c.handle(), OMX_CommandFlush, kOut, nullptr), OMX_ErrorNone);
  } else if (kind() == callback_kind::settings_changed) {
    std::shared_ptr<emu::decoder> dec = emu::latest_decoder();
    ASSERT_NE(dec, nullptr);
    dec->change_settings(640, 480, VDEC_InterlaceFrameProgressive);
  }
  ASSERT_TRUE(c.wait([&] { return tried.load(); })) << "no " << name_of(kind()) << " came";
  EXPECT_EQ(inside.load(), OMX_ErrorIncorrectStateOperation);

  // Nothing changed: the component is still Executing, answers a command through its message
  // thread, and (for the buffer callbacks) keeps the buffers going round.
  OMX_STATETYPE state = OMX_StateInvalid;
  ASSERT_EQ(c.comp()->GetState(c.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateExecuting);
  c.expect_no_error();
  if (kind() == callback_kind::empty_done || kind() == callback_kind::fill_done) {
    const size_t seen = c.callbacks();
    EXPECT_TRUE(c.wait([&] { return c.callbacks() >= seen + 4; }));
  }

  // Outside the callback the same handle is freed as usual.
  ASSERT_EQ(c.free_handle(), OMX_ErrorNone);
  EXPECT_EQ(c.running_at_release(), 0);
  EXPECT_EQ(c.late_callbacks(), 0);
  EXPECT_EQ(emu::open_decoder_fds(), 0u);
  EXPECT_EQ(emu::open_pmem_fds(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    CallbacksAndInputModes, FreeHandleInCallback,
    ::testing::Combine(::testing::Values(callback_kind::empty_done, callback_kind::fill_done,
                                         callback_kind::flush_done,
                                         callback_kind::settings_changed),
                       ::testing::Values(input_mode::frame, input_mode::bytes)),
    [](const ::testing::TestParamInfo<FreeHandleInCallback::ParamType>& info) {
      return std::string(name_of(std::get<0>(info.param))) +
             (std::get<1>(info.param) == input_mode::frame ? "_FrameMode" : "_DefaultMode");
    });

}  // namespace
