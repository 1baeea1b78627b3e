// component_init, component_deinit and destruction on the emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "tests/component/component_fixture.h"
#include "vexa_extensions.h"

namespace {

using harlow::test::ComponentFixture;
using harlow::test::eventually;
using peer = omx_vdec_test_peer;

// Gives the value of the newest recorded request with this code. Zero also stands for "no such
// request", so it only proves something where the expected value is not zero. Requests stay
// recorded until cleared, which is why the loops call clear_requests before each init.
uint32_t last_value(unsigned long code) {
  auto r = harlow::emu::requests(code);
  return r.empty() ? 0 : r.back().value;
}

// The capture keeps its lines until clear_capture, so a line left by an earlier loop pass would
// satisfy this too. Tests that look for the same text in several passes clear the capture at the
// start of each one.
bool logged(const char* text) { return harlow::log::captured_contains(text); }

// Position of the first captured line equal to `text`, or -1.
long log_position(const std::string& text) {
  // Comparing two positions from the same capture tells which of two things was logged first. The
  // match is on the whole line, including its leading and trailing newlines, so a line that merely
  // contains the text does not count.
  auto lines = harlow::log::captured();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text == text) return static_cast<long>(i);
  }
  return -1;
}

// What one component name must lead to. Role and coding do not identify a row: the vc1 and wmv
// names share both and differ only in the codec number, 11 against 12.
struct name_case {
  const char* name;
  const char* role;
  uint32_t codec;
  OMX_VIDEO_CODINGTYPE coding;
  uint32_t framer;
  bool reorder;  // timestamp reordering, picture order 2 asked of the driver
};

// Other tests pick rows by index, so the order matters: 3 is the one row with H.264 objects, 4 and
// 5 are the rows with reordering, and the hundred-cycle test counts on six rows. A new row belongs
// at the end, together with a change to that modulus.
const name_case k_names[] = {
    {"OMX.vexa.video.decoder.mpeg4", "video_decoder.mpeg4", 3, OMX_VIDEO_CodingMPEG4, 0, false},
    {"OMX.vexa.video.decoder.h263", "video_decoder.h263", 2, OMX_VIDEO_CodingH263, 1, false},
    {"OMX.vexa.video.decoder.divx", "video_decoder.divx", 6, OMX_VIDEO_CodingDivx, 0, false},
    {"OMX.vexa.video.decoder.avc", "video_decoder.avc", 1, OMX_VIDEO_CodingAVC, 2, false},
    {"OMX.vexa.video.decoder.vc1", "video_decoder.vc1", 11, OMX_VIDEO_CodingWMV, 3, true},
    {"OMX.vexa.video.decoder.wmv", "video_decoder.vc1", 12, OMX_VIDEO_CodingWMV, 3, true},
};

class Lifecycle : public ComponentFixture {};

// Runs a full init and deinit for each name and compares the component's fields with what the
// emulated driver was sent. The request counts, such as one picture resolution and two buffer
// requirement reads, hold per name only because the records are cleared at the top of the loop.
TEST_F(Lifecycle, EachNameSelectsItsRoleCodecCodingAndFramer) {
  for (const name_case& c : k_names) {
    SCOPED_TRACE(c.name);
    harlow::emu::clear_requests();
    omx_vdec& comp = make();
    ASSERT_EQ(init(c.name), OMX_ErrorNone);
    EXPECT_EQ(state(), OMX_StateLoaded);
    EXPECT_STREQ(peer::role(comp), c.role);
    EXPECT_EQ(last_value(VDEC_IOCTL_SET_CODEC), c.codec);
    EXPECT_EQ(peer::coding(comp), c.coding);
    EXPECT_EQ(peer::framer(comp), c.framer);
    EXPECT_EQ(last_value(VDEC_IOCTL_SET_OUTPUT_FORMAT), VDEC_YUV_FORMAT_NV12);
    auto picres = harlow::emu::requests(VDEC_IOCTL_SET_PICRES);
    ASSERT_EQ(picres.size(), 1u);
    EXPECT_EQ(picres[0].picsize.width, 1280u);
    EXPECT_EQ(picres[0].picsize.height, 720u);
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_GET_BUFFER_REQ), 2u);
    EXPECT_EQ(peer::drv(comp).ip_buf.buffer_type, 0u);
    EXPECT_EQ(peer::drv(comp).op_buf.buffer_type, 1u);
    EXPECT_GT(peer::drv(comp).op_buf.buffer_size, 0u);
    // The component's own record stays at 1 for all six names, even for vc1 and wmv, where the
    // driver is asked for order 2 below. The record therefore does not tell what the driver was
    // asked for.
    EXPECT_EQ(peer::drv(comp).picture_order, 1u);
    EXPECT_EQ(peer::ts_reorder(comp), c.reorder ? 1u : 0u);
    auto order = harlow::emu::requests(VDEC_IOCTL_SET_PICTURE_ORDER);
    ASSERT_EQ(order.size(), c.reorder ? 1u : 0u);
    if (c.reorder) {
      EXPECT_EQ(order[0].value, 2u);
    }
    EXPECT_EQ(peer::has_h264_objects(comp), c.codec == 1);
    // The driver-event thread waits for messages from the start.
    auto dec = harlow::emu::latest_decoder();
    ASSERT_NE(dec, nullptr);
    EXPECT_TRUE(dec->wait_get_msg_blocked());
    EXPECT_EQ(comp.component_deinit(nullptr), OMX_ErrorNone);
    component_.reset();
  }
  expect_nothing_left();
}

