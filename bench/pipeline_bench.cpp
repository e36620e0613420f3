// The query pipeline against the operator trees it builds: each query runs from
// its text to a filled query result, and beside it the same operators built
// by hand and drained into the same result; the fixed cost of a small query
// is compared with parsing its text alone. Prints the ratios at the end.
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
#include "velmora/execution/expression/expression_predicate.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/aggregate/aggregate_state.h"
#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/filter/filter_operator.h"
#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/gql/parser.h"
#include "velmora/query/executor.h"

namespace velmora {
namespace {

using common::EpochId;
using common::LogicalType;
using common::Value;
using execution::Expression;

// Time per iteration by benchmark name (in its unit): wall time and CPU time.
// On a shared machine the CPU-time ratio is the steadier one.
std::map<std::string, double> g_ns;
std::map<std::string, double> g_cpu;

struct Graph {
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  std::shared_ptr<engine::TransactionManager> manager = std::make_shared<engine::TransactionManager>();
};

// 1M people aged 0..66, so that about 9% are older than 60.
const Graph& people() {
  static Graph g = [] {
    Graph g;
    for (int64_t i = 0; i < 1'000'000; ++i) {
      auto id = g.store->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx);
      g.store->set_node_property(id, "age", Value::int64((i * 7919) % 67));
      g.store->set_node_property(id, "name", Value::string("p" + std::to_string(i)));
    }
    return g;
  }();
  return g;
}

// 100k people aged 0..99 with 1M random KNOWS edges.
const Graph& friends() {
  static Graph g = [] {
    Graph g;
    std::vector<common::NodeId> ids;
    for (int64_t i = 0; i < 100'000; ++i) {
      ids.push_back(g.store->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx));
      g.store->set_node_property(ids.back(), "age", Value::int64((i * 7919) % 100));
    }
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
    for (int64_t i = 0; i < 1'000'000; ++i) {
      g.store->create_edge_versioned(ids[pick(rng)], ids[pick(rng)], "KNOWS", EpochId(0), common::kSystemTx);
    }
    return g;
  }();
  return g;
}

// Ten people, one of them named p3.
const Graph& small() {
  static Graph g = [] {
    Graph g;
    for (int64_t i = 0; i < 10; ++i) {
      auto id = g.store->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx);
      g.store->set_node_property(id, "name", Value::string("p" + std::to_string(i)));
    }
    return g;
  }();
  return g;
}

