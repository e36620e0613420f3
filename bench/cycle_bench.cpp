// Patterns that close a cycle, each with the closing edge looked up in the
// adjacency of a bound end (close_by_adjacency on) and walked then tested
// row by row (off), side by side in one run, on two generated power-law
// graphs: a directed citation-like one and an undirected social-like one.
// Prints the ratios on / off at the end, with the load average; the answers
// of each pair are checked to agree. Kuzu's figures for the same shapes come
// from bench/python/cycle_bench.py.
//
//   citation  400k Paper nodes (venue 0..999), 2M CITES edges whose cited
//             end is heavy-tailed (Zipf-like, exponent 0.8) and citing end
//             mildly so (0.3), created interleaved with 400k AUTHORED_WITH
//             and 400k SAME_TOPIC edges between uniform papers.
//   social    200k Person nodes (id, age 18..80), 1M KNOWS edges (since
//             2000..2023), both ends heavy-tailed (0.6), no self-loops,
//             queried undirected.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora {
namespace {

using common::EpochId;
using common::Value;

std::map<std::string, double> g_cpu;
std::map<std::string, std::string> g_answer;

struct Graph {
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  std::shared_ptr<engine::TransactionManager> manager = std::make_shared<engine::TransactionManager>();
};

// Draws positions 0..n-1 with weight (rank + 1)^-skew, ranks a seeded permutation.
class Zipf {
 public:
  Zipf(size_t n, double skew, std::mt19937_64& rng) : cumulative_(n), rank_of_(n) {
    for (size_t i = 0; i < n; ++i) rank_of_[i] = i;
    std::shuffle(rank_of_.begin(), rank_of_.end(), rng);
    double total = 0;
    for (size_t i = 0; i < n; ++i) cumulative_[i] = total += std::pow(static_cast<double>(rank_of_[i]) + 1, -skew);
  }
  size_t operator()(std::mt19937_64& rng) const {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
    return static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
  std::vector<size_t> rank_of_;
};

const Graph& citation() {
  static Graph g = [] {
    Graph g;
    const EpochId e(0);
    std::mt19937_64 rng(37);
    constexpr size_t kPapers = 400'000;
    std::vector<common::NodeId> papers;
    for (size_t i = 0; i < kPapers; ++i) {
      papers.push_back(g.store->create_node_versioned({"Paper"}, e, common::kSystemTx));
      g.store->set_node_property(papers.back(), "venue", Value::int64(static_cast<int64_t>(rng() % 1000)));
    }
    Zipf cited(kPapers, 0.8, rng), citing(kPapers, 0.3, rng);
    struct Planned {
      size_t from, to;
      int type;
    };
    std::vector<Planned> edges;
    for (int i = 0; i < 2'000'000; ++i) {
      const size_t a = citing(rng), b = cited(rng);
      if (a != b) edges.push_back({a, b, 0});
    }
    for (int t = 1; t <= 2; ++t) {
      for (int i = 0; i < 400'000; ++i) edges.push_back({rng() % kPapers, rng() % kPapers, t});
    }
    std::shuffle(edges.begin(), edges.end(), rng);
    const char* types[] = {"CITES", "AUTHORED_WITH", "SAME_TOPIC"};
    for (const auto& p : edges) {
      g.store->create_edge_versioned(papers[p.from], papers[p.to], types[p.type], e, common::kSystemTx);
    }
    return g;
  }();
  return g;
}

const Graph& social() {
  static Graph g = [] {
    Graph g;
    const EpochId e(0);
    std::mt19937_64 rng(41);
    constexpr size_t kPeople = 200'000;
    std::vector<common::NodeId> people;
    for (size_t i = 0; i < kPeople; ++i) {
      people.push_back(g.store->create_node_versioned({"Person"}, e, common::kSystemTx));
      g.store->set_node_property(people.back(), "id", Value::int64(static_cast<int64_t>(i)));
      g.store->set_node_property(people.back(), "age", Value::int64(18 + static_cast<int64_t>(rng() % 63)));
    }
    Zipf ends(kPeople, 0.6, rng);
    for (int i = 0; i < 1'000'000;) {
      const size_t a = ends(rng), b = ends(rng);
      if (a == b) continue;
      const auto edge = g.store->create_edge_versioned(people[a], people[b], "KNOWS", e, common::kSystemTx);
      g.store->set_edge_property(edge, "since", Value::int64(2000 + static_cast<int64_t>(rng() % 24)));
      ++i;
    }
    return g;
  }();
  return g;
}

std::string text_of(const std::vector<std::vector<Value>>& rows) {
  std::vector<std::string> lines;
  for (const auto& r : rows) {
    std::string line;
    for (const auto& v : r) line += v.debug_string() + " ";
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs `text` again and again with the switch off (range 0) or on (range 1).
void run(benchmark::State& state, const Graph& g, const std::string& name, const std::string& text) {
  engine::Session session(g.store, g.manager);
  session.plan_options().close_by_adjacency = state.range(0) != 0;
  std::string answer;
  for (auto _ : state) {
    auto r = session.execute(text);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->rows.data());
    if (answer.empty()) answer = text_of(r->rows);
  }
  state.counters["rows"] = static_cast<double>(std::count(answer.begin(), answer.end(), '\n'));
  g_answer[name + "/" + std::to_string(state.range(0))] = answer;
}

struct Shape {
  const char* name;
  bool social;
  const char* text;
};

const Shape kShapes[] = {
    {"citation triangle, whole graph", false,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) RETURN count(a)"},
    {"citation triangle, one venue", false,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) WHERE a.venue = 7 RETURN count(a)"},
    {"citation triangle rows, one venue", false,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) WHERE a.venue = 7 RETURN a, b, c"},
    {"citation cyclic triangle, whole graph", false,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper)-[:CITES]->(a) RETURN count(a)"},
    {"citation diamond, one venue", false,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(d:Paper), (a)-[:CITES]->(c:Paper)-[:CITES]->(d) "
     "WHERE a.venue = 7 RETURN count(a)"},
    // (The whole graph's undirected triangles take hours walked and tested
    // row by row: the people of one age stand for them.)
    {"social undirected triangle, one age", true,
     "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person), (a)-[:KNOWS]-(c) WHERE a.age = 30 RETURN count(a)"},
    {"social triangle rows, closing edge filtered", true,
     "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (a)-[e:KNOWS]->(c) "
     "WHERE a.age = 30 AND e.since > 2015 RETURN a.id, b.id, c.id"},
    {"social square, one person", true,
     "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person)-[:KNOWS]-(d:Person)-[:KNOWS]-(a) "
     "WHERE a.id = 4242 RETURN count(a)"},
    {"social triangle after WITH", true,
     "MATCH (a:Person) WHERE a.age = 30 WITH a MATCH (a)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), "
     "(a)-[:KNOWS]->(c) RETURN count(a)"},
    {"social triangle inside EXISTS", true,
     "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age = 30 AND EXISTS { MATCH (a)-[:KNOWS]->(c:Person)-[:KNOWS]->(b) } "
     "RETURN count(a)"},
};

void BM_Cycle(benchmark::State& state, size_t shape) {
  const Shape& s = kShapes[shape];
  run(state, s.social ? social() : citation(), "BM_Cycle/" + std::to_string(shape), s.text);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && run.run_type != Run::RT_Aggregate) g_cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  for (size_t i = 0; i < std::size(kShapes); ++i) {
    const std::string name = "BM_Cycle/" + std::to_string(i);
    benchmark::RegisterBenchmark(name.c_str(), [i](benchmark::State& s) { BM_Cycle(s, i); })
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", load_average().c_str());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nload average after: %s\n", load_average().c_str());
  std::printf("\n%-48s %12s %12s %9s\n", "shape", "off ms", "on ms", "on/off");
  for (size_t i = 0; i < std::size(kShapes); ++i) {
    // Registered benchmarks are named "BM_Cycle/i" with the argument appended.
    const std::string base = "BM_Cycle/" + std::to_string(i);
    const std::string off = base + "/0", on = base + "/1";
    if (!g_cpu.count(off) || !g_cpu.count(on)) continue;
    std::printf("%-48s %12.1f %12.1f %8.3fx\n", kShapes[i].name, g_cpu[off], g_cpu[on], g_cpu[on] / g_cpu[off]);
    if (g_answer[off] != g_answer[on]) std::printf("  !!! MISMATCH between the plans\n");
  }
  benchmark::Shutdown();
}
