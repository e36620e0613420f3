// The query pipeline against the best operator tree a careful engineer would
// build by hand for the same query: each query runs from its text to a filled
// query result, and beside it a tree of the same operators, built by hand and
// drained into the same result, with each filter right where the names it
// reads are bound, a label on a reached node tested inside the expansion, and
// a last hop that is only counted counted from the walk. The fixed cost of a
// small query is compared with parsing its text alone. Each query runs again
// and again, as a program calls it; the first call of a text, which also
// translates and orders it, is shown beside, and so is the anchored one hop
// with its tree planned at every call instead of kept. An edge property
// summed along a walk is compared with a node property summed over the same
// rows. The stop checks every pull makes are shown at their worst: with a
// stop flag of another statement raised. Prints the ratios at the end; the
// counts of the query and its tree are checked to agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commerce_graph.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/config.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/expression/expression_predicate.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/aggregate/aggregate_state.h"
#include "velmora/execution/operator/expand/expand_count_operator.h"
#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/filter/filter_operator.h"
#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/execution/operator/scan/index_seek_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/execution/operator/stop_request.h"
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
std::map<std::string, double> g_answer;  // the count a query returned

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

// 1M KNOWS edges between random people of `ids` (the same draw for every graph).
void add_random_knows(Graph& g, const std::vector<common::NodeId>& ids) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
  for (int64_t i = 0; i < 1'000'000; ++i) {
    g.store->create_edge_versioned(ids[pick(rng)], ids[pick(rng)], "KNOWS", EpochId(0), common::kSystemTx);
  }
}

// 100k people aged 0..99 with 1M random KNOWS edges; `id` is an ordinary
// property holding a shuffled 0..99999.
const Graph& friends() {
  static Graph g = [] {
    Graph g;
    std::vector<common::NodeId> ids;
    std::vector<int64_t> numbers(100'000);
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int64_t>(i);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937_64(11));
    for (int64_t i = 0; i < 100'000; ++i) {
      ids.push_back(g.store->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx));
      g.store->set_node_property(ids.back(), "age", Value::int64((i * 7919) % 100));
      g.store->set_node_property(ids.back(), "id", Value::int64(numbers[static_cast<size_t>(i)]));
    }
    add_random_knows(g, ids);
    return g;
  }();
  return g;
}

