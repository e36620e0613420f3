// A console reporter that also keeps every repetition of every benchmark, so
// that a benchmark program can print its own figures and engine/baseline
// ratios after the table: medians over the repetitions (--benchmark_repetitions),
// by names without the min_time / repeats suffixes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      Sample& s = samples_[name].emplace_back();
      const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      s.cpu_ns = run.GetAdjustedCPUTime() * to_ns;
      s.real_ns = run.GetAdjustedRealTime() * to_ns;
      for (const auto& [counter, value] : run.counters) s.counters[counter] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median CPU time per iteration in nanoseconds; NaN when the benchmark did not run.
  double cpu_ns(const std::string& name) const {
    return median(name, [](const Sample& s) { return s.cpu_ns; });
  }
  // Median wall-clock time per iteration in nanoseconds (for what waits on the disk).
  double real_ns(const std::string& name) const {
    return median(name, [](const Sample& s) { return s.real_ns; });
  }
  // Median of a user counter (as reported, rates already per second).
  double counter(const std::string& name, const std::string& counter) const {
    return median(name, [&](const Sample& s) {
      auto it = s.counters.find(counter);
      return it == s.counters.end() ? NAN : it->second;
    });
  }
  // Median nanoseconds per item, from the items_per_second rate.
  double ns_per_item(const std::string& name) const {
    return median(name, [](const Sample& s) {
      auto it = s.counters.find("items_per_second");
      return it == s.counters.end() || it->second <= 0 ? NAN : 1e9 / it->second;
    });
  }
  size_t repetitions(const std::string& name) const {
    auto it = samples_.find(name);
    return it == samples_.end() ? 0 : it->second.size();
  }

 private:
  struct Sample {
    double cpu_ns = 0;
    double real_ns = 0;
    std::map<std::string, double> counters;
  };

  template <class Get>
  double median(const std::string& name, Get&& get) const {
    auto it = samples_.find(name);
    if (it == samples_.end()) return NAN;
    std::vector<double> values;
    for (const Sample& s : it->second) {
      const double v = get(s);
      if (!std::isnan(v)) values.push_back(v);
    }
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, std::vector<Sample>> samples_;
};

// "12.34" or "n/a" (a figure that was not measured in this run).
inline std::string figure(double v, int decimals = 2) {
  if (std::isnan(v) || std::isinf(v)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// One line of a ratio: "<what>: engine 12.3 <unit>, baseline 4.5 <unit> = 2.73x (goal <= 3x: met)".
inline void print_ratio(const char* what, double engine, double baseline, const char* unit, double goal) {
  const double ratio = engine / baseline;
  std::string verdict = "n/a";
  if (!std::isnan(ratio) && !std::isinf(ratio)) verdict = ratio <= goal ? "met" : "missed";
  std::printf("%s: engine %s %s, baseline %s %s = %sx (goal <= %sx: %s)\n", what, figure(engine).c_str(), unit,
              figure(baseline).c_str(), unit, figure(ratio).c_str(), figure(goal, 1).c_str(), verdict.c_str());
}

}  // namespace velmora::bench
