// Graph store figures on one machine in one run:
//   (a) building 1M nodes (2 of 10 labels, int/float/string properties) and 5M
//       random edges of 3 types, ns per node and per edge;
//   (b) walking every out-edge through the adjacency visitor vs a plain CSR
//       (both collect the targets of 2048 nodes at a time into a buffer);
//   (c) reading one int property of every node vs a plain std::vector<int64_t>
//       (both gather 2048 values at a time into a buffer);
//   (d) a snapshot (get_node_at_epoch) of every node;
//   (e) bytes of memory per node and per edge (no properties);
//   (f) node_count() + edge_count();
//   (g) a typed walk (visibility and type tests, as expansion asks) over a
//       graph of five edge types created interleaved, against the same walk
//       over a graph holding only that type's edges;
//   (h) an edge property read along a typed walk over types created
//       interleaved, against a node property read along the same walk (and,
//       for reference, the same values in a plain vector indexed by edge id:
//       what any column keyed by edge id can reach).
// Times are CPU times (the machine is shared). A summary with the ratios
// (medians over --benchmark_repetitions) is printed after the table; the
// creation figures are compared with a build of the same program against the
// code before the change.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "commerce_graph.h"
#include "velmora/core/graph/lpg_store.h"

namespace {

using velmora::common::EdgeId;
using velmora::common::EpochId;
using velmora::common::kSystemTx;
using velmora::common::NodeId;
using velmora::common::Value;
using velmora::core::LpgStore;

constexpr uint64_t kNodes = 1'000'000;
constexpr uint64_t kEdges = 5'000'000;
constexpr size_t kChunk = 2048;

struct Graph {
  std::vector<uint64_t> src, dst;
  std::vector<uint8_t> type;
  std::vector<std::pair<uint8_t, uint8_t>> labels;
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> strings;
};

const Graph& graph() {
  static const Graph g = [] {
    Graph g;
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<uint64_t> node(0, kNodes - 1);
    for (uint64_t i = 0; i < kNodes; ++i) {
      uint8_t a = rng() % 10, b = rng() % 10;
      if (a == b) b = (b + 1) % 10;
      g.labels.emplace_back(a, b);
      g.ints.push_back(static_cast<int64_t>(rng() % 1'000'000));
      g.floats.push_back(static_cast<double>(rng() % 1000) / 7.0);
      g.strings.push_back("name-" + std::to_string(rng() % 100000));
    }
    for (uint64_t i = 0; i < kEdges; ++i) {
      g.src.push_back(node(rng));
      g.dst.push_back(node(rng));
      g.type.push_back(rng() % 3);
    }
    return g;
  }();
  return g;
}

const std::vector<std::string> kLabelNames{"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"};
const std::vector<std::string> kTypeNames{"KNOWS", "LIKES", "FOLLOWS"};

void add_nodes(LpgStore& store, bool with_properties) {
  const Graph& g = graph();
  for (uint64_t i = 0; i < kNodes; ++i) {
    std::string_view labels[2] = {kLabelNames[g.labels[i].first], kLabelNames[g.labels[i].second]};
    NodeId id = store.create_node_versioned(std::span<const std::string_view>(labels, 2), EpochId(0), kSystemTx);
    if (with_properties) {
      store.set_node_property(id, "age", Value::int64(g.ints[i]));
      store.set_node_property(id, "score", Value::float64(g.floats[i]));
      store.set_node_property(id, "name", Value::string(g.strings[i]));
    }
  }
}

void add_edges(LpgStore& store) {
  const Graph& g = graph();
  for (uint64_t i = 0; i < kEdges; ++i)
    store.create_edge_versioned(NodeId(g.src[i]), NodeId(g.dst[i]), kTypeNames[g.type[i]], EpochId(0), kSystemTx);
}

// Every walk and read fills a chunk-sized buffer, as an operator fills its
// output chunk, and then sums it so nothing is optimised away.
template <class T>
T collect_sum(std::span<const T> values) {
  T sum = 0;
  for (T v : values) sum += v;
  return sum;
}
uint64_t collect_sum(const std::vector<uint64_t>& values) {
  return collect_sum(std::span<const uint64_t>(values));
}

std::shared_ptr<LpgStore> g_store;
std::vector<uint64_t> g_offsets, g_targets;  // CSR of the same out-edges
std::vector<int64_t> g_plain;                // the same ints as a plain vector
std::vector<NodeId> g_ids;

// CPU time of this thread in seconds.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The comparison structures, built from the same data as the store.
void build_side_structures() {
  const Graph& g = graph();
  g_offsets.assign(kNodes + 1, 0);
  for (uint64_t s : g.src) ++g_offsets[s + 1];
  for (uint64_t i = 0; i < kNodes; ++i) g_offsets[i + 1] += g_offsets[i];
  g_targets.assign(kEdges, 0);
  std::vector<uint64_t> fill(g_offsets.begin(), g_offsets.end() - 1);
  for (uint64_t i = 0; i < kEdges; ++i) g_targets[fill[g.src[i]]++] = g.dst[i];
  g_plain = g.ints;
  g_ids.clear();
  for (uint64_t i = 0; i < kNodes; ++i) g_ids.emplace_back(i);
}

std::shared_ptr<LpgStore> build_store() {
  auto store = LpgStore::with_config({});
  add_nodes(*store, true);
  add_edges(*store);
  return store;
}

// The store and the comparison structures, built (untimed) when BM_Build was
// filtered out of the run or BM_Memory dropped them.
void require_store() {
  if (!g_store) g_store = build_store();
  if (g_ids.size() != kNodes) build_side_structures();
}

void BM_Build(benchmark::State& state) {
  graph();
  for (auto _ : state) {
    g_store.reset();
    g_store = LpgStore::with_config({});
    double t0 = thread_seconds();
    add_nodes(*g_store, true);
    const double node_s = thread_seconds() - t0;
    t0 = thread_seconds();
    add_edges(*g_store);
    const double edge_s = thread_seconds() - t0;
    state.counters["ns_per_node"] = node_s * 1e9 / kNodes;
    state.counters["ns_per_edge"] = edge_s * 1e9 / kEdges;
  }
  build_side_structures();
}
BENCHMARK(BM_Build)->Iterations(1)->Unit(benchmark::kMillisecond);

void record(benchmark::State& state, uint64_t items) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

void BM_WalkCsr(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    uint64_t sum = 0;
    std::vector<uint64_t> out;
    for (size_t first = 0; first < kNodes; first += kChunk) {
      out.clear();
      const size_t last = std::min<size_t>(first + kChunk, kNodes);
      for (uint64_t n = first; n < last; ++n)
        for (uint64_t k = g_offsets[n]; k < g_offsets[n + 1]; ++k) out.push_back(g_targets[k]);
      sum += collect_sum(out);
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, kEdges);
}
BENCHMARK(BM_WalkCsr)->Unit(benchmark::kMillisecond);

void BM_WalkVisitorPerNode(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    uint64_t sum = 0;
    std::vector<uint64_t> out;
    for (size_t first = 0; first < kNodes; first += kChunk) {
      out.clear();
      const size_t last = std::min<size_t>(first + kChunk, kNodes);
      for (uint64_t n = first; n < last; ++n)
        g_store->for_each_edge(NodeId(n), velmora::common::EdgeDirection::Outgoing,
                               [&](NodeId o, EdgeId) { out.push_back(o.value); });
      sum += collect_sum(out);
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, kEdges);
}
BENCHMARK(BM_WalkVisitorPerNode)->Unit(benchmark::kMillisecond);

void BM_WalkVisitorChunked(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    uint64_t sum = 0;
    std::vector<uint64_t> out;
    for (size_t first = 0; first < kNodes; first += kChunk) {
      std::span<const NodeId> chunk(g_ids.data() + first, std::min<size_t>(kChunk, kNodes - first));
      out.clear();
      g_store->for_each_edge_of(chunk, velmora::common::EdgeDirection::Outgoing,
                                [&](size_t, NodeId o, EdgeId) { out.push_back(o.value); });
      sum += collect_sum(out);
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, kEdges);
}
BENCHMARK(BM_WalkVisitorChunked)->Unit(benchmark::kMillisecond);

void BM_ReadPlainVector(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    int64_t sum = 0;
    std::vector<int64_t> out(kChunk);
    for (size_t first = 0; first < kNodes; first += kChunk) {
      const size_t n = std::min<size_t>(kChunk, kNodes - first);
      for (size_t i = 0; i < n; ++i) out[i] = g_plain[first + i];
      sum += collect_sum(std::span<const int64_t>(out.data(), n));
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, kNodes);
}
BENCHMARK(BM_ReadPlainVector)->Unit(benchmark::kMillisecond);

void BM_ReadPropertyPerNode(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    int64_t sum = 0;
    std::vector<int64_t> out(kChunk);
    for (size_t first = 0; first < kNodes; first += kChunk) {
      const size_t n = std::min<size_t>(kChunk, kNodes - first);
      for (size_t i = 0; i < n; ++i) {
        auto v = g_store->get_node_property(NodeId(first + i), "age");
        out[i] = v ? v->as_int64() : 0;
      }
      sum += collect_sum(std::span<const int64_t>(out.data(), n));
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, kNodes);
}
BENCHMARK(BM_ReadPropertyPerNode)->Unit(benchmark::kMillisecond);

void BM_ReadPropertyChunked(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    int64_t sum = 0;
    std::vector<int64_t> out(kChunk);
    for (size_t first = 0; first < kNodes; first += kChunk) {
      std::span<const NodeId> chunk(g_ids.data() + first, std::min<size_t>(kChunk, kNodes - first));
      g_store->visit_node_property(chunk, "age", [&](size_t i, const Value* v) {
        out[i] = v ? v->as_int64() : 0;
      });
      sum += collect_sum(std::span<const int64_t>(out.data(), chunk.size()));
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, kNodes);
}
BENCHMARK(BM_ReadPropertyChunked)->Unit(benchmark::kMillisecond);

// (g): 200k nodes; 400k edges of each of five types, created in one random
// interleaved order; the other graph holds the same nodes and only the
// edges of the first type, created in the same order.
constexpr uint64_t kTypedNodes = 200'000;
constexpr uint64_t kTypedEdgesPerType = 400'000;
const std::vector<std::string> kFiveTypes{"T0", "T1", "T2", "T3", "T4"};

std::shared_ptr<LpgStore> typed_graph(bool only_first) {
  auto store = LpgStore::with_config({});
  for (uint64_t i = 0; i < kTypedNodes; ++i) store->create_node_versioned({"N"}, EpochId(0), kSystemTx);
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<uint64_t> node(0, kTypedNodes - 1);
  std::vector<uint8_t> kinds;
  for (uint8_t t = 0; t < kFiveTypes.size(); ++t) kinds.insert(kinds.end(), kTypedEdgesPerType, t);
  std::shuffle(kinds.begin(), kinds.end(), rng);
  for (uint8_t t : kinds) {
    const NodeId src(node(rng)), dst(node(rng));
    if (!only_first || t == 0) store->create_edge_versioned(src, dst, kFiveTypes[t], EpochId(0), kSystemTx);
  }
  return store;
}

void typed_walk(benchmark::State& state, const LpgStore& store) {
  velmora::core::AdjacencyFilter filter;
  filter.epoch = EpochId(0);
  filter.type_id = store.find_edge_type_id(kFiveTypes[0]);
  std::vector<NodeId> ids;
  for (uint64_t i = 0; i < kTypedNodes; ++i) ids.emplace_back(i);
  std::vector<velmora::core::AdjacentEdge> out;
  uint64_t kept = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    kept = 0;
    for (size_t first = 0; first < ids.size(); first += kChunk) {
      std::span<const NodeId> chunk(ids.data() + first, std::min<size_t>(kChunk, ids.size() - first));
      store.filtered_edges_of(chunk, velmora::common::EdgeDirection::Outgoing, filter, out);
      for (const auto& e : out) sum += e.other.value;
      kept += out.size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["edges"] = static_cast<double>(kept);
  record(state, kept);
}

void BM_TypedWalkFiveTypes(benchmark::State& state) {
  static const auto store = typed_graph(false);
  typed_walk(state, *store);
}
BENCHMARK(BM_TypedWalkFiveTypes)->Unit(benchmark::kMillisecond);

void BM_TypedWalkOneType(benchmark::State& state) {
  static const auto store = typed_graph(true);
  typed_walk(state, *store);
}
BENCHMARK(BM_TypedWalkOneType)->Unit(benchmark::kMillisecond);

// (h): an edge property against a node property read along the same walk,
// on the product graph of commerce_graph.h (edge types created interleaved):
// both walk every user's BOUGHT edges, 2048 users at a time, and sum one
// property of what they reach: the edge's `qty` or the product's `price`.
using velmora::core::EdgeValueColumn;

const velmora::bench::CommerceGraph& commerce() {
  static const velmora::bench::CommerceGraph g = velmora::bench::make_commerce_graph();
  return g;
}

// Walks the BOUGHT edges of every user and sums what `read` finds for the
// chunk's (product, edge) columns; with `carry`, the walk also hands out
// each edge's `qty` in `values`.
template <class Read>
void bought_walk(benchmark::State& state, Read&& read, bool carry = false) {
  const auto& c = commerce();
  velmora::core::AdjacencyFilter filter;
  filter.epoch = EpochId(0);
  filter.type_id = c.store->find_edge_type_id("BOUGHT");
  const std::string_view keys[] = {"qty"};
  if (carry) filter.edge_keys = keys;
  std::vector<velmora::core::AdjacentRun> runs;
  velmora::common::IdVector<NodeId> others;
  velmora::common::IdVector<EdgeId> edges;
  velmora::core::EdgeValueColumn values;
  velmora::core::EdgeValueColumn* columns[] = {&values};
  uint64_t walked = 0;
  for (auto _ : state) {
    double sum = 0;
    walked = 0;
    for (size_t first = 0; first < c.users.size(); first += kChunk) {
      std::span<const NodeId> chunk(c.users.data() + first, std::min<size_t>(kChunk, c.users.size() - first));
      runs.clear();
      others.clear();
      edges.clear();
      values.clear();
      c.store->filtered_edges_into(chunk, velmora::common::EdgeDirection::Outgoing, filter,
                                   {runs, others, edges, columns});
      sum += read(*c.store, std::span<const NodeId>(others.data(), others.size()),
                  std::span<const EdgeId>(edges.data(), edges.size()), values);
      walked += edges.size();
    }
    benchmark::DoNotOptimize(sum);
  }
  record(state, walked);
}

void BM_WalkReadEdgeProperty(benchmark::State& state) {
  bought_walk(state, [](const LpgStore& store, std::span<const NodeId>, std::span<const EdgeId> edges,
                        const EdgeValueColumn&) {
    double sum = 0;
    store.visit_edge_property(edges, "qty", [&](size_t, const Value* v) { sum += v ? double(v->as_int64()) : 0.0; });
    return sum;
  });
}
BENCHMARK(BM_WalkReadEdgeProperty)->Unit(benchmark::kMillisecond);

// The same sum from the values the walk hands out (carried beside the
// adjacency once a first walk made them).
void BM_WalkCarryingEdgeProperty(benchmark::State& state) {
  bought_walk(
      state,
      [](const LpgStore&, std::span<const NodeId>, std::span<const EdgeId>, const EdgeValueColumn& values) {
        double sum = 0;
        for (const auto& v : values) sum += v ? double(v->as_int64()) : 0.0;
        return sum;
      },
      true);
  const auto carried = commerce().store->carried_values_footprint();
  state.counters["carried_bytes_per_edge"] = carried.entries ? double(carried.bytes) / double(carried.entries) : 0.0;
}
BENCHMARK(BM_WalkCarryingEdgeProperty)->Unit(benchmark::kMillisecond);

void BM_WalkReadNodeProperty(benchmark::State& state) {
  bought_walk(state, [](const LpgStore& store, std::span<const NodeId> others, std::span<const EdgeId>,
                        const EdgeValueColumn&) {
    double sum = 0;
    store.visit_node_property(others, "price", [&](size_t, const Value* v) { sum += v ? v->as_float64() : 0.0; });
    return sum;
  });
}
BENCHMARK(BM_WalkReadNodeProperty)->Unit(benchmark::kMillisecond);

// The floor of any column keyed by edge id: the same values in a plain
// vector indexed by the edge's id, read along the same walk.
void BM_WalkReadPlainByEdgeId(benchmark::State& state) {
  static const std::vector<int64_t> plain = [] {
    const auto& c = commerce();
    std::vector<int64_t> v(c.store->next_edge_id().value);
    for (uint64_t e = 0; e < v.size(); ++e)
      if (auto q = c.store->get_edge_property(EdgeId(e), "qty")) v[e] = q->as_int64();
    return v;
  }();
  bought_walk(state, [](const LpgStore&, std::span<const NodeId>, std::span<const EdgeId> edges,
                        const EdgeValueColumn&) {
    int64_t sum = 0;
    for (EdgeId e : edges) sum += plain[e.value];
    return double(sum);
  });
}
BENCHMARK(BM_WalkReadPlainByEdgeId)->Unit(benchmark::kMillisecond);

void BM_WalkBoughtOnly(benchmark::State& state) {
  bought_walk(state, [](const LpgStore&, std::span<const NodeId> others, std::span<const EdgeId>,
                        const EdgeValueColumn&) {
    return double(others.size());
  });
}
BENCHMARK(BM_WalkBoughtOnly)->Unit(benchmark::kMillisecond);

void BM_SnapshotEveryNode(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    size_t n_props = 0;
    for (uint64_t n = 0; n < kNodes; ++n)
      if (auto node = g_store->get_node_at_epoch(NodeId(n), EpochId(0))) n_props += node->properties.size();
    benchmark::DoNotOptimize(n_props);
  }
  record(state, kNodes);
}
BENCHMARK(BM_SnapshotEveryNode)->Unit(benchmark::kMillisecond);

void BM_Counts(benchmark::State& state) {
  require_store();
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_store->node_count());
    benchmark::DoNotOptimize(g_store->edge_count());
  }
}
BENCHMARK(BM_Counts);