// The people and edges of friends(), among 900k other nodes (label Post)
// created interleaved with them in one random order: one node in ten is a
// Person, so the label of the node an expansion reaches is a real test.
const Graph& mixed_friends() {
  static Graph g = [] {
    Graph g;
    std::vector<bool> is_person(1'000'000, false);
    std::fill(is_person.begin(), is_person.begin() + 100'000, true);
    std::shuffle(is_person.begin(), is_person.end(), std::mt19937_64(13));
    std::vector<common::NodeId> ids;
    int64_t i = 0;
    for (bool person : is_person) {
      if (!person) {
        g.store->create_node_versioned({"Post"}, EpochId(0), common::kSystemTx);
        continue;
      }
      ids.push_back(g.store->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx));
      g.store->set_node_property(ids.back(), "age", Value::int64((i++ * 7919) % 100));
    }
    add_random_knows(g, ids);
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

// The product graph of commerce_graph.h: edge types created interleaved.
const Graph& commerce() {
  static Graph g = [] {
    Graph g;
    g.store = bench::make_commerce_graph().store;
    return g;
  }();
  return g;
}

// A one-row, one-integer result (a count) is kept as the counter "answer", so
// that the summary can check the query and its hand-built tree agree.
void note_answer(benchmark::State& state, const std::vector<std::vector<Value>>& rows) {
  if (rows.size() == 1 && rows[0].size() == 1 && rows[0][0].is(Value::Kind::Int64))
    state.counters["answer"] = static_cast<double>(rows[0][0].as_int64());
}

// `reuse`: a text run again starts from the plan its last run prepared (what a
// program calling it in a loop gets); without, every run translates and
// orders it anew (what the first call of a text costs).
// `keep`: a kept plan also keeps its operator tree (else it plans one per
// call). `stop_raised`: a stop flag of another statement is raised the whole
// time, so that every pull makes the full stop check (its worst case).
// `weighted`: aggregates over counted rows may be weighted by the counts.
void run_query(benchmark::State& state, const Graph& g, const char* text, const engine::QueryParams& params = {},
               bool reuse = true, bool keep = true, bool stop_raised = false, bool weighted = true,
               bool summed = true) {
  engine::Session session(g.store, g.manager);
  session.set_memory_limit(engine::default_memory_limit());  // as a database's sessions
  session.plan_options().reuse_prepared = reuse;
  session.plan_options().keep_operators = keep;
  session.plan_options().weighted_aggregates = weighted;
  session.plan_options().summed_hops = summed;
  execution::StopFlag elsewhere;
  if (stop_raised) elsewhere.request();
  size_t rows = 0;
  for (auto _ : state) {
    auto r = params.empty() ? session.execute(text) : session.execute_with_params(text, params);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    rows = r->rows.size();
    note_answer(state, r->rows);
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
  note_answer(state, r->rows);
  benchmark::DoNotOptimize(r->rows.data());
}

// The filter `<node in column>.<property> <op> value`.
std::unique_ptr<execution::ExpressionPredicate> compare(const Graph& g, const char* property,
                                                        execution::BinaryOp op, int64_t value, size_t column = 0) {
  return std::make_unique<execution::ExpressionPredicate>(
      Expression::binary(Expression::property_of(column, property), op, Expression::literal(Value::int64(value))),
      execution::VariableColumns{}, g.store, EpochId(0), std::nullopt);
}

execution::OperatorPtr filter(execution::OperatorPtr child, std::unique_ptr<execution::Predicate> predicate) {
  return std::make_unique<execution::FilterOperator>(std::move(child), std::move(predicate));
}

execution::OperatorPtr person_scan(const Graph& g) {
  return std::make_unique<execution::ScanOperator>(g.store, "Person", EpochId(0), std::nullopt);
}

constexpr int64_t kStartId = 4242;  // the anchored queries' start (a.id)

// The people whose id is the anchored queries' start: the store's equality
// index gives the candidates, the filter checks them.
execution::OperatorPtr start_person(const Graph& g) {
  execution::OperatorPtr seek = std::make_unique<execution::IndexSeekOperator>(
      g.store, "Person", "id", Value::int64(kStartId), EpochId(0), std::nullopt);
  return filter(std::move(seek), compare(g, "id", execution::BinaryOp::Eq, kStartId));
}

// One KNOWS hop from the node in `from_column` (along the edges, or against
// them); the node it reaches must carry every label of `labels` (tested
// inside the walk).
execution::OperatorPtr knows(const Graph& g, execution::OperatorPtr child, size_t from_column,
                             const std::vector<std::string>& labels = {},
                             common::EdgeDirection direction = common::EdgeDirection::Outgoing) {
  auto expand = std::make_unique<execution::ExpandOperator>(std::move(child), g.store, from_column, direction, "KNOWS",
                                                            std::nullopt, EpochId(0));
  if (!labels.empty()) expand->require_target_labels(labels);
  return expand;
}

// The sum over the rows of the product of the counts of `hops`: counted from
// the walk, no row per edge.
void drain_hop_counts(benchmark::State& state, const Graph& g, execution::OperatorPtr child,
                      std::vector<execution::HopCount> hops) {
  const size_t count_column = child->output_types().size();
  execution::OperatorPtr op = std::make_unique<execution::ExpandCountOperator>(
      std::move(child), g.store, std::move(hops), std::nullopt, EpochId(0), /*keep_empty=*/false);
  execution::AggregateExpr sum;
  sum.function = execution::AggregateKind::SumOfCounts;
  sum.column = count_column;
  op = std::make_unique<execution::SimpleAggregateOperator>(std::move(op), std::vector<execution::AggregateExpr>{sum});
  drain(state, std::move(op), {"count(...)"}, {LogicalType::Kind::Int64});
}

// The sum over the rows of the number of KNOWS hops from the node in
// `from_column` to a node carrying `labels`: counted from the walk, no row per edge.
void drain_hop_count(benchmark::State& state, const Graph& g, execution::OperatorPtr child, size_t from_column,
                     std::vector<std::string> labels = {}) {
  drain_hop_counts(state, g, std::move(child),
                   {{from_column, common::EdgeDirection::Outgoing, "KNOWS", std::move(labels), {}, {}}});
}

// count() of the rows: the reached node of an expansion is never null.
void drain_count(benchmark::State& state, execution::OperatorPtr op) {
  execution::AggregateExpr count;
  count.function = execution::AggregateKind::Count;
  op = std::make_unique<execution::SimpleAggregateOperator>(std::move(op),
                                                            std::vector<execution::AggregateExpr>{count});
  drain(state, std::move(op), {"count(...)"}, {LogicalType::Kind::Int64});
}

const char* kFilterQuery = "MATCH (n:Person) WHERE n.age > 60 RETURN n.name";
const char* kTwoHopQuery = "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age < 30 RETURN count(c)";
const char* kSmallQuery = "MATCH (n:Person) WHERE n.name = 'p3' RETURN n.name";
const char* kAnchoredOneHopQuery =
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id = $id AND b.age > 30 RETURN count(b)";
const char* kAnchoredTwoHopQuery =
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id = $id RETURN count(c)";
// The anchored two hops written from their far end, and two hops with the
// condition on the middle node: the plan starts at a and at b.
const char* kAnchorLastQuery =
    "MATCH (c:Person)<-[:KNOWS]-(b:Person)<-[:KNOWS]-(a:Person) WHERE a.id = $id RETURN count(c)";
const char* kMiddleQuery =
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE b.age < 25 RETURN count(c)";
const char* kLabelledQuery = "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 50 RETURN count(b)";
const char* kUnlabelledQuery = "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 50 RETURN count(b)";

// An edge property and a node property summed over the same rows; the
// revenue per category (both kinds read in one expression, grouped).
const char* kEdgePropertyQuery = "MATCH (u:User)-[b:BOUGHT]->(p:Product) RETURN sum(b.qty)";
const char* kNodePropertyQuery = "MATCH (u:User)-[b:BOUGHT]->(p:Product) RETURN sum(p.price)";
const char* kRevenueQuery =
    "MATCH (u:User)-[b:BOUGHT]->(p:Product) WITH p.category AS c, p.price * b.qty AS r RETURN c, sum(r) AS revenue";

engine::QueryParams start_params() { return {{"id", Value::int64(kStartId)}}; }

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

void BM_TwoHops_StopRaised(benchmark::State& state) {
  run_query(state, friends(), kTwoHopQuery, {}, true, true, /*stop_raised=*/true);
}

// The filter on `a` right after the scan that binds it; the last hop counted.
void BM_TwoHops_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    execution::OperatorPtr op = filter(person_scan(g), compare(g, "age", execution::BinaryOp::Lt, 30));
    op = knows(g, std::move(op), 0);
    drain_hop_count(state, g, std::move(op), 2);
  }
}

void BM_AnchoredOneHop_Query(benchmark::State& state) {
  run_query(state, friends(), kAnchoredOneHopQuery, start_params());
}

// Its kept plan's tree planned anew at every call.
void BM_AnchoredOneHop_Planned(benchmark::State& state) {
  run_query(state, friends(), kAnchoredOneHopQuery, start_params(), true, /*keep=*/false);
}

void BM_AnchoredOneHop_StopRaised(benchmark::State& state) {
  run_query(state, friends(), kAnchoredOneHopQuery, start_params(), true, true, /*stop_raised=*/true);
}

// a.id right after the scan; b's label in the expansion, b's age right after it.
void BM_AnchoredOneHop_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    execution::OperatorPtr op = start_person(g);
    op = knows(g, std::move(op), 0, {"Person"});
    op = filter(std::move(op), compare(g, "age", execution::BinaryOp::Gt, 30, 2));
    drain_count(state, std::move(op));
  }
}

