// A wall-clock stopwatch for timing decoding work: adds up the time between start and stop calls
// and, at end, logs the total in seconds and the average per unit in milliseconds.
//
// Threads: no lock; one meter is used by one thread at a time.
#ifndef HARLOW_INCLUDE_PERF_METRICS_H
#define HARLOW_INCLUDE_PERF_METRICS_H

#include <cstdint>

#include "harlow_export.h"

class HARLOW_EXPORT perf_metrics {
 public:
  // A source of the current time in microseconds.
  using clock_fn = uint64_t (*)();

  // Idle, nothing accumulated, timed by the wall clock (gettimeofday).
  perf_metrics() = default;
  // Idle, nothing accumulated, timed by `clock` (a null clock means the wall clock).
  explicit perf_metrics(clock_fn clock) : m_clock(clock ? clock : &wall_clock_us) {}

  // Starts a measurement; while one is running, the first start counts and this does nothing.
  void start();
  // Ends the running measurement and adds its duration; nothing without one, and nothing when
  // the clock has gone back since the start.
  void stop();
  // Stops, then logs the accumulated time in seconds and, when `units` is not 0, the average per
  // unit in milliseconds. The accumulated time is kept.
  void end(unsigned long units);
  // Back to idle with nothing accumulated.
  void reset();
  // Accumulated measured time, microseconds.
  uint64_t processing_time_us() const { return m_proc_time; }

  // The wall clock: gettimeofday as microseconds since the epoch.
  static uint64_t wall_clock_us();

 private:
  uint64_t m_start_time = 0;         // start of the running measurement, us on m_clock
  uint64_t m_proc_time = 0;          // accumulated measured time, us
  uint8_t m_active = 0;              // 1 while a measurement is running
  clock_fn m_clock = &wall_clock_us;  // where the time comes from
};

#endif  // HARLOW_INCLUDE_PERF_METRICS_H