// Names are matched exactly: one character missing, one too many, a trailing space or a lower-case
// prefix is enough to be refused, and a null name is refused in the same way. Unlike a refused
// driver request, a bad name leaves the state Invalid and leaves no pipe and no message thread
// behind.
TEST_F(Lifecycle, UnknownNamesLeaveTheStateInvalidAndTheDriverClosed) {
  // The valid 28 characters followed by 200 more, 228 in all, so that a comparison or copy limited
  // to the length of a known name would show. The string has to outlive the array below, which
  // keeps only its c_str pointer.
  const std::string long_name = std::string(k_names[0].name) + std::string(200, 'x');
  const char* const names[] = {"",
                               "OMX.vexa.video.decoder.mpeg",
                               "OMX.vexa.video.decoder.mpeg4x",
                               "OMX.vexa.video.decoder.avc ",
                               "omx.vexa.video.decoder.avc",
                               "OMX.vexa.video.encoder.avc",
                               long_name.c_str(),
                               nullptr};
  for (const char* name : names) {
    SCOPED_TRACE(name ? name : "(null)");
    harlow::emu::clear_requests();
    omx_vdec& comp = make();
    EXPECT_EQ(init(name), OMX_ErrorInvalidComponentName);
    EXPECT_EQ(state(), OMX_StateInvalid);
    EXPECT_EQ(peer::driver_fd(comp), -1);
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_CODEC), 0u);
    // The stop request is sent although no codec was ever set: the driver had been opened by then,
    // and the failure path ends the driver-event thread before the descriptor becomes -1.
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_STOP_NEXT_MSG), 1u);
    EXPECT_FALSE(peer::msg_thread_running(comp));
    EXPECT_FALSE(peer::async_thread_running(comp));
    EXPECT_EQ(peer::pipe_in(comp), -1);
    component_.reset();
  }
  expect_nothing_left();
}

// One driver request made to fail during init, with the result and the traces it must leave. A
// refused request is still recorded, so a refused GET_BUFFER_REQ counts as one read, not zero.
struct refusal_case {
  const char* name;
  unsigned long refused;
  OMX_ERRORTYPE result;
  std::vector<unsigned long> skipped;  // requests that must not be issued
  size_t buffer_reads;                 // GET_BUFFER_REQ requests issued
};

