#include "perf_metrics.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace {

// The time the meters under test see, us; set by each case.
uint64_t g_now = 0;
uint64_t fake_clock() { return g_now; }

class PerfMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    harlow::log::clear_capture();
  }
  perf_metrics meter{&fake_clock};
};

TEST_F(PerfMetrics, StartsIdleWithNothingAccumulated) {
  EXPECT_EQ(meter.processing_time_us(), 0u);
  g_now += 500;
  meter.stop();
  meter.end(0);
  EXPECT_EQ(meter.processing_time_us(), 0u);
  perf_metrics wall;
  EXPECT_EQ(wall.processing_time_us(), 0u);
  wall.stop();
  EXPECT_EQ(wall.processing_time_us(), 0u);
}

TEST_F(PerfMetrics, AddsUpStartStopPairs) {
  meter.start();
  g_now += 10000;
  meter.stop();
  g_now += 777;  // idle time is not counted
  meter.start();
  g_now += 20000;
  meter.stop();
  EXPECT_EQ(meter.processing_time_us(), 30000u);
  meter.stop();  // a second stop adds nothing
  EXPECT_EQ(meter.processing_time_us(), 30000u);
}

TEST_F(PerfMetrics, SecondStartKeepsTheFirst) {
  meter.start();
  g_now += 4000;
  meter.start();
  g_now += 1000;
  meter.stop();
  EXPECT_EQ(meter.processing_time_us(), 5000u);
}

TEST_F(PerfMetrics, ClockGoingBackAddsNothing) {
  meter.start();
  g_now += 3000;
  meter.stop();
  meter.start();
  g_now -= 100000;
  meter.stop();
  EXPECT_EQ(meter.processing_time_us(), 3000u);
  // The meter is idle again and measures on from the stepped clock.
  meter.start();
  g_now += 2000;
  meter.stop();
  EXPECT_EQ(meter.processing_time_us(), 5000u);
}

TEST_F(PerfMetrics, EndLogsTotalAndAverage) {
  meter.start();
  g_now += 30000;
  meter.end(3);
  EXPECT_TRUE(harlow::log::captured_contains("--> Processing time : [0.03] Sec"));
  EXPECT_TRUE(harlow::log::captured_contains("--> Avrg proc time  : [10.00] mSec"));
  EXPECT_EQ(meter.processing_time_us(), 30000u) << "end keeps the total";
  harlow::log::clear_capture();
  meter.end(0);
  EXPECT_TRUE(harlow::log::captured_contains("--> Processing time : [0.03] Sec"));
  EXPECT_FALSE(harlow::log::captured_contains("Avrg proc time"));
}

TEST_F(PerfMetrics, AverageOverManyUnitsStaysInFloatingPoint) {
  // units x 1000 overflows 32 bits; the average must still come out right.
  meter.start();
  g_now += 9000000;
  meter.end(4500000);
  EXPECT_TRUE(harlow::log::captured_contains("--> Avrg proc time  : [0.00] mSec"));
  harlow::log::clear_capture();
  meter.end(4500);
  EXPECT_TRUE(harlow::log::captured_contains("--> Processing time : [9.00] Sec"));
  EXPECT_TRUE(harlow::log::captured_contains("--> Avrg proc time  : [2.00] mSec"));
}

TEST_F(PerfMetrics, ResetClearsEverything) {
  meter.start();
  g_now += 1234;
  meter.stop();
  meter.start();
  meter.reset();
  EXPECT_EQ(meter.processing_time_us(), 0u);
  g_now += 5000;
  meter.stop();  // the running measurement went with the reset
  EXPECT_EQ(meter.processing_time_us(), 0u);
}

TEST(PerfMetricsWallClock, MeasuresWithinTheCallersOwnReadings) {
  perf_metrics meter;
  meter.reset();
  const uint64_t before = perf_metrics::wall_clock_us();
  meter.start();
  const uint64_t started = perf_metrics::wall_clock_us();
  // Spin until the wall clock has moved on by at least 2 ms; the bounds below hold however fast
  // the machine is.
  uint64_t now = started;
  while (now < started + 2000 && now >= before) now = perf_metrics::wall_clock_us();
  meter.stop();
  const uint64_t after = perf_metrics::wall_clock_us();
  if (now < before || after < now) GTEST_SKIP() << "the wall clock stepped back during the case";
  EXPECT_GE(meter.processing_time_us(), now - started);
  EXPECT_LE(meter.processing_time_us(), after - before);
  EXPECT_GT(before, 1000000000ull * 1000000ull) << "microseconds since the epoch, past 2001";
}

}  // namespace
