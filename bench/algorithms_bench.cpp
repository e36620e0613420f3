// The algorithm library on random graphs held in a store: 100k nodes with 1M
// edges and 1M nodes with 10M edges (argument 0 and 1), plus betweenness on a
// 2k-node graph. Kernels run on a prebuilt snapshot; the snapshot build and
// the weight read are measured on their own, and a call through the store
// (which reuses the snapshot kept with it) beside the bare kernel. Plain
// hand-written kernels over the same CSR arrays are the baseline; a plain
// gather pass over the CSR (as laid out, and renumbered breadth-first) shows
// what the memory hierarchy alone makes of the larger graph. A summary
// with the ratios (medians of CPU time over --benchmark_repetitions) is
// printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "algorithms_baseline.h"
#include "bench_summary.h"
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
  NodeId other_start;  // a start in the middle of the node list
  // The same edges with positions renumbered in breadth-first order (from
  // position 0, the rest in list order after): what a locality-minded layout
  // would give this graph.
  std::vector<uint32_t> bfs_offsets;
  std::vector<Pos> bfs_targets;
};

void renumber_breadth_first(Graph& g) {
  const GraphSnapshot& s = g.snapshot;
  const size_t n = s.node_count();
  std::vector<Pos> order = {0};
  std::vector<Pos> rank(n, kNoPos);
  rank[0] = 0;
  for (size_t head = 0, next_root = 0; order.size() < n; ++head) {
    if (head == order.size()) {
      while (rank[next_root] != kNoPos) ++next_root;
      rank[next_root] = static_cast<Pos>(order.size());
      order.push_back(static_cast<Pos>(next_root));
    }
    for (Pos v : s.out(order[head])) {
      if (rank[v] == kNoPos) {
        rank[v] = static_cast<Pos>(order.size());
        order.push_back(v);
      }
    }
  }
  g.bfs_offsets.assign(1, 0);
  g.bfs_targets.reserve(s.edge_count());
  for (Pos u : order) {
    for (Pos v : s.out(u)) g.bfs_targets.push_back(rank[v]);
    g.bfs_offsets.push_back(static_cast<uint32_t>(g.bfs_targets.size()));
  }
}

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
  g->other_start = NodeId(nodes / 2 + 17);
  renumber_breadth_first(*g);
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

// ---- Reading the store ----

void BM_SnapshotBuild(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(build_snapshot(*g.store));
}
VELMORA_GRAPH_BENCH(BM_SnapshotBuild);

// The kept snapshot when nothing changed: no build.
void BM_SnapshotKept(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  snapshot_of(*g.store);
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_of(*g.store));
}
BENCHMARK(BM_SnapshotKept)->Arg(0)->Arg(1);

// The weights of a snapshot that is not the kept one: read afresh every time.
void BM_WeightRead(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(read_edge_values(*g.store, g.snapshot, "w", 1.0));
}
VELMORA_GRAPH_BENCH(BM_WeightRead);

// ---- Kernels and their baselines ----

void BM_Bfs(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(traversal::bfs(g.snapshot, NodeId(0)));
}
VELMORA_GRAPH_BENCH(BM_Bfs);

void BM_BfsBaseline(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bench::baseline::bfs(g.snapshot, *g.snapshot.position(NodeId(0))));
}
VELMORA_GRAPH_BENCH(BM_BfsBaseline);

void BM_BfsOtherStart(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(traversal::bfs(g.snapshot, g.other_start));
}
VELMORA_GRAPH_BENCH(BM_BfsOtherStart);

void BM_BfsOtherStartBaseline(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  const Pos start = *g.snapshot.position(g.other_start);
  for (auto _ : state) benchmark::DoNotOptimize(bench::baseline::bfs(g.snapshot, start));
}
VELMORA_GRAPH_BENCH(BM_BfsOtherStartBaseline);

// Through the store: the kept snapshot, no build.
void BM_BfsStore(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(traversal::bfs(*g.store, NodeId(0)));
}
VELMORA_GRAPH_BENCH(BM_BfsStore);

void BM_DijkstraWeighted(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(shortest_path::dijkstra(g.snapshot, NodeId(0), g.weights));
}
VELMORA_GRAPH_BENCH(BM_DijkstraWeighted);

void BM_DijkstraWeightedBaseline(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  const Pos start = *g.snapshot.position(NodeId(0));
  for (auto _ : state) benchmark::DoNotOptimize(bench::baseline::dijkstra(g.snapshot, start, g.weights));
}
VELMORA_GRAPH_BENCH(BM_DijkstraWeightedBaseline);

void BM_WeakComponents(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(components::connected_components(g.snapshot));
}
VELMORA_GRAPH_BENCH(BM_WeakComponents);

void BM_WeakComponentsBaseline(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bench::baseline::weak_components(g.snapshot));
}
VELMORA_GRAPH_BENCH(BM_WeakComponentsBaseline);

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

void BM_PageRank20Baseline(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bench::baseline::pagerank(g.snapshot, 0.85, 20, 0.0));
}
VELMORA_GRAPH_BENCH(BM_PageRank20Baseline);

// On a copy of the snapshot each time: the incoming lists it builds are kept
// with a snapshot, and a first call pays for them.
void BM_LabelPropagation(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    GraphSnapshot fresh = g.snapshot;
    state.ResumeTiming();
    benchmark::DoNotOptimize(community::label_propagation(fresh, 100));
  }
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

