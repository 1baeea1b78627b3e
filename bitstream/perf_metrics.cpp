/*
 * Adds up the time between start and stop pairs and logs the total and an average per unit; the
 * total keeps growing, even past end, until reset.
 */
#include "perf_metrics.h"

#include <sys/time.h>

#include "bitstream/log_tag.h"
#include "platform/log.h"

uint64_t perf_metrics::wall_clock_us() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  const double us = static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
  return us > 0.0 ? static_cast<uint64_t>(us) : 0;
}

void perf_metrics::start() {
  if (m_active) return;
  m_start_time = m_clock();
  m_active = 1;
}

void perf_metrics::stop() {
  if (!m_active) return;
  const uint64_t now = m_clock();
  // A wall clock set back since start adds nothing, where the unsigned difference would wrap.
  if (now > m_start_time) m_proc_time += now - m_start_time;
  m_active = 0;
}

void perf_metrics::end(unsigned long units) {
  stop();
  const float proc_time = static_cast<float>(m_proc_time);
  __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag, "--> Processing time : [%.2f] Sec",
                      static_cast<double>(proc_time) / 1000000.0);
  // 3,000,000 us over 60 units logs 3.00 Sec and 50.00 mSec; zero units skips the division.
  if (units != 0) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag, "--> Avrg proc time  : [%.2f] mSec",
                        static_cast<double>(proc_time) / (static_cast<double>(units) * 1000.0));
  }
}

void perf_metrics::reset() {
  m_start_time = 0;
  m_proc_time = 0;
  m_active = 0;
}