void BM_AnchoredTwoHops_Query(benchmark::State& state) {
  run_query(state, friends(), kAnchoredTwoHopQuery, start_params());
}

void BM_AnchoredTwoHops_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    execution::OperatorPtr op = start_person(g);
    op = knows(g, std::move(op), 0, {"Person"});
    drain_hop_count(state, g, std::move(op), 2, {"Person"});
  }
}

void BM_AnchorLast_Query(benchmark::State& state) { run_query(state, friends(), kAnchorLastQuery, start_params()); }

void BM_AnchorLast_FirstCall(benchmark::State& state) {
  run_query(state, friends(), kAnchorLastQuery, start_params(), /*reuse=*/false);
}

// The tree of the anchored two hops: from a, along the edges.
void BM_AnchorLast_HandBuilt(benchmark::State& state) { BM_AnchoredTwoHops_HandBuilt(state); }

void BM_Middle_Query(benchmark::State& state) { run_query(state, friends(), kMiddleQuery); }

// From b: its condition right after the scan, then both hops counted from
// the walk at b (the KNOWS edges into b from a Person, those out of b to one).
void BM_Middle_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    execution::OperatorPtr op = filter(person_scan(g), compare(g, "age", execution::BinaryOp::Lt, 25));
    drain_hop_counts(state, g, std::move(op),
                     {{0, common::EdgeDirection::Incoming, "KNOWS", {"Person"}, {}, {}},
                      {0, common::EdgeDirection::Outgoing, "KNOWS", {"Person"}, {}, {}}});
  }
}