// The rows together pin the order of set-up: codec, output format, picture resolution, two buffer
// requirement reads, then the picture order for vc1 and wmv. Refusing the codec leaves 0 reads,
// refusing the first read leaves 1, and refusing the picture order leaves 2 and gives a different
// error code.
TEST_F(Lifecycle, RefusedSetUpEndsThroughTheFailurePath) {
  const refusal_case cases[] = {
      {k_names[0].name, VDEC_IOCTL_SET_CODEC, OMX_ErrorInsufficientResources,
       {VDEC_IOCTL_SET_OUTPUT_FORMAT, VDEC_IOCTL_SET_PICRES}, 0},
      {k_names[1].name, VDEC_IOCTL_SET_OUTPUT_FORMAT, OMX_ErrorInsufficientResources,
       {VDEC_IOCTL_SET_PICRES}, 0},
      {k_names[2].name, VDEC_IOCTL_SET_PICRES, OMX_ErrorInsufficientResources, {}, 0},
      {k_names[0].name, VDEC_IOCTL_GET_BUFFER_REQ, OMX_ErrorInsufficientResources, {}, 1},
      {k_names[3].name, VDEC_IOCTL_SET_CODEC, OMX_ErrorInsufficientResources,
       {VDEC_IOCTL_SET_OUTPUT_FORMAT, VDEC_IOCTL_SET_PICRES}, 0},
      {k_names[4].name, VDEC_IOCTL_SET_CODEC, OMX_ErrorInsufficientResources,
       {VDEC_IOCTL_SET_PICTURE_ORDER, VDEC_IOCTL_SET_OUTPUT_FORMAT}, 0},
      {k_names[4].name, VDEC_IOCTL_SET_PICTURE_ORDER, OMX_ErrorUnsupportedSetting, {}, 2},
      {k_names[5].name, VDEC_IOCTL_SET_PICTURE_ORDER, OMX_ErrorUnsupportedSetting, {}, 2},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " refusing " + std::to_string(c.refused));
    harlow::emu::reset();
    // Both stop lines checked below are the same for every case, so without this a line from the
    // case before would satisfy them.
    harlow::log::clear_capture();
    harlow::emu::refuse(c.refused);
    omx_vdec& comp = make();
    EXPECT_EQ(init(c.name), c.result);
    // A refused request fails init but leaves the state Loaded, unlike an unknown name, which
    // leaves it Invalid. A later init on the same object is then possible.
    EXPECT_EQ(state(), OMX_StateLoaded);
    for (unsigned long code : c.skipped) EXPECT_EQ(harlow::emu::request_count(code), 0u) << code;
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_GET_BUFFER_REQ), c.buffer_reads);
    EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_STOP_NEXT_MSG), 1u);
    EXPECT_EQ(peer::driver_fd(comp), -1);
    EXPECT_EQ(harlow::emu::open_decoder_fds(), 0u);
    // Only a refused picture order turns reordering off again.
    const bool vc1_family = c.name == k_names[4].name || c.name == k_names[5].name;
    // Reordering is switched on before the codec request goes out: vc1 refusing SET_CODEC still
    // ends with 1, while vc1 refusing SET_PICTURE_ORDER ends with 0. The family test compares
    // pointers, not text, which works because the cases take their names from k_names itself.
    EXPECT_EQ(peer::ts_reorder(comp),
              vc1_family && c.refused != VDEC_IOCTL_SET_PICTURE_ORDER ? 1u : 0u);
    EXPECT_EQ(peer::has_h264_objects(comp), std::string(c.name) == k_names[3].name);
    // The driver-event thread has ended; the message thread waits for the destructor.
    EXPECT_FALSE(peer::async_thread_running(comp));
    EXPECT_TRUE(logged("omx_vdec: Async thread stop\n"));
    EXPECT_TRUE(peer::msg_thread_running(comp));
    component_.reset();
    EXPECT_TRUE(logged("omx_vdec: message thread stop\n"));
  }
  expect_nothing_left();
}

// The two faults are met one after the other: the first pipe comes back with descriptor 0, which
// the component replaces by making a second pipe, and that second call fails. Init then returns
// without the failure path, so the driver stays open and neither thread has started.
TEST_F(Lifecycle, SecondPipeFailureReturnsAtOnceAndTheDestructorStillCleansUp) {
  harlow::sys::fault zero;
  zero.which = harlow::sys::call::pipe;
  zero.zero_fd = true;
  harlow::sys::inject(zero);
  harlow::sys::fault fail;
  fail.which = harlow::sys::call::pipe;
  harlow::sys::inject(fail);
  omx_vdec& comp = make();
  EXPECT_EQ(init(k_names[0].name), OMX_ErrorInsufficientResources);
  EXPECT_EQ(state(), OMX_StateLoaded);
  EXPECT_FALSE(peer::msg_thread_running(comp));
  EXPECT_FALSE(peer::async_thread_running(comp));
  EXPECT_GE(peer::driver_fd(comp), 0);  // left open for the destructor
  component_.reset();
  expect_nothing_left();
}

