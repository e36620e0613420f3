// Plan choices on a small shop, each query with its planning switch off and
// on, side by side in one run: grouping by a property of nodes that stand in
// many rows (per category, through products bought), an EXISTS of one hop
// with conditions on its far end against the same question through WITH
// DISTINCT, and a node found by its id. Prints the ratios at the end; the
// answers of each pair are checked to agree.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// Keyed by the full run name such as "BM_PerCategory/1"; RatioReporter fills it and ratio() reads
// it, and a later run of the same name overwrites an earlier one.
std::map<std::string, double> g_cpu;
// Sorted text of the first iteration's rows, under the same keys as g_cpu, so each pair of runs
// can be compared.
std::map<std::string, std::string> g_answer;

// Every Session made by run() shares this store and transaction manager; users is kept so
// BM_ByNodeId can pick one user's id.
struct Shop {
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  std::shared_ptr<engine::TransactionManager> manager = std::make_shared<engine::TransactionManager>();
  std::vector<common::NodeId> users;
};

// 100k users in 20 countries, 25k products priced 1..1000 in 250 categories
// (named by 200 names: some categories share one), 1M BOUGHT edges with a
// quantity, drawn with a skew towards the first products.
const Shop& shop() {
  // A static local, so the graph is built on the first call only, and with the fixed seed it is
  // the same graph in every run; run() calls shop() before its timed loop, so the build is never
  // timed.
  static Shop s = [] {
    Shop s;
    const EpochId e(0);
    std::mt19937_64 rng(42);
    std::vector<common::NodeId> categories, products;
    for (int i = 0; i < 250; ++i) {
      categories.push_back(s.store->create_node_versioned({"Category"}, e, common::kSystemTx));
      // 250 categories but names modulo 200: categories 7 and 207 are both "c7", so grouping by
      // c.name merges two nodes into one row.
      s.store->set_node_property(categories.back(), "name", Value::string("c" + std::to_string(i % 200)));
    }
    for (int i = 0; i < 25'000; ++i) {
      products.push_back(s.store->create_node_versioned({"Product"}, e, common::kSystemTx));
      s.store->set_node_property(products.back(), "price", Value::int64(1 + static_cast<int64_t>(rng() % 1000)));
      s.store->create_edge_versioned(products.back(), categories[rng() % categories.size()], "IN_CATEGORY", e,
                                     common::kSystemTx);
    }
    for (int i = 0; i < 100'000; ++i) {
      s.users.push_back(s.store->create_node_versioned({"User"}, e, common::kSystemTx));
      s.store->set_node_property(s.users.back(), "country", Value::string("k" + std::to_string(i % 20)));
    }
    // With p = 1/4000 the mean draw is about 3999; the modulo folds the rare larger draws back
    // into range, so low product indexes get most purchases.
    std::geometric_distribution<size_t> skew(1.0 / 4000);
    for (int i = 0; i < 1'000'000; ++i) {
      const auto edge = s.store->create_edge_versioned(s.users[rng() % s.users.size()],
                                                       products[skew(rng) % products.size()], "BOUGHT", e,
                                                       common::kSystemTx);
      s.store->set_edge_property(edge, "qty", Value::int64(1 + static_cast<int64_t>(rng() % 5)));
    }
    return s;
  }();
  return s;
}

// Lines are sorted so answers differing only in row order compare equal; each value is followed by
// a space.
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

enum class Switch { GroupByNode, ExistsWalk, IdSeek };

// Runs `text` again and again (as a program calls it) with the switch off
// (range 0) or on (range 1).
void run(benchmark::State& state, const char* name, Switch which, const std::string& text,
         const engine::QueryParams& params = {}) {
  const Shop& s = shop();
  engine::Session session(s.store, s.manager);
  // The options are set before the first execute so every timed query runs with the same setting.
  const bool on = state.range(0) != 0;
  switch (which) {
    case Switch::GroupByNode: session.plan_options().group_by_node = on; break;
    case Switch::ExistsWalk: session.plan_options().exists_walk = on; break;
    case Switch::IdSeek: session.plan_options().id_seek = on; break;
  }
  std::string answer;
  for (auto _ : state) {
    auto r = params.empty() ? session.execute(text) : session.execute_with_params(text, params);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->rows.data());
    // Only the first iteration's rows are kept; on an error run() returns before storing any
    // answer, so ratio() finds nothing to compare.
    if (answer.empty()) answer = text_of(r->rows);
  }
  g_answer[std::string(name) + "/" + std::to_string(state.range(0))] = answer;
}

