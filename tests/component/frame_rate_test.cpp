// The frame-rate tracker and the output timestamp repair: the driver's frame-rate requests come
// from the emulator's log, the tracker's fields from the component.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/component/timing_peer.h"

namespace {

using harlow::test::ComponentFixture;
using timing = omx_vdec_timing_peer;

// Stands both for a tracker that has no previous timestamp and, in the tables, for a frame that
// arrives without one.
constexpr long long M = timing::k_missing;
// The format decides what repair does with a timestamp that goes back: with k_mpeg4_format it
// passes through and is measured, with k_divx_format it is replaced by the previous output plus
// the frame interval.
constexpr uint32_t k_mpeg4_format = 3;
constexpr uint32_t k_divx_format = 6;

// Tracker as after construction or a flush: nothing seen, nothing measured.
constexpr timing::tracker k_fresh = {M, 1, 0, 0, 0};
// Measured at 30 fps from input timestamps (0, 33333).
constexpr timing::tracker k_at_30fps = {M, 0, 33333, 39999, 28571};
// Given by a client as 25 fps.
constexpr timing::tracker k_client_25fps = {M, 1, 40000, 50000, 33333};

// A component on the emulator; each case starts from a tracker state of its own.
class FrameRate : public ComponentFixture {
 protected:
  // A fatal failure here makes gtest skip the test body, so no case runs on a component whose init
  // failed.
  void SetUp() override {
    ComponentFixture::SetUp();
    make();
    ASSERT_EQ(init(harlow::test::k_all_names[0]), OMX_ErrorNone);
  }

  // The tables run many cases on one component, so this puts the tracker and format in place first
  // and clears the recorded requests and the captured log last. What init or an earlier case sent
  // or logged is then not counted for the new case. Call it before injecting a refusal or feeding
  // timestamps.
  void start_case(const timing::tracker& t, uint32_t format = k_mpeg4_format) {
    timing::set_tracker(*component_, t);
    timing::set_decoder_format(*component_, format);
    harlow::emu::clear_requests();
    harlow::log::clear_capture();
  }

  // fps_denominator of every frame-rate request since start_case; each must carry the
  // microsecond numerator.
  std::vector<uint32_t> sent() {
    std::vector<uint32_t> out;
    for (const auto& r : harlow::emu::requests(VDEC_IOCTL_SET_FRAME_RATE)) {
      // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
      // that returns a value.
      EXPECT_EQ(r.rate.fps_numerator, 1000000u);
      out.push_back(r.rate.fps_denominator);
    }
    return out;
  }