void BM_LabelledEnd_Query(benchmark::State& state) { run_query(state, friends(), kLabelledQuery); }

void BM_LabelledEnd_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    drain_hop_count(state, g, filter(person_scan(g), compare(g, "age", execution::BinaryOp::Gt, 50)), 0,
                    {"Person"});
  }
}

void BM_UnlabelledEnd_Query(benchmark::State& state) { run_query(state, friends(), kUnlabelledQuery); }

void BM_UnlabelledEnd_HandBuilt(benchmark::State& state) {
  const Graph& g = friends();
  for (auto _ : state) {
    drain_hop_count(state, g, filter(person_scan(g), compare(g, "age", execution::BinaryOp::Gt, 50)), 0);
  }
}

void BM_LabelledEnd_Mixed_Query(benchmark::State& state) { run_query(state, mixed_friends(), kLabelledQuery); }
void BM_UnlabelledEnd_Mixed_Query(benchmark::State& state) { run_query(state, mixed_friends(), kUnlabelledQuery); }

void BM_EdgeProperty_Query(benchmark::State& state) { run_query(state, commerce(), kEdgePropertyQuery); }
void BM_NodeProperty_Query(benchmark::State& state) { run_query(state, commerce(), kNodePropertyQuery); }
// The node property read row by row (not summed once per product, weighted
// by its count of rows): the same rows as the edge property's.
void BM_NodePropertyPerRow_Query(benchmark::State& state) {
  run_query(state, commerce(), kNodePropertyQuery, {}, true, true, false, /*weighted=*/false);
}
void BM_Revenue_Query(benchmark::State& state) { run_query(state, commerce(), kRevenueQuery); }
// The edge property's sums made row by row (not summed per product along the
// walk).
void BM_EdgePropertyPerRow_Query(benchmark::State& state) {
  run_query(state, commerce(), kEdgePropertyQuery, {}, true, true, false, true, /*summed=*/false);
}
void BM_RevenuePerRow_Query(benchmark::State& state) {
  run_query(state, commerce(), kRevenueQuery, {}, true, true, false, true, /*summed=*/false);
}

void BM_SmallQuery_Query(benchmark::State& state) { run_query(state, small(), kSmallQuery); }

void BM_SmallQuery_FirstCall(benchmark::State& state) { run_query(state, small(), kSmallQuery, {}, false); }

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
BENCHMARK(BM_TwoHops_StopRaised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchoredOneHop_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchoredOneHop_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchoredOneHop_Planned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchoredOneHop_StopRaised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchoredTwoHops_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchoredTwoHops_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorLast_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorLast_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorLast_FirstCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Middle_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Middle_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelledEnd_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelledEnd_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlabelledEnd_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlabelledEnd_HandBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelledEnd_Mixed_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlabelledEnd_Mixed_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeProperty_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeProperty_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodePropertyPerRow_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Revenue_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgePropertyPerRow_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RevenuePerRow_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallQuery_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallQuery_ParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallQuery_FirstCall)->Unit(benchmark::kMicrosecond);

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
    if (auto it = run.counters.find("answer"); it != run.counters.end()) g_answer[name] = it->second.value;
  }
};