// Every weight the same (no weight property): the order is the edge order.
void BM_KruskalEqualWeights(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  const EdgeValues equal(1.0);
  for (auto _ : state) benchmark::DoNotOptimize(mst::kruskal(g.snapshot, equal));
}
VELMORA_GRAPH_BENCH(BM_KruskalEqualWeights);

void BM_Betweenness2k(benchmark::State& state) {
  Graph& g = graph(2);
  for (auto _ : state) benchmark::DoNotOptimize(centrality::betweenness_centrality(g.snapshot, true));
}
BENCHMARK(BM_Betweenness2k)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The memory floor ----

// The least work of a kernel that looks at per-node state for every edge: one
// pass over the CSR adding a per-node number at each target. Its scale ratio
// is what the memory hierarchy alone costs a larger graph.
double gather_pass(std::span<const uint32_t> offsets, std::span<const Pos> targets, const std::vector<double>& x) {
  double sum = 0.0;
  const size_t n = offsets.size() - 1;
  for (size_t u = 0; u < n; ++u) {
    for (uint32_t k = offsets[u]; k < offsets[u + 1]; ++k) sum += x[targets[k]];
  }
  return sum;
}

void BM_GatherFloor(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  const std::vector<double> x(g.snapshot.node_count(), 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(gather_pass(g.snapshot.out_offsets, g.snapshot.out_targets, x));
}
VELMORA_GRAPH_BENCH(BM_GatherFloor);

// The same pass over the breadth-first renumbering.
void BM_GatherFloorBfsOrder(benchmark::State& state) {
  Graph& g = graph(state.range(0));
  const std::vector<double> x(g.snapshot.node_count(), 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(gather_pass(g.bfs_offsets, g.bfs_targets, x));
}
VELMORA_GRAPH_BENCH(BM_GatherFloorBfsOrder);

// ---- Summary ----

void print_summary(const bench::SummaryReporter& r) {
  auto ms = [&](const std::string& name) { return r.cpu_ns(name) / 1e6; };
  std::printf("\nMedians of CPU time per call.\n");
  using Rows = std::initializer_list<std::pair<const char*, const char*>>;  // what, benchmark
  auto scale_ratios = [&](Rows rows) {
    for (const auto& [what, name] : rows) {
      const std::string base(name);
      bench::print_ratio(what, ms(base + "/1"), ms(base + "/0"), "ms", 12.0);
    }
  };
  std::printf("\n1M nodes / 10M edges vs 100k nodes / 1M edges (10x the work):\n");
  scale_ratios({
      {"snapshot build", "BM_SnapshotBuild"},  {"weight read", "BM_WeightRead"},
      {"BFS", "BM_Bfs"},                        {"BFS, other start", "BM_BfsOtherStart"},
      {"BFS through the store", "BM_BfsStore"}, {"Dijkstra", "BM_DijkstraWeighted"},
      {"weak components", "BM_WeakComponents"}, {"strong components", "BM_StrongComponents"},
      {"PageRank, 20 iterations", "BM_PageRank20"}, {"label propagation", "BM_LabelPropagation"},
      {"Louvain", "BM_Louvain"},                {"k-core", "BM_KCore"},
      {"Kruskal", "BM_Kruskal"},
  });
  std::printf("\nThe same for the plain kernels and the memory floor (a gather pass over the CSR):\n");
  scale_ratios({
      {"plain BFS", "BM_BfsBaseline"},
      {"plain Dijkstra", "BM_DijkstraWeightedBaseline"},
      {"plain weak components", "BM_WeakComponentsBaseline"},
      {"plain PageRank, 20 iterations", "BM_PageRank20Baseline"},
      {"gather pass", "BM_GatherFloor"},
      {"gather pass, breadth-first renumbering", "BM_GatherFloorBfsOrder"},
  });
  std::printf("\nLibrary kernel vs plain kernel on the same CSR arrays:\n");
  const char* kernels[][2] = {
      {"BFS", "BM_Bfs"},
      {"BFS, other start", "BM_BfsOtherStart"},
      {"Dijkstra", "BM_DijkstraWeighted"},
      {"weak components", "BM_WeakComponents"},
      {"PageRank, 20 iterations", "BM_PageRank20"},
  };
  for (const auto& [what, name] : kernels) {
    for (const char* size : {"/0", "/1"}) {
      const std::string label = std::string(what) + (size[1] == '0' ? ", 100k/1M" : ", 1M/10M");
      bench::print_ratio(label.c_str(), ms(name + std::string(size)), ms(name + std::string("Baseline") + size), "ms",
                         1.5);
    }
  }
  std::printf("\nThrough the store (kept snapshot) vs the kernel alone:\n");
  for (const char* size : {"/0", "/1"}) {
    const std::string label = std::string("BFS") + (size[1] == '0' ? ", 100k/1M" : ", 1M/10M");
    bench::print_ratio(label.c_str(), ms(std::string("BM_BfsStore") + size), ms(std::string("BM_Bfs") + size), "ms",
                       1.1);
  }
  std::printf("Kept snapshot handed out: %s ns (100k/1M), %s ns (1M/10M)\n",
              bench::figure(r.cpu_ns("BM_SnapshotKept/0")).c_str(), bench::figure(r.cpu_ns("BM_SnapshotKept/1")).c_str());
}

}  // namespace
}  // namespace velmora::algorithms

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velmora::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  velmora::algorithms::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