  // Compares four of the tracker's five fields; the second one in the initializers above is not
  // checked. Mind the order: prev comes last here but first in those initializers.
  void expect_tracker(uint32_t frm, uint32_t top, uint32_t bot, long long prev) {
    timing::tracker t = timing::get_tracker(*component_);
    EXPECT_EQ(t.frm_int, frm);
    EXPECT_EQ(t.fint_top, top);
    EXPECT_EQ(t.fint_bot, bot);
    EXPECT_EQ(t.prev_ts, prev);
  }
};

// Without min_only, an interval replaces the known one when it lies outside the band. With it,
// only a shorter interval does, even inside the band: starting from 33333, 40000 is ignored and
// 30000 is taken. While no interval is known, both modes take the first usable one.
struct rate_step {
  long long ts;
  bool min_only;
};

// Rows are filled by position, so a field added or moved here shifts the meaning of the table's
// values. An empty sent list is a check too: the steps must cause no request.
struct rate_case {
  const char* label;
  timing::tracker start;
  std::vector<rate_step> steps;
  uint32_t frm, top, bot;  // tracker afterwards
  long long prev;
  std::vector<uint32_t> sent;  // fps_denominator of each request, in order
};

// The smallest gap that no longer fits the 32-bit interval. Cut to 32 bits, a gap of k_2_32 + 5
// would look like 5, so the tracker has to compare the full 64-bit distance first.
constexpr long long k_2_32 = 4294967296LL;

// The expected band lies 5 fps either side of the measured rate, as intervals in microseconds
// rounded down. For 40000 the rate is 25 fps, so top is 1000000 / 20 = 50000 and bot is 1000000 /
// 30 = 33333. Top is held at 1000000 once the rate minus 5 is 1 or less, which also covers a zero
// or negative divisor: 200000 is exactly 5 fps and 250000 is 4 fps. Both edges belong to the band,
// hence the cases at 39999 and 40000, and at 28571 and 28570.
TEST_F(FrameRate, TrackerTable) {
  const rate_case cases[] = {
      {"30 fps: the first seeds, the second measures, the third is inside the band",
       k_fresh,
       {{0, false}, {33333, false}, {66666, false}},
       33333,
       39999,
       28571,
       66666,
       {33333}},
      {"4 fps pins the upper edge at one second",
       k_fresh,
       {{0, false}, {250000, false}},
       250000,
       1000000,
       111111,
       250000,
       {250000}},
      {"just over 6 fps: the upper edge stays below one second",
       k_fresh,
       {{0, false}, {166666, false}},
       166666,
       999976,
       90908,
       166666,
       {166666}},
      {"6 fps: the upper edge would pass one second",
       k_fresh,
       {{0, false}, {166667, false}},
       166667,
       1000000,
       90909,
       166667,
       {166667}},
      {"just under 5 fps: the upper edge would pass 32 bits",
       k_fresh,
       {{0, false}, {199999, false}},
       199999,
       1000000,
       99999,
       199999,
       {199999}},
      {"exactly 5 fps",
       k_fresh,
       {{0, false}, {200000, false}},
       200000,
       1000000,
       100000,
       200000,
       {200000}},
      {"an interval on the upper edge stays",
       k_at_30fps,
       {{0, false}, {39999, false}},
       33333,
       39999,
       28571,
       39999,
       {}},
      {"an interval on the lower edge stays",
       k_at_30fps,
       {{0, false}, {28571, false}},
       33333,
       39999,
       28571,
       28571,
       {}},
      {"one past the upper edge",
       k_at_30fps,
       {{0, false}, {40000, false}},
       40000,
       50000,
       33333,
       40000,
       {40000}},
      {"one below the lower edge",
       k_at_30fps,
       {{0, false}, {28570, false}},
       28570,
       33331,
       24998,
       28570,
       {28570}},
      {"min only: a longer interval never replaces a shorter one",
       k_at_30fps,
       {{0, true}, {40000, true}, {90000, true}},
       33333,
       39999,
       28571,
       90000,
       {}},
      {"min only: a shorter one inside the band does",
       k_at_30fps,
       {{0, true}, {30000, true}},
       30000,
       35294,
       26086,
       30000,
       {30000}},
      {"min only with nothing known takes any interval",
       k_fresh,
       {{0, true}, {40000, true}},
       40000,
       50000,
       33333,
       40000,
       {40000}},
      {"a missing timestamp makes the next one only seed",
       k_fresh,
       {{0, false}, {M, false}, {33333, false}},
       0,
       0,
       0,
       33333,
       {}},
      {"the same timestamp twice measures nothing",
       k_fresh,
       {{5, false}, {5, false}},
       0,
       0,
       0,
       5,
       {}},
      {"timestamps going back measure the distance",
       k_fresh,
       {{66666, false}, {33333, false}},
       33333,
       39999,
       28571,
       33333,
       {33333}},
      {"negative timestamps",
       k_fresh,
       {{-33333, false}, {0, false}},
       33333,
       39999,
       28571,
       0,
       {33333}},
      {"a 2^32 gap is a jump, not an interval",
       k_fresh,
       {{0, false}, {k_2_32, false}, {k_2_32 + 33333, false}},
       33333,
       39999,
       28571,
       k_2_32 + 33333,
       {33333}},
      {"a gap of 2^32 + 5 is not an interval of 5",
       k_at_30fps,
       {{0, false}, {k_2_32 + 5, false}},
       33333,
       39999,
       28571,
       k_2_32 + 5,
       {}},
      {"a gap far beyond 32 bits going back",
       k_fresh,
       {{k_2_32 * 1000, false}, {-k_2_32 * 1000, false}},
       0,
       0,
       0,
       -k_2_32 * 1000,
       {}},
      {"the longest interval still taken",
       k_fresh,
       {{0, false}, {k_2_32 - 1, false}},
       4294967295u,
       1000000,
       199990,
       k_2_32 - 1,
       {4294967295u}},
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.label);
    start_case(c.start);
    for (const rate_step& s : c.steps) timing::set_frame_rate(*component_, s.ts, s.min_only);
    // prev follows the last step even when its gap was refused as an interval, so that the next
    // gap is measured from the new position.
    expect_tracker(c.frm, c.top, c.bot, c.prev);
    EXPECT_EQ(sent(), c.sent);
    // A case without a request names no expected rate, so the stored rate and the log line are
    // checked only after a send.
    if (!c.sent.empty()) {
      const vdec_framerate rate = timing::frame_rate(*component_);
      EXPECT_EQ(rate.fps_denominator, c.sent.back());
      EXPECT_EQ(rate.fps_numerator, 1000000u);
      // The text stops at "fps(", leaving the printed rate itself unchecked.
      EXPECT_TRUE(harlow::log::captured_contains(
          "set_frame_rate: frm_int(" + std::to_string(c.frm) + ") fint_bot(" +
          std::to_string(c.bot) + ") fint_top(" + std::to_string(c.top) + ") fps("));
    }
  }
}