size_t heap_bytes() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void BM_Memory(benchmark::State& state) {
  g_store.reset();  // measure on its own
  graph();
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = heap_bytes();
    auto store = LpgStore::with_config({});
    add_nodes(*store, false);
    const size_t after_nodes = heap_bytes();
    add_edges(*store);
    const size_t after_edges = heap_bytes();
    const double per_node = double(after_nodes - before) / kNodes;
    const double per_edge = double(after_edges - after_nodes) / kEdges;
    state.counters["bytes_per_node"] = per_node;
    state.counters["bytes_per_edge"] = per_edge;
    const auto out = store->forward_adjacency().footprint();
    const auto in = store->backward_adjacency()->footprint();
    std::printf("adjacency per edge: lists %.1f, runs %.1f, unused %.1f, deleted %.1f\n",
                double(out.lists + in.lists) / kEdges, double(out.runs + in.runs) / kEdges,
                double(out.unused + in.unused) / kEdges, double(out.deleted + in.deleted) / kEdges);
  }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::SummaryReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  using velmora::bench::figure;
  using velmora::bench::print_ratio;
  std::printf("\nSummary (%llu nodes, %llu edges; medians of %zu repetitions; CPU time)\n", (unsigned long long)kNodes,
              (unsigned long long)kEdges, r.repetitions("BM_WalkCsr"));
  std::printf("(a) build: %s ns/node (2 labels, 3 properties), %s ns/edge\n",
              figure(r.counter("BM_Build", "ns_per_node"), 1).c_str(),
              figure(r.counter("BM_Build", "ns_per_edge"), 1).c_str());
  print_ratio("(b) out-edge walk, batched visitor / CSR", r.ns_per_item("BM_WalkVisitorChunked"),
              r.ns_per_item("BM_WalkCsr"), "ns/edge", 2.0);
  std::printf("    per-node visitor: %s ns/edge\n", figure(r.ns_per_item("BM_WalkVisitorPerNode")).c_str());
  print_ratio("(c) int property, batched read / plain vector", r.ns_per_item("BM_ReadPropertyChunked"),
              r.ns_per_item("BM_ReadPlainVector"), "ns/node", 2.5);
  std::printf("    single locked read: %s ns/node\n", figure(r.ns_per_item("BM_ReadPropertyPerNode")).c_str());
  std::printf("(d) snapshot: %s ns/node\n", figure(r.ns_per_item("BM_SnapshotEveryNode"), 1).c_str());
  std::printf("(e) memory without properties: %s bytes/node, %s bytes/edge (both directions)\n",
              figure(r.counter("BM_Memory", "bytes_per_node"), 1).c_str(),
              figure(r.counter("BM_Memory", "bytes_per_edge"), 1).c_str());
  std::printf("(f) node_count() + edge_count(): %s ns\n", figure(r.cpu_ns("BM_Counts"), 1).c_str());
  print_ratio("(g) typed walk, five interleaved types / that type alone", r.ns_per_item("BM_TypedWalkFiveTypes"),
              r.ns_per_item("BM_TypedWalkOneType"), "ns/edge", 1.2);
  print_ratio("(h) walk + edge property / walk + node property, interleaved types",
              r.ns_per_item("BM_WalkCarryingEdgeProperty"), r.ns_per_item("BM_WalkReadNodeProperty"), "ns/edge", 1.5);
  std::printf("    edge property read by id after the walk: %s ns/edge; carried beside the adjacency: %s bytes/edge\n",
              figure(r.ns_per_item("BM_WalkReadEdgeProperty")).c_str(),
              figure(r.counter("BM_WalkCarryingEdgeProperty", "carried_bytes_per_edge"), 1).c_str());
  std::printf("    plain vector by edge id: %s ns/edge; the walk alone: %s ns/edge\n",
              figure(r.ns_per_item("BM_WalkReadPlainByEdgeId")).c_str(), figure(r.ns_per_item("BM_WalkBoughtOnly")).c_str());
  benchmark::Shutdown();
  return 0;
}
