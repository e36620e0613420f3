/*
 * Checks Prim's and Kruskal's spanning-tree functions on small tables and on weights with special
 * floating-point values. Each case gives both expected edge lists. Prim lists edges in the order
 * it adds them, oriented away from the tree, while Kruskal lists them by ascending weight in their
 * stored direction. Without a start, Prim grows a forest; with a start, it covers only that node's
 * component, while Kruskal covers every component. The last test pins Kruskal's order for NaN,
 * signed zeros, infinities and arbitrary bit patterns.
 */
#include "velmora/algorithms/mst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "test_graph.h"

namespace velmora::algorithms {
namespace {

using mst::MstEdge;
using testing::TestGraph;

// Expected edge: the two ends as reported, the edge id and its weight.
MstEdge e(uint64_t from, uint64_t to, uint64_t edge, double w) { return MstEdge{NodeId(from), NodeId(to), EdgeId(edge), w}; }

TEST(Mst, Table) {
  struct Case {
    const char* name;
    TestGraph graph;
    std::optional<uint64_t> start;
    std::vector<MstEdge> prim;
    std::vector<MstEdge> kruskal;
  };
  // A missing start gives Prim nothing, while Kruskal still finds the edge. In the triangle, Prim
  // reports stored edge 2->0 as 0->2, from the tree to the new node, while Kruskal keeps 2->0. The
  // self-loop of weight -9 is never taken although it is lightest, and of the opposite edges 0->1
  // (weight 2) beats 1->0 (weight 4).
  const Case cases[] = {
      {"empty", TestGraph{}, 3, {}, {}},
      {"missing start", TestGraph::with_nodes(2).edge(0, 1), 9, {}, {e(0, 1, 0, 1)}},
      {"path from c", TestGraph::with_nodes(3).edge(0, 1, 1).edge(1, 2, 2), 2, {e(2, 1, 1, 2), e(1, 0, 0, 1)},
       {e(0, 1, 0, 1), e(1, 2, 1, 2)}},
      {"triangle", TestGraph::with_nodes(3).edge(0, 1, 1).edge(1, 2, 3).edge(2, 0, 2), 0,
       {e(0, 1, 0, 1), e(0, 2, 2, 2)}, {e(0, 1, 0, 1), e(2, 0, 2, 2)}},
      {"parallel edges: the lighter wins", TestGraph::with_nodes(2).edge(0, 1, 5).edge(0, 1, 1), 0,
       {e(0, 1, 1, 1)}, {e(0, 1, 1, 1)}},
      {"opposite edges", TestGraph::with_nodes(2).edge(1, 0, 4).edge(0, 1, 2).edge(0, 0, -9), std::nullopt,
       {e(0, 1, 1, 2)}, {e(0, 1, 1, 2)}},
      {"two parts: start covers its own", TestGraph::with_nodes(4).edge(0, 1, 1).edge(2, 3, 1), 3,
       {e(3, 2, 1, 1)}, {e(0, 1, 0, 1), e(2, 3, 1, 1)}},
      {"two parts: no start grows a forest", TestGraph::with_nodes(4).edge(0, 1, 1).edge(2, 3, 1), std::nullopt,
       {e(0, 1, 0, 1), e(2, 3, 1, 1)}, {e(0, 1, 0, 1), e(2, 3, 1, 1)}},
      {"negative weights first", TestGraph::with_nodes(3).edge(0, 1, 2).edge(1, 2, -1).edge(0, 2, 1), 0,
       {e(0, 2, 2, 1), e(2, 1, 1, -1)}, {e(1, 2, 1, -1), e(0, 2, 2, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    EdgeValues w = c.graph.weights(g);
    std::optional<NodeId> start;
    if (c.start) start = NodeId(*c.start);
    auto p = mst::prim(g, w, start);
    auto k = mst::kruskal(g, w);
    // With negative weights, Prim from 0 takes 0-2 (weight 1) first, then 2-1 (weight -1), reached
    // through node 2.
    EXPECT_EQ(p.edges, c.prim);
    EXPECT_EQ(k.edges, c.kruskal);
    double total = 0;
    for (const auto& x : c.kruskal) total += x.weight;
    // Kruskal's total is its edge weights summed in list order, and it must match exactly.
    EXPECT_EQ(k.total_weight, total);
  }
}

TEST(Mst, NanWeightsDoNotBreakTheSort) {
  TestGraph t = TestGraph::with_nodes(5);
  for (uint64_t i = 0; i < 5; ++i) {
    // Every pair is an edge, self-loops included, with NaN wherever i + j is a multiple of 3 and
    // weight i * j elsewhere.
    for (uint64_t j = 0; j < 5; ++j) t.edge(i, j, (i + j) % 3 == 0 ? std::nan("") : double(i * j));
  }
  GraphSnapshot g = t.snapshot();
  auto k = mst::kruskal(g, t.weights(g));
  // Five nodes need four tree edges whether or not NaN edges are present.
  EXPECT_EQ(k.edges.size(), 4u);
  auto p = mst::prim(g, t.weights(g), std::nullopt);
  EXPECT_EQ(p.edges.size(), 4u);
  // NaN edges come last in Kruskal's order: the finite ones connect everything here.
  EXPECT_FALSE(std::isnan(k.total_weight));
}

// With disjoint edges every edge joins two parts, so Kruskal's result lists all
// of them in its sort order: ascending weight by `<`, NaN last, ties (-0.0 and
// 0.0 among them) in edge order.
TEST(Mst, KruskalOrderMatchesTheWeightComparison) {
  // NaNs of both signs, both zeros, both infinities, the smallest subnormals and the finite
  // extremes.
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""), -std::nan(""), 0.0, -0.0, inf, -inf, 1.0, -1.0,
                             std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), 0.5};
  std::mt19937_64 rng(7);
  for (size_t m : {size_t{1}, size_t{2}, size_t{40}, size_t{5000}}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << "edges " << m << " round " << round);
      std::vector<double> w(m);
      for (double& x : w) {
        switch (rng() % 4) {
          case 0: x = specials[rng() % std::size(specials)]; break;
          // Small integers from -3 to 3, so ties are common.
          case 1: x = double(int64_t(rng() % 7) - 3); break;  // many duplicates
          case 2: x = std::bit_cast<double>(rng()); break;     // any bit pattern, NaNs with payloads too
          default: x = std::ldexp(double(rng() % 1000), int(rng() % 40) - 20); break;
        }
      }
      // Node 2i links only to 2i + 1, so every edge joins two separate parts and all m edges are
      // accepted, in sort order.
      TestGraph t = TestGraph::with_nodes(2 * m);
      for (size_t i = 0; i < m; ++i) t.edge(2 * i, 2 * i + 1, w[i]);
      GraphSnapshot g = t.snapshot();
      auto k = mst::kruskal(g, t.weights(g));

      std::vector<uint64_t> expected(m);
      std::iota(expected.begin(), expected.end(), uint64_t{0});
      // Reference order: NaN after everything else, otherwise by <. Equal weights (including 0.0
      // and -0.0) and pairs of NaNs fall back to edge index.
      std::sort(expected.begin(), expected.end(), [&](uint64_t a, uint64_t b) {
        const bool na = std::isnan(w[a]), nb = std::isnan(w[b]);
        if (na != nb) return nb;
        if (!na && w[a] != w[b]) return w[a] < w[b];
        return a < b;
      });
      ASSERT_EQ(k.edges.size(), m);
      for (size_t i = 0; i < m; ++i) {
        ASSERT_EQ(k.edges[i].edge.value, expected[i]) << "at " << i;
        // Bits are compared, so each weight must come back unchanged, sign of zero and NaN payload
        // included.
        EXPECT_EQ(std::bit_cast<uint64_t>(k.edges[i].weight), std::bit_cast<uint64_t>(w[expected[i]]));
      }
    }
  }
}

}  // namespace
}  // namespace velmora::algorithms