TEST_F(FrameRate, ARefusedRequestKeepsTheNewIntervalAndBand) {
  start_case(k_fresh);
  harlow::emu::refuse(VDEC_IOCTL_SET_FRAME_RATE);
  // The first timestamp only seeds the tracker and sends nothing, so the armed refusal is still
  // waiting when 33333 produces the first request.
  timing::set_frame_rate(*component_, 0, false);
  timing::set_frame_rate(*component_, 33333, false);
  EXPECT_EQ(harlow::emu::faults_fired(), 1);
  EXPECT_TRUE(harlow::log::captured_contains("Setting frame rate failed"));
  expect_tracker(33333, 39999, 28571, 33333);
  // The band is in force: the next interval inside it sends nothing.
  timing::set_frame_rate(*component_, 66666, false);
  // The single request counted is the refused one: the emulator records it although it fails. A
  // tracker that dropped the interval on failure would send again here and make it two.
  EXPECT_EQ(harlow::emu::request_count(VDEC_IOCTL_SET_FRAME_RATE), 1u);
  expect_tracker(33333, 39999, 28571, 66666);
}

// in and out run in parallel, one output for each input. sent lists the rate requests that repair
// itself causes along the way.
struct adjust_case {
  const char* label;
  uint32_t format;
  timing::tracker start;
  std::vector<long long> in;
  std::vector<long long> out;
  std::vector<uint32_t> sent;
  uint32_t frm;  // frame interval afterwards
};