// A descriptor of 0 has to be swapped for a positive one, whether it came from opening the driver
// or from making the pipe.
TEST_F(Lifecycle, DescriptorZeroIsReplacedForTheDriverAndThePipe) {
  for (harlow::sys::call which : {harlow::sys::call::open, harlow::sys::call::pipe}) {
    SCOPED_TRACE(which == harlow::sys::call::open ? "open" : "pipe");
    harlow::emu::clear_requests();
    harlow::sys::fault zero;
    zero.which = which;
    // The path limits the open fault to the driver device. Without it the fault could be used up
    // by another file that init opens, such as the platform file. A pipe has no path to filter on.
    zero.path = which == harlow::sys::call::open ? VDEC_DEVICE_PATH : nullptr;
    zero.zero_fd = true;
    harlow::sys::inject(zero);
    omx_vdec& comp = make();
    ASSERT_EQ(init(k_names[3].name), OMX_ErrorNone);
    // Shows that the fault was really met; otherwise the checks for positive descriptors would
    // pass without the replacement ever being tried. clear_faults at the end of the pass keeps
    // this count at 1 for the next one.
    EXPECT_EQ(harlow::sys::faults_fired(), 1);
    EXPECT_GT(peer::driver_fd(comp), 0);
    EXPECT_GT(peer::pipe_in(comp), 0);
    EXPECT_GT(peer::pipe_out(comp), 0);
    // Also covers requests made early in init: none may have gone to the descriptor that was
    // replaced.
    for (const auto& r : harlow::emu::requests()) EXPECT_EQ(r.fd, peer::driver_fd(comp));
    EXPECT_EQ(comp.component_deinit(nullptr), OMX_ErrorNone);
    component_.reset();
    harlow::sys::clear_faults();
  }
  expect_nothing_left();
}

// The driver is opened before the pipe is made, so a failed open leaves both descriptors at -1.
// The state stays Invalid here, whereas a pipe failure later in init leaves it Loaded.
TEST_F(Lifecycle, UnopenableDriverReturnsAtOnce) {
  harlow::sys::fault fail;
  fail.which = harlow::sys::call::open;
  fail.path = VDEC_DEVICE_PATH;
  harlow::sys::inject(fail);
  omx_vdec& comp = make();
  EXPECT_EQ(init(k_names[0].name), OMX_ErrorInsufficientResources);
  EXPECT_EQ(state(), OMX_StateInvalid);
  EXPECT_EQ(peer::driver_fd(comp), -1);
  EXPECT_EQ(peer::pipe_in(comp), -1);
  component_.reset();
  expect_nothing_left();
}

// The state forced on the component before deinit and the line it must log for it. The two
// verdicts differ in their leading whitespace as well as in the last word, and must be kept
// exactly as they are logged.
struct deinit_case {
  OMX_STATETYPE state;
  const char* verdict;
};

TEST_F(Lifecycle, DeinitStopsTheDriverEventThreadBeforeClosingInLoadedAndIdle) {
  const deinit_case cases[] = {{OMX_StateLoaded, "\n Playback Ended - PASSED"},
                               {OMX_StateIdle, "\nPlayback Ended - FAILED"}};
  for (const deinit_case& c : cases) {
    SCOPED_TRACE(c.verdict);
    harlow::log::clear_capture();
    omx_vdec& comp = make();
    ASSERT_EQ(init(k_names[0].name), OMX_ErrorNone);
    // Sets the state directly, so the Idle case meets deinit without buffers or a real transition.
    // Deinit is expected to succeed and release everything from Idle too, only with a warning and
    // the other verdict.
    peer::set_state(comp, c.state);
    ASSERT_EQ(comp.post_event(0, 0, 0x11), true);  // whatever is queued is dropped or handled
    EXPECT_EQ(comp.component_deinit(nullptr), OMX_ErrorNone);
    EXPECT_TRUE(logged(c.verdict));
    if (c.state == OMX_StateIdle) {
      EXPECT_TRUE(logged("WARNING:Rxd DeInit,OMX not in LOADED state 2\n"));
    }
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(peer::driver_fd(comp), -1);
    EXPECT_EQ(harlow::emu::open_decoder_fds(), 0u);
    EXPECT_FALSE(peer::async_thread_running(comp));
    // The thread was gone before the driver closed, so it made no request on a closed descriptor.
    long stopped = log_position("omx_vdec: Async thread stop\n");
    long closed = log_position("\n Close the driver instance");
    // Both lines must be found before their order means anything: a missing stop line gives -1,
    // which would be less than any position and let the comparison below pass.
    ASSERT_GE(stopped, 0);
    ASSERT_GE(closed, 0);
    EXPECT_LT(stopped, closed);
    for (ring_id r : {ring_id::command, ring_id::output, ring_id::input}) {
      EXPECT_EQ(peer::ring_size(comp, r), 0u);
    }
    component_.reset();
  }
  expect_nothing_left();
}

