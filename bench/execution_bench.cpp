// Speed of the scan/filter/project pipeline and of one-hop expansion, each
// beside a hand-written loop over the store doing the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/filter/filter_operator.h"
#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/core/graph/lpg_store.h"
#include "execution_ratios.h"

namespace velmora::execution {
namespace {

using common::EdgeDirection;
using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::LogicalType;
using common::Value;

constexpr int64_t kNodes = 1'000'000;
// The age is (i * 7919) % 1000, so the filter's "age > kThreshold - 1" selects the same nodes as
// the hand loop's ">= kThreshold".
constexpr int64_t kThreshold = 900;  // ages are 0..999: about 10% pass

// Built once, on the first call, through a static lambda; that call comes before each timed loop,
// and every benchmark that calls this shares the same store. Each node is a Person with score
// equal to its creation index.
std::shared_ptr<core::LpgStore> property_graph() {
  static std::shared_ptr<core::LpgStore> store = [] {
    auto s = core::LpgStore::with_config({});
    for (int64_t i = 0; i < kNodes; ++i) {
      auto id = s->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx);
      s->set_node_property(id, "age", Value::int64((i * 7919) % 1000));
      s->set_node_property(id, "score", Value::int64(i));
    }
    return s;
  }();
  return store;
}

constexpr int64_t kHubNodes = 500'000;
// Every hub node gets 10 outgoing LINK edges.
constexpr int64_t kEdgesPerNode = 10;  // 5M edges

// Nodes have no labels; node i links to (i*31 + k*7) % kHubNodes for k = 1..10, so i = 1 links to
// 38, 45, ... 101.
std::shared_ptr<core::LpgStore> edge_graph() {
  static std::shared_ptr<core::LpgStore> store = [] {
    auto s = core::LpgStore::with_config({});
    std::vector<NodeId> ids;
    ids.reserve(kHubNodes);
    for (int64_t i = 0; i < kHubNodes; ++i) ids.push_back(s->create_node_versioned({}, EpochId(0), common::kSystemTx));
    for (int64_t i = 0; i < kHubNodes; ++i) {
      for (int64_t k = 1; k <= kEdgesPerNode; ++k) {
        s->create_edge_versioned(ids[i], ids[(i * 31 + k * 7) % kHubNodes], "LINK", EpochId(0), common::kSystemTx);
      }
    }
    return s;
  }();
  return store;
}

// Scans all nodes (no label given), keeps ages above the threshold and projects score. The
// operators are rebuilt inside the loop, so their setup is part of each timed iteration.
void BM_ScanFilterProject(benchmark::State& state) {
  auto store = property_graph();
  for (auto _ : state) {
    auto scan = std::make_unique<ScanOperator>(store, std::nullopt, EpochId(0), std::nullopt);
    auto predicate = std::make_unique<ExpressionPredicate>(
        Expression::binary(Expression::property("n", "age"), BinaryOp::Gt,
                           Expression::literal(Value::int64(kThreshold - 1))),
        VariableColumns{{"n", 0}}, store, EpochId(0));
    auto filter = std::make_unique<FilterOperator>(std::move(scan), std::move(predicate));
    std::vector<Expression> items;
    items.push_back(Expression::property("n", "score"));
    auto project = std::make_unique<ProjectOperator>(std::move(filter), std::move(items), VariableColumns{{"n", 0}},
                                                     store, EpochId(0));
    int64_t rows = 0, sum = 0;
    while (true) {
      auto r = project->next();
      // Ends on an error or on an empty result, which means the input is used up.
      if (!r.ok() || !r->has_value()) break;
      const DataChunk& c = **r;
      rows += static_cast<int64_t>(c.count);
      // Values that are not Int64 add 0, matching the hand loop.
      for (const Value& v : c.columns[0].values<Value>()) sum += v.is(Value::Kind::Int64) ? v.as_int64() : 0;
    }
    benchmark::DoNotOptimize(sum);
    // The rows counter lets the pipeline's row count be checked against the hand loop's.
    state.counters["rows"] = static_cast<double>(rows);
  }
}
BENCHMARK(BM_ScanFilterProject)->Unit(benchmark::kMillisecond);

// The same work by hand over the store's batched calls, a chunk of nodes at
// a time: read and compare one property, read another for the nodes that
// pass (node_ids keeps the visible nodes only, as the scan's list does).
void BM_ScanFilterProjectByHand(benchmark::State& state) {
  auto store = property_graph();
  for (auto _ : state) {
    // The node list is fetched inside the loop, so its cost is timed, as the scan's is.
    std::vector<NodeId> ids = store->node_ids();
    std::vector<NodeId> passed;
    std::vector<int64_t> out;
    for (size_t i = 0; i < ids.size(); i += DataChunk::kStandardSize) {
      // The last chunk is shorter; min keeps it inside the list.
      const size_t n = std::min(ids.size() - i, DataChunk::kStandardSize);
      const std::span<const NodeId> chunk = std::span<const NodeId>(ids).subspan(i, n);
      // passed holds one chunk's survivors, while out collects every chunk's scores.
      passed.clear();
      store->visit_node_property(chunk, "age", [&](size_t k, const Value* age) {
        // A missing or non-integer age fails the test.
        if (age && age->is(Value::Kind::Int64) && age->as_int64() >= kThreshold) passed.push_back(chunk[k]);
      });
      store->visit_node_property(passed, "score", [&](size_t, const Value* score) {
        out.push_back(score && score->is(Value::Kind::Int64) ? score->as_int64() : 0);
      });
    }
    int64_t sum = 0;
    for (int64_t v : out) sum += v;
    benchmark::DoNotOptimize(sum);
    state.counters["rows"] = static_cast<double>(out.size());
  }
}
BENCHMARK(BM_ScanFilterProjectByHand)->Unit(benchmark::kMillisecond);

void BM_ExpandOneHop(benchmark::State& state) {
  auto store = edge_graph();
  for (auto _ : state) {
    auto scan = std::make_unique<ScanOperator>(store, std::nullopt, EpochId(0), std::nullopt);
    // Expands column 0 of the scan's output along outgoing LINK edges at epoch 0.
    ExpandOperator expand(std::move(scan), store, 0, EdgeDirection::Outgoing, std::string("LINK"), std::nullopt, EpochId(0));
    int64_t rows = 0;
    while (true) {
      auto r = expand.next();
      if (!r.ok() || !r->has_value()) break;
      rows += static_cast<int64_t>((*r)->count);
    }
    state.counters["rows"] = static_cast<double>(rows);
  }
}
BENCHMARK(BM_ExpandOneHop)->Unit(benchmark::kMillisecond);

// The store's batched bare walk over the same nodes, a chunk's worth of
// nodes at a time under one lock: what expansion cannot do without.
void BM_AdjacencyWalk(benchmark::State& state) {
  auto store = edge_graph();
  for (auto _ : state) {
    std::vector<NodeId> ids = store->node_ids();
    int64_t rows = 0;
    uint64_t check = 0;
    for (size_t i = 0; i < ids.size(); i += DataChunk::kStandardSize) {
      const size_t n = std::min(ids.size() - i, DataChunk::kStandardSize);
      // One call per chunk of nodes, not one per node.
      store->for_each_edge_of(std::span<const NodeId>(ids).subspan(i, n), EdgeDirection::Outgoing,
                              [&](size_t, NodeId other, EdgeId edge) {
                                ++rows;
                                // check mixes in every neighbour and edge so the callback's work
                                // cannot be optimized away.
                                check += other.value ^ edge.value;
                              });
    }
    benchmark::DoNotOptimize(check);
    state.counters["rows"] = static_cast<double>(rows);
  }
}
BENCHMARK(BM_AdjacencyWalk)->Unit(benchmark::kMillisecond);

// The same walk a node at a time (a lock and a list lookup per node), for reference.
void BM_AdjacencyWalkPerNode(benchmark::State& state) {
  auto store = edge_graph();
  for (auto _ : state) {
    std::vector<NodeId> ids = store->node_ids();
    int64_t rows = 0;
    uint64_t check = 0;
    for (NodeId id : ids) {
      // One store call per node, so each node pays its own lock and list lookup.
      store->for_each_edge(id, EdgeDirection::Outgoing, [&](NodeId other, EdgeId edge) {
        ++rows;
        check += other.value ^ edge.value;
      });
    }
    benchmark::DoNotOptimize(check);
    state.counters["rows"] = static_cast<double>(rows);
  }
}
BENCHMARK(BM_AdjacencyWalkPerNode)->Unit(benchmark::kMillisecond);

// The walk with the visibility and type tests expansion makes.
void BM_AdjacencyWalkVisible(benchmark::State& state) {
  auto store = edge_graph();
  // The type id is looked up once, outside the timing; edge_graph always creates LINK edges, so it
  // exists.
  const uint32_t type = *store->find_edge_type_id("LINK");
  for (auto _ : state) {
    std::vector<NodeId> ids = store->node_ids();
    std::vector<std::pair<NodeId, EdgeId>> out;
    for (NodeId id : ids) {
      store->for_each_edge(id, EdgeDirection::Outgoing, [&](NodeId other, EdgeId edge) {
        // Edges with no visible record or another type are skipped, then the far node must be
        // visible too.
        auto record = store->get_edge_record(edge, EpochId(0), common::kSystemTx);
        if (!record || record->type_id != type) return;
        if (!store->is_node_visible(other, EpochId(0), common::kSystemTx)) return;
        out.emplace_back(other, edge);
      });
    }
    benchmark::DoNotOptimize(out.data());
    state.counters["rows"] = static_cast<double>(out.size());
  }
}
BENCHMARK(BM_AdjacencyWalkVisible)->Unit(benchmark::kMillisecond);

// The batched walk with the same tests, over batches of a chunk's size.
void BM_FilteredEdgesWalk(benchmark::State& state) {
  auto store = edge_graph();
  // The filter carries the epoch and the LINK type id, so the store applies the type and
  // visibility tests itself.
  core::AdjacencyFilter filter;
  filter.epoch = EpochId(0);
  filter.type_id = store->find_edge_type_id("LINK");
  for (auto _ : state) {
    std::vector<NodeId> ids = store->node_ids();
    std::vector<core::AdjacentEdge> out;
    int64_t rows = 0;
    for (size_t i = 0; i < ids.size(); i += DataChunk::kStandardSize) {
      const size_t n = std::min(ids.size() - i, DataChunk::kStandardSize);
      store->filtered_edges_of(std::span<const NodeId>(ids).subspan(i, n), EdgeDirection::Outgoing, filter, out);
      // rows adds the size of out after each batch's call.
      rows += static_cast<int64_t>(out.size());
    }
    state.counters["rows"] = static_cast<double>(rows);
  }
}
BENCHMARK(BM_FilteredEdgesWalk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::execution

int main(int argc, char** argv) {
  // Each entry names a benchmark, the benchmark it is compared against, and the goal for their
  // ratio.
  return velmora::bench::run_with_ratios(argc, argv,
                                         {{"BM_ScanFilterProject", "BM_ScanFilterProjectByHand", 2.0},
                                          {"BM_ExpandOneHop", "BM_AdjacencyWalk", 2.0},
                                          {"BM_FilteredEdgesWalk", "BM_AdjacencyWalk", 2.5}});
}