// A missing timestamp becomes the previous output plus the frame interval: 1000000 at 25 fps is
// followed by 1040000 and 1080000. In the MPEG-4 case the step back from 1040000 to 1020000
// measures 20000, so the equal timestamp after it becomes 1020000 + 20000 = 1040000. A longer gap
// does not replace the interval: the jump from 40000 to 2000000 leaves it at 40000 and sends
// nothing. Near the top, results stop at M - 1, because M itself would read as missing.
TEST_F(FrameRate, TimestampRepairTable) {
  const timing::tracker lost_prev_known_interval = {M, 0, 40000, 50000, 33333};
  const timing::tracker running_unmeasured = {1000000, 0, 0, 0, 0};
  const adjust_case cases[] = {
      {"after a flush at 25 fps",
       k_mpeg4_format,
       k_client_25fps,
       {1000000, M, M},
       {1000000, 1040000, 1080000},
       {},
       40000},
      {"DivX: a timestamp that goes back is replaced",
       k_divx_format,
       k_client_25fps,
       {1000000, 1040000, 1020000, 1040000},
       {1000000, 1040000, 1080000, 1120000},
       {},
       40000},
      {"MPEG-4: a timestamp that goes back goes through and shortens the interval; an equal "
       "one is replaced",
       k_mpeg4_format,
       k_client_25fps,
       {1000000, 1040000, 1020000, 1020000},
       {1000000, 1040000, 1020000, 1040000},
       {20000},
       20000},
      {"a timestamp lost with nothing measured does not stop repair for good",
       k_mpeg4_format,
       running_unmeasured,
       {M, 1040000, 1080000, M},
       {M, 1040000, 1080000, 1120000},
       {40000},
       40000},
      {"a present timestamp with no previous one is kept",
       k_mpeg4_format,
       lost_prev_known_interval,
       {5000000, M, 5080000},
       {5000000, 5040000, 5080000},
       {},
       40000},
      {"a missing timestamp with no previous one starts the count at zero",
       k_mpeg4_format,
       lost_prev_known_interval,
       {M, M, 2000000, M},
       {0, 40000, 2000000, 2040000},
       {},
       40000},
      {"nothing known leaves missing timestamps missing",
       k_mpeg4_format,
       k_fresh,
       {M, M},
       {M, M},
       {},
       0},
      {"repair never wraps past the largest timestamp",
       k_mpeg4_format,
       k_client_25fps,
       {M - 10, M, M},
       {M - 10, M - 1, M - 1},
       {},
       40000},
  };
  for (const adjust_case& c : cases) {
    SCOPED_TRACE(c.label);
    start_case(c.start, c.format);
    std::vector<long long> out;
    // The calls must stay in input order, since each result depends on the tracker left by the one
    // before.
    for (long long ts : c.in) out.push_back(timing::adjust(*component_, ts));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(timing::get_tracker(*component_).frm_int, c.frm);
  }
}

// The input side feeds the tracker from a client thread while the message thread restarts it
// (input flushes) and a client reads the rate (get_parameter). Every interval the feeder makes
// is one frame at 30 fps, so whatever the interleaving the driver hears 30 fps exactly once and
// the rate read is never half old, half new.
TEST_F(FrameRate, ClientAndMessageThreadsShareTheTracker) {
  start_case(k_fresh);
  constexpr int k_frames = 2000;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int i = 0; i < k_frames; ++i) {
      timing::set_frame_rate(*component_, static_cast<long long>(i) * 33333, false);
    }
    done.store(true);
  });
  // Mixed reads are only counted inside the loop and checked once after the join.
  int torn = 0;
  int restarts = 0;
  // The second condition forces at least one restart and one read even if the feeder finishes
  // before this loop begins.
  while (!done.load() || restarts == 0) {
    timing::restart(*component_);
    ++restarts;
    const vdec_framerate r = timing::frame_rate(*component_);
    // Either the value from init or the measured one, never a mix of the two.
    const bool initial = r.fps_denominator == 1 && r.fps_numerator == 30;
    const bool measured = r.fps_denominator == 33333 && r.fps_numerator == 1000000;
    torn += !(initial || measured);
  }
  // Joining first leaves this thread alone with the tracker, so the checks below see a settled
  // state.
  feeder.join();
  // Two more frames after the last restart make sure one interval was measured.
  timing::set_frame_rate(*component_, static_cast<long long>(k_frames) * 33333, false);
  // If the last restart came after the feeder's final frame, the call above only seeds and this
  // one measures 33333.
  timing::set_frame_rate(*component_, static_cast<long long>(k_frames + 1) * 33333, false);
  EXPECT_EQ(torn, 0);
  // One request despite many restarts: a restart that also forgot the interval would let a later
  // pair of frames send the same rate again.
  EXPECT_EQ(sent(), std::vector<uint32_t>{33333});
  expect_tracker(33333, 39999, 28571, static_cast<long long>(k_frames + 1) * 33333);
}

}  // namespace
