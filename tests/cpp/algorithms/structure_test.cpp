/*
 * Checks cut vertices, bridges and core numbers of small graphs built by TestGraph, with one table
 * row per shape. Each row builds a snapshot and compares the output with an exact expected list,
 * so the result order is pinned along with the values. The shapes show that edge direction is
 * ignored, that parallel and opposite edges form one link, and that a self-loop makes no bridge
 * and, however often repeated, counts once toward a core. Edges to nodes missing from the node
 * list never take part.
 */
#include "velmora/algorithms/structure.h"

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velmora::algorithms {
namespace {

using testing::ids;
using testing::TestGraph;

using Pairs = std::vector<std::pair<NodeId, NodeId>>;
// Turns raw id pairs into node-id pairs, keeping their order.
Pairs pairs(std::initializer_list<std::pair<uint64_t, uint64_t>> list) {
  Pairs out;
  for (auto [a, b] : list) out.emplace_back(NodeId(a), NodeId(b));
  return out;
}

TEST(Structure, CutVerticesAndBridges) {
  struct Case {
    const char* name;
    TestGraph graph;
    std::vector<NodeId> cut;
    Pairs bridges;
  };
  // Lists are compared exactly, so order and each pair's orientation are checked too: the same
  // edge 0->1 is reported as (0,1) with node list [0,1] but as (1,0) with [1,0].
  const Case cases[] = {
      {"empty", TestGraph{}, {}, {}},
      {"one edge", TestGraph::with_nodes(2).edge(0, 1), {}, pairs({{0, 1}})},
      {"one edge, list order decides the pair", TestGraph::with_order({1, 0}).edge(0, 1), {}, pairs({{1, 0}})},
      {"path, any direction", TestGraph::with_nodes(3).edge(0, 1).edge(2, 1), ids({1}), pairs({{1, 2}, {0, 1}})},
      {"triangle with self-loop", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2).edge(2, 0).edge(1, 1), {}, {}},
      {"parallel and opposite edges make one link", TestGraph::with_nodes(2).edge(0, 1).edge(0, 1).edge(1, 0), {},
       pairs({{0, 1}})},
      {"star", TestGraph::with_nodes(4).edge(1, 0).edge(2, 0).edge(3, 0), ids({0}), pairs({{0, 1}, {0, 2}, {0, 3}})},
      {"star searched from a leaf", TestGraph::with_order({1, 0, 2, 3}).edge(1, 0).edge(2, 0).edge(3, 0), ids({0}),
       pairs({{0, 2}, {0, 3}, {1, 0}})},
      {"two triangles sharing a node",
       TestGraph::with_nodes(5).edge(0, 1).edge(1, 2).edge(2, 0).edge(2, 3).edge(3, 4).edge(4, 2), ids({2}), {}},
      {"edge to an unlisted node", TestGraph::with_order({0, 2}).edge(0, 1).edge(1, 2), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    EXPECT_EQ(structure::articulation_points(g), c.cut);
    EXPECT_EQ(structure::bridges(g), c.bridges);
  }
}

TEST(Structure, CoreNumbers) {
  struct Case {
    const char* name;
    TestGraph graph;
    std::vector<uint64_t> cores;
    uint64_t max_core;
  };
  // Core numbers follow the undirected links: in the triangle with a tail, nodes 0 to 2 each keep
  // two neighbours inside the triangle and get 2, while 3 and 4 get 1.
  const Case cases[] = {
      {"empty", TestGraph{}, {}, 0},
      {"no edges", TestGraph::with_nodes(2), {0, 0}, 0},
      {"triangle", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2).edge(2, 0), {2, 2, 2}, 2},
      {"four-clique", TestGraph::with_nodes(4).edge(0, 1).edge(0, 2).edge(0, 3).edge(1, 2).edge(1, 3).edge(2, 3),
       {3, 3, 3, 3}, 3},
      {"path", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2), {1, 1, 1}, 1},
      {"self-loop counts once", TestGraph::with_nodes(1).edge(0, 0).edge(0, 0), {1}, 1},
      {"parallel and opposite edges", TestGraph::with_nodes(2).edge(0, 1).edge(1, 0).edge(0, 1), {1, 1}, 1},
      {"triangle with a tail", TestGraph::with_nodes(5).edge(0, 1).edge(1, 2).edge(2, 0).edge(2, 3).edge(3, 4),
       {2, 2, 2, 1, 1}, 2},
      {"edge to an unlisted node", TestGraph::with_order({0}).edge(0, 1), {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = structure::kcore_decomposition(c.graph.snapshot());
    std::vector<uint64_t> got;
    // Core numbers are collected in the map's own iteration order.
    for (const auto& [id, core] : r.core_numbers) got.push_back(core);
    EXPECT_EQ(got, c.cores);
    EXPECT_EQ(r.max_core, c.max_core);
  }
  auto tail = structure::kcore_decomposition(
      TestGraph::with_nodes(5).edge(0, 1).edge(1, 2).edge(2, 0).edge(2, 3).edge(3, 4).snapshot());
  // k_core(k) returns the nodes whose core number is at least k: 2 gives the triangle, 0 gives all
  // five, and 3 gives none.
  EXPECT_EQ(tail.k_core(2), ids({0, 1, 2}));
  EXPECT_EQ(tail.k_core(0).size(), 5u);
  EXPECT_TRUE(tail.k_core(3).empty());
}

}  // namespace
}  // namespace velmora::algorithms