// The trailing space lets each benchmark append its RETURN or WITH clause directly.
const char* const kPath = "MATCH (u:User)-[b:BOUGHT]->(p:Product)-[:IN_CATEGORY]->(c:Category) ";

void BM_PerCategory(benchmark::State& state) {
  run(state, "BM_PerCategory", Switch::GroupByNode, std::string(kPath) + "RETURN c.name, count(b), sum(p.price), max(p.price)");
}
void BM_PerCategoryFromItsEnd(benchmark::State& state) {
  run(state, "BM_PerCategoryFromItsEnd", Switch::GroupByNode,
      "MATCH (c:Category)<-[:IN_CATEGORY]-(p:Product)<-[b:BOUGHT]-(u:User) RETURN c.name, count(b), sum(p.price)");
}
void BM_PerCategoryWith(benchmark::State& state) {
  run(state, "BM_PerCategoryWith", Switch::GroupByNode, std::string(kPath) + "WITH c, p.price * 2 AS amount RETURN c.name, sum(amount)");
}
void BM_PerCountry(benchmark::State& state) {
  run(state, "BM_PerCountry", Switch::GroupByNode, "MATCH (u:User) RETURN u.country, count(u)");
}
void BM_Exists(benchmark::State& state) {
  run(state, "BM_Exists", Switch::ExistsWalk,
      "MATCH (u:User) WHERE u.country = 'k3' AND EXISTS { MATCH (u)-[:BOUGHT]->(p:Product) WHERE p.price > 500 } "
      "RETURN count(u)");
}
void BM_ExistsWithDistinct(benchmark::State& state) {
  run(state, "BM_ExistsWithDistinct", Switch::ExistsWalk,
      "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.country = 'k3' AND p.price > 500 WITH DISTINCT u "
      "RETURN count(u)");
}
void BM_ByNodeId(benchmark::State& state) {
  // The parameter is the raw id of user 4242, passed as an int64.
  engine::QueryParams params{{"id", Value::int64(static_cast<int64_t>(shop().users[4242].value))}};
  run(state, "BM_ByNodeId", Switch::IdSeek, "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE id(u) = $id RETURN count(p)", params);
}

// Arg(0) runs with the switch off and Arg(1) with it on, giving the "/0" and "/1" keys main()
// looks up.
BENCHMARK(BM_PerCategory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerCategoryFromItsEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerCategoryWith)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerCountry)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exists)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Only the switch-on form is registered; main() compares it with BM_Exists/1.
BENCHMARK(BM_ExistsWithDistinct)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByNodeId)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Aggregate rows and runs with no iterations are skipped, so only measured runs reach g_cpu
  // before the console prints them.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && run.run_type != Run::RT_Aggregate) g_cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Returns without output when either run is missing, e.g. filtered out, or the denominator is
// zero; answers are compared only when no goal is given.
void ratio(const char* what, const std::string& a, const std::string& b, double goal = 0) {
  if (!g_cpu.count(a) || !g_cpu.count(b) || g_cpu[b] == 0) return;
  // For example, 12 ms on against 30 ms off prints 0.400x.
  const double r = g_cpu[a] / g_cpu[b];
  if (goal > 0) {
    std::printf("%-52s %8.3fx cpu (goal <= %.1fx: %s)\n", what, r, goal, r <= goal ? "met" : "missed");
  } else {
    std::printf("%-52s %8.3fx cpu\n", what, r);
  }
  if (goal == 0 && g_answer.count(a) && g_answer.count(b) && g_answer[a] != g_answer[b]) {
    std::printf("  !!! MISMATCH between %s and %s\n", a.c_str(), b.c_str());
  }
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nWith the switch on / off (below 1: the switch pays):\n");
  velmora::ratio("per category, grouped by node first", "BM_PerCategory/1", "BM_PerCategory/0");
  velmora::ratio("  the same from the category end", "BM_PerCategoryFromItsEnd/1", "BM_PerCategoryFromItsEnd/0");
  velmora::ratio("  per category through WITH", "BM_PerCategoryWith/1", "BM_PerCategoryWith/0");
  velmora::ratio("per country, one row per user (left as it is)", "BM_PerCountry/1", "BM_PerCountry/0");
  velmora::ratio("EXISTS walked", "BM_Exists/1", "BM_Exists/0");
  velmora::ratio("node by id, sought", "BM_ByNodeId/1", "BM_ByNodeId/0");
  std::printf("\nForms of one question:\n");
  // With a goal of 1.2 this line reports met or missed, and its answers are not compared.
  velmora::ratio("EXISTS walked / WITH DISTINCT", "BM_Exists/1", "BM_ExistsWithDistinct/1", 1.2);
  benchmark::Shutdown();
}
