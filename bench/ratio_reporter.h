// A console reporter that keeps each run's real time per iteration by name (the "/real_time"
// suffix dropped), so a benchmark program can print ratios between runs after the table, each
// with the yardstick it is measured against.
#ifndef HARLOW_BENCH_RATIO_REPORTER_H
#define HARLOW_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace harlow::bench {

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    static const std::string kSuffix = "/real_time";
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::string name = r.benchmark_name();
      if (name.size() > kSuffix.size() &&
          name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        name.erase(name.size() - kSuffix.size());
      }
      times_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of the run `name`; 0 when it did not run or failed.
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  // The time of `run` over that of `yardstick`, as text; "n/a" when either did not run.
  std::string ratio(const std::string& run, const std::string& yardstick) const {
    const double ours = time(run);
    const double base = time(yardstick);
    if (ours <= 0 || base <= 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ours / base);
    return text;
  }

 private:
  std::map<std::string, double> times_;
};

// Prints, ahead of a table of ratios, what each column is measured against: one line per
// column, its heading and its yardstick.
inline void print_yardsticks(
    std::initializer_list<std::pair<const char*, const char*>> columns) {
  std::printf("\nEach ratio is a time per pass over its yardstick's time for the same bytes:\n");
  for (const auto& c : columns) std::printf("  %-18s %s\n", c.first, c.second);
}

}  // namespace harlow::bench

#endif  // HARLOW_BENCH_RATIO_REPORTER_H
