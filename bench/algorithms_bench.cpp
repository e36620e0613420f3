// The algorithm library on random graphs held in a store: 100k nodes with 1M
// edges and 1M nodes with 10M edges (argument 0 and 1), plus betweenness on a
// 2k-node graph. Kernels run on a prebuilt snapshot; the snapshot build (and
// the weight read) is measured on its own.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/community.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/store_snapshot.h"
#include "velmora/algorithms/structure.h"
#include "velmora/algorithms/traversal.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {
namespace {

struct Graph {
  std::unique_ptr<core::LpgStore> store;
  GraphSnapshot snapshot;
  EdgeValues weights;
};

std::unique_ptr<Graph> make_graph(uint64_t nodes, uint64_t edges) {
  auto g = std::make_unique<Graph>();
  g->store = std::make_unique<core::LpgStore>();
  const common::EpochId e0{0};
  for (uint64_t i = 0; i < nodes; ++i) g->store->create_node_versioned({"N"}, e0, common::kSystemTx);
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<uint64_t> pick(0, nodes - 1);
  std::uniform_int_distribution<int64_t> weight(1, 100);
  for (uint64_t i = 0; i < edges; ++i) {
    EdgeId id = g->store->create_edge_versioned(NodeId(pick(rng)), NodeId(pick(rng)), "E", e0, common::kSystemTx);
    g->store->set_edge_property(id, "w", common::Value::int64(weight(rng)));
  }
  g->snapshot = build_snapshot(*g->store);
  g->weights = read_edge_values(*g->store, g->snapshot, "w", 1.0);
  return g;
}

Graph& graph(int64_t size) {
  static std::unique_ptr<Graph> graphs[3];
  if (!graphs[size]) {
    graphs[size] = size == 0 ? make_graph(100'000, 1'000'000)
                   : size == 1 ? make_graph(1'000'000, 10'000'000)
                               : make_graph(2'000, 20'000);
  }
  return *graphs[size];
}

#define VELMORA_GRAPH_BENCH(name) \
  BENCHMARK(name)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime()

void BM_SnapshotBuild(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(build_snapshot(*g.store));
}
VELMORA_GRAPH_BENCH(BM_SnapshotBuild);

void BM_WeightRead(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(read_edge_values(*g.store, g.snapshot, "w", 1.0));
}
VELMORA_GRAPH_BENCH(BM_WeightRead);

void BM_Bfs(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(traversal::bfs(g.snapshot, NodeId(0)));
}
VELMORA_GRAPH_BENCH(BM_Bfs);

void BM_DijkstraWeighted(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(shortest_path::dijkstra(g.snapshot, NodeId(0), g.weights));
}
VELMORA_GRAPH_BENCH(BM_DijkstraWeighted);

void BM_WeakComponents(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(components::connected_components(g.snapshot));
}
VELMORA_GRAPH_BENCH(BM_WeakComponents);

void BM_StrongComponents(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(components::strongly_connected_components(g.snapshot));
}
VELMORA_GRAPH_BENCH(BM_StrongComponents);

void BM_PageRank20(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(centrality::pagerank(g.snapshot, 0.85, 20, 0.0));
}
VELMORA_GRAPH_BENCH(BM_PageRank20);

void BM_LabelPropagation(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(community::label_propagation(g.snapshot, 100));
}
VELMORA_GRAPH_BENCH(BM_LabelPropagation);

void BM_Louvain(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(community::louvain(g.snapshot, 1.0));
}
VELMORA_GRAPH_BENCH(BM_Louvain);

void BM_KCore(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(structure::kcore_decomposition(g.snapshot));
}
VELMORA_GRAPH_BENCH(BM_KCore);

void BM_Kruskal(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(mst::kruskal(g.snapshot, g.weights));
}
VELMORA_GRAPH_BENCH(BM_Kruskal);

void BM_Betweenness2k(benchmark::State& state) {
  Graph& g = graph(2);
  for (auto _ : state) benchmark::DoNotOptimize(centrality::betweenness_centrality(g.snapshot, true));
}
BENCHMARK(BM_Betweenness2k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::algorithms

BENCHMARK_MAIN();