// The destructor has to do the whole of deinit's work by itself. It runs on another thread with a
// limit of 30 seconds, so a join that never ends is recorded as a failure.
TEST_F(Lifecycle, DestroyWithoutDeinitStopsEverything) {
  for (const name_case& c : k_names) {
    SCOPED_TRACE(c.name);
    make();
    ASSERT_EQ(init(c.name), OMX_ErrorNone);
    auto done = std::async(std::launch::async, [&] { component_.reset(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  expect_nothing_left();
}

TEST_F(Lifecycle, HundredCyclesLeaveNoDescriptorThreadOrMapping) {
  // One cycle first, so that lazily made process state is not counted as a leak.
  make();
  ASSERT_EQ(init(k_names[0].name), OMX_ErrorNone);
  component_->component_deinit(nullptr);
  component_.reset();
  expect_nothing_left();
  // Taken after the warm-up cycle, so the comparison at the end covers only the hundred cycles
  // that follow.
  const int maps_before = harlow::test::pmem_mapping_count();
  for (int i = 0; i < 100; ++i) {
    make();
    ASSERT_EQ(init(k_names[i % 6].name), OMX_ErrorNone) << i;
    // Even passes deinit first, odd passes leave everything to the destructor. As six is even,
    // each name stays on one path: mpeg4, divx and vc1 are always deinitialised, while h263, avc
    // and wmv are always just destroyed.
    if (i % 2 == 0) component_->component_deinit(nullptr);
    component_.reset();
  }
  expect_nothing_left();
  EXPECT_EQ(harlow::test::pmem_mapping_count(), maps_before);
  EXPECT_EQ(harlow::emu::open_pmem_fds(), 0u);
}

// Holds the message thread inside a client callback so that nobody reads the event pipe, then
// posts more events than the pipe can hold. Posting must return every time, whether or not the
// pipe still has room.
TEST_F(Lifecycle, PostingNeverBlocksOnAFullPipe) {
  omx_vdec& comp = make();
  // The client's handler holds the message thread until the test lets it go.
  static std::promise<void>* release = nullptr;
  std::promise<void> gate;
  release = &gate;
  std::shared_future<void> open = gate.get_future().share();
  static std::shared_future<void>* wait_on = nullptr;
  wait_on = &open;
  static std::atomic<bool> inside{false};
  inside = false;
  // The callback is a plain function pointer, so the lambda cannot capture anything. It reaches
  // the flag and the future through the static variables above, which are set again on each run
  // before the callback can be called.
  OMX_CALLBACKTYPE cb = {[](OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
                           inside = true;
                           wait_on->wait();
                           return OMX_ErrorNone;
                         },
                         nullptr, nullptr};
  ASSERT_EQ(comp.set_callbacks(nullptr, &cb, nullptr), OMX_ErrorNone);
  ASSERT_EQ(init(k_names[0].name), OMX_ErrorNone);
  ASSERT_TRUE(comp.post_event(0, 0, 0x11));
  // Posting may start only once the handler is inside; before that the message thread would still
  // be draining the pipe and it might never fill.
  ASSERT_TRUE(eventually([] { return inside.load(); }));

  // Asks the system for the real size in bytes instead of assuming one. With the usual Linux
  // capacity of 65536 this makes 65600 posts, more than fit even if each post writes a single
  // byte.
  const int capacity = fcntl(peer::pipe_out(comp), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  auto posting = std::async(std::launch::async, [&] {
    for (int i = 0; i < capacity + 64; ++i) comp.post_event(0, 0, 0x0);
  });
  // The outcome is fixed here, before the loop below starts reading, so freeing a stuck poster
  // cannot turn a failure into a pass.
  const bool finished = posting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // A poster stuck in the pipe is freed by reading the pipe here, so the failure is reported
  // instead of hanging the run.
  char sink[4096];
  while (posting.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    (void)read(peer::pipe_in(comp), sink, sizeof(sink));
  }
  release->set_value();
  EXPECT_TRUE(finished) << "post_event blocked on the full pipe";
  harlow::log::clear_capture();
  comp.component_deinit(nullptr);
}

// Lines of the capture equal to `text`.
size_t log_count(const std::string& text) {
  // Counts whole lines, unlike logged(), because the tests below must tell one occurrence from
  // two: a thread that stopped twice or an event handled twice would otherwise go unnoticed.
  size_t n = 0;
  for (const auto& line : harlow::log::captured()) n += line.text == text;
  return n;
}

// The message thread's read of the event pipe fails once, right after it handled an event: an
// interrupted read is read again and the thread goes on handling events; any other error ends
// the thread, which handles nothing more. Either way deinit and destruction join what is left
// and give every descriptor and thread back.
TEST_F(Lifecycle, MessageThreadRereadsAnInterruptedReadAndEndsOnAnyOtherError) {
  // One errno given to a single read of the event pipe, and whether the thread must survive it.
  // The log field is looked at only when goes_on is false, since log_count builds a string from it
  // and must not get null.
  struct read_case {
    int error;
    bool goes_on;
    const char* log;  // the thread's failure line, null when there is none
  };
  // The numbers at the end of the expected lines are the Linux values of the errno in the same
  // row, 5 for EIO and 9 for EBADF.
  const read_case cases[] = {
      {EINTR, true, nullptr},
      {EIO, false, "\nERROR: read from pipe failed, ret -1 errno 5"},
      {EBADF, false, "\nERROR: read from pipe failed, ret -1 errno 9"},
  };
  const std::string hardware = "\n OMX_COMPONENT_GENERATE_HARDWARE_ERROR";
  const std::string stop = "omx_vdec: message thread stop\n";
  for (const read_case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.error));
    omx_vdec& comp = make();
    // The client's handler holds the message thread inside its first event until the fault is
    // in place, so the fault meets the very next read of the pipe.
    static std::atomic<bool> inside{false};
    // A promise can be fulfilled only once, so each case makes its own and stores the new future
    // here, where the captureless callback finds it. Once it is opened, later events of the same
    // case pass through the handler without waiting.
    static std::shared_future<void> gate;
    std::promise<void> open;
    gate = open.get_future().share();
    inside = false;
    OMX_CALLBACKTYPE cb = {[](OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
                             inside = true;
                             gate.wait();
                             return OMX_ErrorNone;
                           },
                           nullptr, nullptr};
    ASSERT_EQ(comp.set_callbacks(nullptr, &cb, nullptr), OMX_ErrorNone);
    ASSERT_EQ(init(k_names[0].name), OMX_ErrorNone);
    // Init logs and reads too. Clearing the capture and the faults after it makes the counts below
    // start from zero for this case.
    harlow::log::clear_capture();
    harlow::sys::clear_faults();
    ASSERT_TRUE(comp.post_event(0, 0, OMX_COMPONENT_GENERATE_HARDWARE_ERROR));
    // The fault must not be injected earlier: the read that fetches the first event could then
    // consume it, and the thread would fail before handling anything.
    ASSERT_TRUE(eventually([] { return inside.load(); }));
    harlow::sys::fault f;
    f.which = harlow::sys::call::read;
    f.error = c.error;
    harlow::sys::inject(f);
    open.set_value();
    ASSERT_TRUE(eventually([] { return harlow::sys::faults_fired() == 1; }));

    // A second event: handled (logged by the dispatcher a second time) only by a live thread.
    if (c.goes_on) {
      ASSERT_TRUE(comp.post_event(0, 0, OMX_COMPONENT_GENERATE_HARDWARE_ERROR));
      // Two lines, one for the event that held the thread and one for the event posted after the
      // failed read.
      EXPECT_TRUE(eventually([&] { return log_count(hardware) == 2; }));
      EXPECT_EQ(log_count(stop), 0u);
      EXPECT_FALSE(harlow::log::captured_contains("read from pipe failed"));
    } else {
      // Waiting for the stop line first makes the next check certain: an event posted from here on
      // finds no thread to take it, so it stays in the command ring, which then holds exactly 1.
      ASSERT_TRUE(eventually([&] { return log_count(stop) == 1; }));
      EXPECT_EQ(log_count(c.log), 1u);
      ASSERT_TRUE(comp.post_event(0, 0, OMX_COMPONENT_GENERATE_HARDWARE_ERROR));
      EXPECT_EQ(peer::ring_size(comp, ring_id::command), 1u) << "nobody takes events any more";
      EXPECT_EQ(log_count(hardware), 1u);
    }
    EXPECT_EQ(comp.component_deinit(nullptr), OMX_ErrorNone);
    auto destroyed = std::async(std::launch::async, [&] { component_.reset(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the destructor did not return";
    // A live thread ends at the end of file the destructor makes; an ended one is not ended twice.
    EXPECT_EQ(log_count(stop), 1u);
    harlow::sys::clear_faults();
  }
  expect_nothing_left();
}

// A platform file and whether it names the reference platform. The content is used only when
// exists is true; a missing file is a case of its own and differs from an empty one.
struct platform_case {
  const char* label;
  bool exists;
  const char* content;
  bool reference;
};

// What lies at the marker path. The tiled field is only half the answer: it takes effect when the
// platform row is a reference one as well.
struct marker_case {
  const char* label;
  enum { regular, missing, symlink, fifo } kind;
  const char* content;
  bool tiled;  // on the reference platform
};

TEST_F(Lifecycle, PlatformFileAndMarkerChooseTheOutputFormat) {
  // Only as many characters as both texts have are compared with "Olvek", and case counts. So
  // "Olvek-MTP v2" matches, as do the shorter "Olv" and even an empty file, while "olvek" does
  // not.
  const platform_case platforms[] = {
      {"Olvek newline", true, "Olvek\n", true},
      {"Olvek and more", true, "Olvek-MTP v2\n", true},
      {"short prefix", true, "Olv", true},
      {"empty file", true, "", true},
      {"lower case", true, "olvek\n", false},
      {"other", true, "Surf\n", false},
      {"missing", false, "", false},
  };
  // Only the first byte decides, so "1" and "1\n" both ask for tiles. The marker has to be a
  // regular file: a link is refused even though its target holds "1", and a fifo must not stall
  // init, although a plain blocking open for reading would wait for a writer.
  const marker_case markers[] = {
      {"one", marker_case::regular, "1", true},
      {"one and more", marker_case::regular, "1\n", true},
      {"zero", marker_case::regular, "0", false},
      {"other byte", marker_case::regular, "x", false},
      {"empty", marker_case::regular, "", false},
      {"missing", marker_case::missing, "", false},
      {"link to a one", marker_case::symlink, "1", false},
      {"fifo", marker_case::fifo, "", false},
  };
  const std::string marker = tmp_ + "/marker/disableoverlay.txt";
  for (const platform_case& p : platforms) {
    for (const marker_case& m : markers) {
      SCOPED_TRACE(std::string(p.label) + " x " + m.label);
      // Each pass starts without the files of the one before, as mkfifo and create_symlink fail on
      // a path that exists. Removing a link leaves its target, so the target is removed
      // separately; removing something that is not there is no error.
      std::filesystem::remove(tmp_ + "/hw_platform");
      std::filesystem::remove(marker);
      std::filesystem::remove(tmp_ + "/target");
      if (p.exists) write_file(tmp_ + "/hw_platform", p.content);
      switch (m.kind) {
        case marker_case::regular:
          write_file(marker, m.content);
          break;
        case marker_case::symlink:
          write_file(tmp_ + "/target", m.content);
          std::filesystem::create_symlink(tmp_ + "/target", marker);
          break;
        case marker_case::fifo:
          ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
          break;
        case marker_case::missing:
          break;
      }
      harlow::emu::clear_requests();
      harlow::log::clear_capture();
      omx_vdec& comp = make();
      ASSERT_EQ(init(k_names[0].name), OMX_ErrorNone);
      // Of the 56 combinations, 8 give the tiled format: the four reference platform rows with the
      // two marker rows that begin with "1". The others must fall back to format 1.
      const bool tiled = p.reference && m.tiled;
      EXPECT_EQ(last_value(VDEC_IOCTL_SET_OUTPUT_FORMAT), tiled ? 2u : 1u);
      EXPECT_EQ(peer::drv(comp).output_format, tiled ? 2u : 1u);
      if (tiled) {
        EXPECT_TRUE(logged(" vdec : TILE format \n"));
      }
      if (!p.exists) {
        EXPECT_TRUE(logged("\n Could not open hw_platform file"));
      }
      // The failure to open the marker is expected in the log only on a reference platform. For a
      // fifo only the resulting format is checked, not a message.
      if (p.reference && (m.kind == marker_case::missing || m.kind == marker_case::symlink)) {
        EXPECT_TRUE(logged(" fopen FAiLED  for disableoverlay.txt\n"));
      }
      comp.component_deinit(nullptr);
      component_.reset();
    }
  }
  expect_nothing_left();
}

TEST_F(Lifecycle, OnlyTheFirstInitOfAnObjectReadsThePlatformFile) {
  write_file(tmp_ + "/hw_platform", "Olvek\n");
  write_file(tmp_ + "/marker/disableoverlay.txt", "1");
  omx_vdec& comp = make();
  // The init fails on the name, yet it has already read the platform file, which uses up the one
  // reading this object does.
  EXPECT_EQ(init("not a decoder"), OMX_ErrorInvalidComponentName);
  EXPECT_TRUE(logged("\n Name of the device is Olvek\n"));
  harlow::log::clear_capture();
  harlow::emu::clear_requests();
  ASSERT_EQ(init(k_names[0].name), OMX_ErrorNone);
  EXPECT_FALSE(logged("\n Name of the device is Olvek\n"));
  // The files still ask for tiles, but the second init does not read them and does not take over
  // the earlier choice, so it sends the plain format 1.
  EXPECT_EQ(last_value(VDEC_IOCTL_SET_OUTPUT_FORMAT), 1u);
  // A live instance refuses another init instead of losing its threads and descriptors.
  EXPECT_EQ(init(k_names[0].name), OMX_ErrorIncorrectStateOperation);
  comp.component_deinit(nullptr);
  component_.reset();
  expect_nothing_left();
}

// The refusal hits a single request, so the second init of the same object goes through. The
// message thread and the pipe left by the failed init are still there and must be reused; an
// unchanged descriptor shows that no second pipe was made.
TEST_F(Lifecycle, ReinitAfterAFailedInitKeepsOnePipeAndOneMessageThread) {
  harlow::emu::refuse(VDEC_IOCTL_SET_CODEC);
  omx_vdec& comp = make();
  EXPECT_EQ(init(k_names[3].name), OMX_ErrorInsufficientResources);
  const int pipe_in = peer::pipe_in(comp);
  ASSERT_EQ(init(k_names[3].name), OMX_ErrorNone);
  EXPECT_EQ(peer::pipe_in(comp), pipe_in);
  EXPECT_TRUE(peer::has_h264_objects(comp));
  comp.component_deinit(nullptr);
  component_.reset();
  expect_nothing_left();
}

TEST_F(Lifecycle, SmallEntryPoints) {
  omx_vdec& comp = make();
  OMX_VERSIONTYPE spec;
  // The outputs start with recognisable patterns, so that any write to them shows, both on refused
  // calls and on successful ones that leave a field alone.
  spec.nVersion = 0xdeadbeef;
  OMX_VERSIONTYPE comp_version;
  comp_version.nVersion = 0x12345678;
  char name[8] = "keep";
  OMX_UUIDTYPE uuid;
  std::memset(uuid, 0x33, sizeof(uuid));
  OMX_INDEXTYPE index = static_cast<OMX_INDEXTYPE>(0x55);
  // Invalid before init.
  EXPECT_EQ(state(), OMX_StateInvalid);
  EXPECT_EQ(comp.get_component_version(nullptr, name, &comp_version, &spec, &uuid),
            OMX_ErrorInvalidState);
  EXPECT_EQ(spec.nVersion, 0xdeadbeefu);
  EXPECT_EQ(comp.get_extension_index(nullptr, name, &index), OMX_ErrorInvalidState);
  // Tunnelling gives the same answer before and after init, while the two calls above check for
  // the Invalid state first.
  EXPECT_EQ(comp.component_tunnel_request(nullptr, 0, nullptr, 0, nullptr),
            OMX_ErrorNotImplemented);

  ASSERT_EQ(init(k_names[1].name), OMX_ErrorNone);
  EXPECT_EQ(comp.get_component_version(nullptr, name, &comp_version, &spec, &uuid),
            OMX_ErrorNone);
  // Success fills in only the spec version; the component version and the name keep what the
  // caller had put there.
  EXPECT_EQ(spec.nVersion, 0x00000101u);
  EXPECT_EQ(comp_version.nVersion, 0x12345678u);
  EXPECT_STREQ(name, "keep");
  // Any output missing: no success that wrote nothing where the client looks.
  struct {
    bool name, version, spec, uuid;
  } const missing[] = {{false, true, true, true}, {true, false, true, true},
                       {true, true, false, true}, {true, true, true, false},
                       {false, false, false, false}};
  // Four rows leave out one output each and the last leaves out all of them. The spec version must
  // stay untouched even where its own pointer is valid, so the pointers are all checked before
  // anything is written.
  for (const auto& m : missing) {
    spec.nVersion = 0xdeadbeef;
    EXPECT_EQ(comp.get_component_version(nullptr, m.name ? name : nullptr,
                                         m.version ? &comp_version : nullptr,
                                         m.spec ? &spec : nullptr, m.uuid ? &uuid : nullptr),
              OMX_ErrorBadParameter);
    EXPECT_EQ(spec.nVersion, 0xdeadbeefu);
  }
  EXPECT_EQ(comp.get_extension_index(nullptr, name, &index), OMX_ErrorNotImplemented);
  EXPECT_EQ(index, static_cast<OMX_INDEXTYPE>(0x55));
  EXPECT_EQ(comp.component_tunnel_request(nullptr, 0, nullptr, 0, nullptr),
            OMX_ErrorNotImplemented);
  comp.component_deinit(nullptr);
}

}  // namespace
