// A console reporter that keeps each run's real time per iteration by name (the "/real_time"
// suffix dropped), so a benchmark program can print ratios between runs after the table.
#ifndef HARLOW_BENCH_RATIO_REPORTER_H
#define HARLOW_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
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

 private:
  std::map<std::string, double> times_;
};

}  // namespace harlow::bench

#endif  // HARLOW_BENCH_RATIO_REPORTER_H