void ratio(const char* what, const std::string& a, const std::string& b, double goal) {
  if (!g_ns.count(a) || !g_ns.count(b) || g_ns[b] == 0 || g_cpu[b] == 0) return;
  const double r = g_cpu[a] / g_cpu[b];
  std::printf("%-46s %8.3fx wall, %8.3fx cpu (goal <= %.2fx: %s)\n", what, g_ns[a] / g_ns[b], r, goal,
              r <= goal ? "met" : "missed");
  if (g_answer.count(a) && g_answer.count(b) && g_answer[a] != g_answer[b])
    std::printf("  !!! MISMATCH: %s answers %.0f, %s answers %.0f\n", a.c_str(), g_answer[a], b.c_str(), g_answer[b]);
}

void info(const char* what, const std::string& a, const std::string& b) {
  if (!g_ns.count(a) || !g_ns.count(b) || g_ns[b] == 0 || g_cpu[b] == 0) return;
  std::printf("%-46s %8.3fx wall, %8.3fx cpu\n", what, g_ns[a] / g_ns[b], g_cpu[a] / g_cpu[b]);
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
  velmora::ratio("anchored one hop, condition on each end", "BM_AnchoredOneHop_Query", "BM_AnchoredOneHop_HandBuilt",
                 1.3);
  velmora::ratio("anchored two hops", "BM_AnchoredTwoHops_Query", "BM_AnchoredTwoHops_HandBuilt", 1.3);
  velmora::ratio("anchored two hops, anchor written last", "BM_AnchorLast_Query", "BM_AnchorLast_HandBuilt", 1.3);
  velmora::ratio("two hops, condition on the middle node", "BM_Middle_Query", "BM_Middle_HandBuilt", 1.3);
  velmora::ratio("one hop, (b:Person)", "BM_LabelledEnd_Query", "BM_LabelledEnd_HandBuilt", 1.3);
  velmora::ratio("one hop, (b)", "BM_UnlabelledEnd_Query", "BM_UnlabelledEnd_HandBuilt", 1.3);
  std::printf("\nThe label on the reached node (query with it / the same query without it):\n");
  velmora::ratio("(b:Person) against (b)", "BM_LabelledEnd_Query", "BM_UnlabelledEnd_Query", 1.1);
  velmora::ratio("the same, one node in ten a Person", "BM_LabelledEnd_Mixed_Query", "BM_UnlabelledEnd_Mixed_Query",
                 1.1);
  std::printf("\nAn edge property against a node property over the same rows (edge types interleaved):\n");
  velmora::ratio("sum(b.qty) against sum(p.price) read per row", "BM_EdgeProperty_Query", "BM_NodePropertyPerRow_Query",
                 1.5);
  velmora::info("sum(b.qty) against sum(p.price) as planned", "BM_EdgeProperty_Query", "BM_NodeProperty_Query");
  velmora::info("revenue per category against sum(p.price) per row", "BM_Revenue_Query", "BM_NodePropertyPerRow_Query");
  velmora::info("sum(b.qty) summed along the walk / row by row", "BM_EdgeProperty_Query",
                "BM_EdgePropertyPerRow_Query");
  velmora::info("revenue summed along the walk / row by row", "BM_Revenue_Query", "BM_RevenuePerRow_Query");
  velmora::ratio("small query against parsing its text", "BM_SmallQuery_Query", "BM_SmallQuery_ParseOnly", 5.0);
  std::printf("\nStop checks at their worst (a stop flag raised elsewhere: every pull looks further):\n");
  velmora::ratio("anchored one hop, raised / not", "BM_AnchoredOneHop_StopRaised", "BM_AnchoredOneHop_Query", 1.02);
  velmora::ratio("two hops, raised / not", "BM_TwoHops_StopRaised", "BM_TwoHops_Query", 1.02);
  std::printf("\nThe kept plan's tree planned at every call (no goal):\n");
  velmora::info("anchored one hop, planned per call / hand-built", "BM_AnchoredOneHop_Planned",
                "BM_AnchoredOneHop_HandBuilt");
  std::printf("\nThe first call of a text (translated and ordered anew; no goal):\n");
  velmora::info("anchor written last, first call / hand-built", "BM_AnchorLast_FirstCall", "BM_AnchorLast_HandBuilt");
  velmora::info("small query, first call / parsing its text", "BM_SmallQuery_FirstCall", "BM_SmallQuery_ParseOnly");
  benchmark::Shutdown();
  return 0;
}