void run_query(benchmark::State& state, const Graph& g, const char* text) {
  engine::Session session(g.store, g.manager);
  size_t rows = 0;
  for (auto _ : state) {
    auto r = session.execute(text);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    rows = r->rows.size();
    benchmark::DoNotOptimize(r->rows.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void drain(benchmark::State& state, execution::OperatorPtr root, std::vector<std::string> names,
           std::vector<LogicalType> types) {
  auto r = query::Executor(std::move(names), std::move(types)).execute(*root);
  if (!r.ok()) {
    state.SkipWithError(r.error().to_string().c_str());
    return;
  }
  state.counters["rows"] = static_cast<double>(r->rows.size());
  benchmark::DoNotOptimize(r->rows.data());
}

// The filter `n.<property> <op> value` over column 0 of its input.
std::unique_ptr<execution::ExpressionPredicate> compare(const Graph& g, const char* property,
                                                        execution::BinaryOp op, int64_t value) {
  return std::make_unique<execution::ExpressionPredicate>(
      Expression::binary(Expression::property("n", property), op, Expression::literal(Value::int64(value))),
      execution::VariableColumns{{"n", 0}}, g.store, EpochId(0), std::nullopt);
}

const char* kFilterQuery = "MATCH (n:Person) WHERE n.age > 60 RETURN n.name";
const char* kTwoHopQuery = "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age < 30 RETURN count(c)";
const char* kSmallQuery = "MATCH (n:Person) WHERE n.name = 'p3' RETURN n.name";

void BM_FilterScan_Query(benchmark::State& state) { run_query(state, people(), kFilterQuery); }

void BM_FilterScan_HandBuilt(benchmark::State& state) {
  const Graph& g = people();
  for (auto _ : state) {
    execution::OperatorPtr op =
        std::make_unique<execution::ScanOperator>(g.store, "Person", EpochId(0), std::nullopt);
    op = std::make_unique<execution::FilterOperator>(std::move(op), compare(g, "age", execution::BinaryOp::Gt, 60));
    std::vector<Expression> items;
    items.push_back(Expression::property_of(0, "name"));
    op = std::make_unique<execution::ProjectOperator>(std::move(op), std::move(items), execution::VariableColumns{},
                                                      g.store, EpochId(0), std::nullopt);
    drain(state, std::move(op), {"n.name"}, {LogicalType::any()});
  }
}

void BM_TwoHops_Query(benchmark::State& state) { run_query(state, friends(), kTwoHopQuery); }

void BM_TwoHops_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    execution::OperatorPtr op =
        std::make_unique<execution::ScanOperator>(g.store, "Person", EpochId(0), std::nullopt);
    op = std::make_unique<execution::ExpandOperator>(std::move(op), g.store, 0, common::EdgeDirection::Outgoing,
                                                     "KNOWS", std::nullopt, EpochId(0));
    op = std::make_unique<execution::ExpandOperator>(std::move(op), g.store, 2, common::EdgeDirection::Outgoing,
                                                     "KNOWS", std::nullopt, EpochId(0));
    // Where the planner puts it: filter push-down moves a filter past an
    // expansion only when it names nothing but the expansion's source node.
    op = std::make_unique<execution::FilterOperator>(std::move(op), compare(g, "age", execution::BinaryOp::Lt, 30));
    execution::AggregateExpr count;
    count.function = execution::AggregateKind::CountNonNull;
    count.column = 4;
    op = std::make_unique<execution::SimpleAggregateOperator>(std::move(op), std::vector<execution::AggregateExpr>{count});
    drain(state, std::move(op), {"count(...)"}, {LogicalType::Kind::Int64});
  }
}

void BM_SmallQuery_Query(benchmark::State& state) { run_query(state, small(), kSmallQuery); }

void BM_SmallQuery_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto statement = gql::Parser(kSmallQuery).parse();
    benchmark::DoNotOptimize(statement.ok());
  }
}

BENCHMARK(BM_FilterScan_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterScan_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHops_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHops_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallQuery_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallQuery_ParseOnly)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median counts; a single run counts as it is.
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") record(name, run);
      } else if (run.iterations > 0 && run.repetitions <= 1) {
        record(name, run);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static void record(const std::string& name, const Run& run) {
    g_ns[name] = run.GetAdjustedRealTime();
    g_cpu[name] = run.GetAdjustedCPUTime();
  }
};

void ratio(const char* what, const std::string& a, const std::string& b, double goal) {
  if (!g_ns.count(a) || !g_ns.count(b) || g_ns[b] == 0 || g_cpu[b] == 0) return;
  std::printf("%-46s %8.3fx wall, %8.3fx cpu (goal <= %.1fx)\n", what, g_ns[a] / g_ns[b], g_cpu[a] / g_cpu[b], goal);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nPipeline against the same operators built by hand (time ratios):\n");
  velmora::ratio("filter scan, 1M nodes, text to result", "BM_FilterScan_Query", "BM_FilterScan_HandBuilt", 1.3);
  velmora::ratio("two hops, 100k nodes / 1M edges", "BM_TwoHops_Query", "BM_TwoHops_HandBuilt", 1.3);
  velmora::ratio("small query against parsing its text", "BM_SmallQuery_Query", "BM_SmallQuery_ParseOnly", 5.0);
  benchmark::Shutdown();
  return 0;
}
