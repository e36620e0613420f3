#pragma once

// A benchmark main that also prints, after the usual report, the time of
// each engine benchmark divided by the time of its baseline (medians when
// the run has repetitions), so that every run states its own ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::bench {

// Engine benchmark, baseline benchmark, goal (the largest acceptable ratio).
struct Ratio {
  std::string engine;
  std::string baseline;
  double goal;
};

// Keeps the CPU time of every run (per iteration) beside the console output:
// on a loaded machine it varies less than the wall-clock time.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      } else {
        samples_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of a benchmark's runs (the aggregate when there is one).
  double time_of(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    auto it = samples_.find(name);
    if (it == samples_.end() || it->second.empty()) return 0.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-28s %-30s %10s %10s %7s %6s\n", "engine", "baseline", "engine", "baseline", "ratio", "goal");
  for (const auto& r : ratios) {
    const double e = reporter.time_of(r.engine), b = reporter.time_of(r.baseline);
    if (e <= 0.0 || b <= 0.0) continue;  // filtered out of this run
    std::printf("%-28s %-30s %10.2f %10.2f %6.2fx %5.1fx%s\n", r.engine.c_str(), r.baseline.c_str(), e, b, e / b,
                r.goal, e / b <= r.goal ? "" : "  (over)");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmora::bench
