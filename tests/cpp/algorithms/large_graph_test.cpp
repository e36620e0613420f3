// The code paths that only graphs of many nodes take (work split into windows
// of nearby positions) give exactly what the plain forms give.
#include <gtest/gtest.h>

#include <random>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/grouping.h"
#include "velmora/algorithms/structure.h"

namespace velmora::algorithms {
namespace {

// A random graph with parallel edges and self-loops, and a few nodes without
// edges at the end.
GraphSnapshot random_graph(uint64_t n, uint64_t m, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::vector<Pos>> out(n);
  for (uint64_t i = 0; i < m; ++i) {
    const Pos a = static_cast<Pos>(rng() % (n - 10));
    const Pos b = i % 97 == 0 ? a : static_cast<Pos>(rng() % (n - 10));
    out[a].push_back(b);
    if (i % 89 == 0) out[a].push_back(b);
  }
  std::vector<NodeId> nodes;
  for (uint64_t i = 0; i < n; ++i) nodes.push_back(NodeId(3 * i + 1));  // not the identity
  SnapshotBuilder builder(std::move(nodes));
  uint64_t edge = 0;
  for (Pos u = 0; u < n; ++u) {
    for (Pos v : out[u]) builder.add_edge(u, v, EdgeId(edge++));
  }
  return std::move(builder).finish();
}

TEST(LargeGraph, GroupingKeepsInputOrderWithinEachKey) {
  std::mt19937_64 rng(7);
  for (size_t keys : {size_t{1}, size_t{100}, size_t{4096}, size_t{4097}, size_t{50'000}}) {
    SCOPED_TRACE(keys);
    std::vector<uint32_t> key(200'000);
    for (auto& k : key) k = static_cast<uint32_t>(rng() % keys);
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> placed(key.size());
    group_by_key<uint32_t>(
        keys,
        [&](auto&& emit) {
          for (uint32_t i = 0; i < key.size(); ++i) emit(key[i], i);
        },
        [&](uint32_t at, const uint32_t& i) { placed[at] = i; }, offsets);
    // The plain stable counting sort.
    std::vector<uint32_t> want_offsets(keys + 1, 0), want(key.size());
    for (uint32_t k : key) ++want_offsets[k + 1];
    for (size_t k = 0; k < keys; ++k) want_offsets[k + 1] += want_offsets[k];
    std::vector<uint32_t> fill(want_offsets.begin(), want_offsets.end() - 1);
    for (uint32_t i = 0; i < key.size(); ++i) want[fill[key[i]]++] = i;
    EXPECT_EQ(offsets, want_offsets);
    EXPECT_EQ(placed, want);
  }
}

TEST(LargeGraph, ViewsMatchPlainCountingSorts) {
  const GraphSnapshot g = random_graph(70'000, 300'000, 11);
  const size_t n = g.node_count();
  // Incoming lists: sources ascending, each source's edges in adjacency order.
  std::vector<uint32_t> in_offsets(n + 1, 0);
  for (Pos t : g.out_targets) ++in_offsets[t + 1];
  for (size_t i = 0; i < n; ++i) in_offsets[i + 1] += in_offsets[i];
  std::vector<Pos> in_sources(g.edge_count());
  std::vector<uint32_t> in_slots(g.edge_count());
  std::vector<uint32_t> fill(in_offsets.begin(), in_offsets.end() - 1);
  for (Pos u = 0; u < n; ++u) {
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      const uint32_t at = fill[g.out_targets[k]]++;
      in_sources[at] = u;
      in_slots[at] = k;
    }
  }
  const Adjacency& in = g.reverse();
  EXPECT_EQ(in.offsets, in_offsets);
  EXPECT_EQ(in.targets, in_sources);
  EXPECT_EQ(in.slots, in_slots);

  // Undirected lists: both ends of every edge, edge by edge.
  std::vector<uint32_t> u_offsets(n + 1, 0);
  for (Pos u = 0; u < n; ++u) {
    u_offsets[u + 1] += g.out_end(u) - g.out_begin(u);
    for (Pos v : g.out(u)) ++u_offsets[v + 1];
  }
  for (size_t i = 0; i < n; ++i) u_offsets[i + 1] += u_offsets[i];
  std::vector<Pos> u_targets(2 * g.edge_count());
  std::vector<uint32_t> u_fill(u_offsets.begin(), u_offsets.end() - 1);
  for (Pos u = 0; u < n; ++u) {
    for (Pos v : g.out(u)) {
      u_targets[u_fill[u]++] = v;
      u_targets[u_fill[v]++] = u;
    }
  }
  const Adjacency both = undirected_lists(g);
  EXPECT_EQ(both.offsets, u_offsets);
  EXPECT_EQ(both.targets, u_targets);
}

// PageRank adds every share in slot order, window or not: the scores are
// those of a plain walk over the edges, bit for bit.
TEST(LargeGraph, PageRankEqualsThePlainWalk) {
  const GraphSnapshot g = random_graph(140'000, 500'000, 5);
  const size_t n = g.node_count();
  const double damping = 0.85;
  std::vector<double> cur(n, 1.0 / static_cast<double>(n)), next(n);
  for (int iter = 0; iter < 12; ++iter) {
    double dangling = 0.0;
    for (Pos u = 0; u < n; ++u) {
      if (g.out_begin(u) == g.out_end(u)) dangling += cur[u];
    }
    const double base = (dangling * damping) / static_cast<double>(n) + (1.0 - damping) / static_cast<double>(n);
    std::fill(next.begin(), next.end(), base);
    for (Pos u = 0; u < n; ++u) {
      if (g.out_begin(u) == g.out_end(u)) continue;
      const double share = (cur[u] * damping) / static_cast<double>(g.out_end(u) - g.out_begin(u));
      for (Pos v : g.out(u)) next[v] += share;
    }
    std::swap(cur, next);
  }
  const NodeMap<double> got = centrality::pagerank(g, damping, 12, 0.0);
  for (Pos u = 0; u < n; ++u) ASSERT_EQ(got.at(g.id(u)), cur[u]) << u;
}

// Core numbers by the textbook bucket peeling on the simple undirected view.
TEST(LargeGraph, CoreNumbersEqualBucketPeeling) {
  const GraphSnapshot g = random_graph(60'000, 400'000, 3);
  const size_t n = g.node_count();
  const Adjacency nb = simple_undirected(g, true);
  std::vector<uint32_t> deg(n);
  uint32_t max_deg = 0;
  for (Pos v = 0; v < n; ++v) max_deg = std::max(max_deg, deg[v] = nb.end(v) - nb.begin(v));
  std::vector<std::vector<Pos>> bucket(max_deg + 1);
  for (Pos v = 0; v < n; ++v) bucket[deg[v]].push_back(v);
  std::vector<uint8_t> gone(n, 0);
  for (uint32_t d = 0; d <= max_deg; ++d) {
    for (size_t i = 0; i < bucket[d].size(); ++i) {
      const Pos v = bucket[d][i];
      if (gone[v] || deg[v] != d) continue;
      gone[v] = 1;
      for (Pos u : nb.neighbours(v)) {
        if (!gone[u] && deg[u] > d) bucket[--deg[u]].push_back(u);
      }
    }
  }
  const auto got = structure::kcore_decomposition(g);
  for (Pos v = 0; v < n; ++v) ASSERT_EQ(got.core_numbers.at(g.id(v)), deg[v]) << v;
}

}  // namespace
}  // namespace velmora::algorithms
