/*
 * Checks the union-find structure and the component functions: topological sort, weak component
 * ids and their count, and strong component ids. The table runs each graph through all four
 * functions, with expected vectors given by node-list position. A separate test shows that edges
 * to unlisted nodes are ignored. A randomised test compares weak ids with a plain depth-first
 * numbering built alongside the graph.
 */
#include "velmora/algorithms/components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_graph.h"

namespace velmora::algorithms {
namespace {

using components::UnionFind;
using testing::ids;
using testing::TestGraph;

// Copies the map's ids in iteration order, which the table writes as node-list position.
std::vector<uint64_t> values(const NodeMap<uint64_t>& m) {
  std::vector<uint64_t> out;
  for (const auto& [id, v] : m) out.push_back(v);
  return out;
}

TEST(UnionFind, RankAndCompression) {
  UnionFind uf(4);
  // Uniting a node with itself joins nothing and returns false.
  EXPECT_FALSE(uf.unite(2, 2));
  EXPECT_TRUE(uf.unite(0, 1));
  // With equal ranks, the second argument's root goes under the first's, and the first's rank
  // rises to 1.
  EXPECT_EQ(uf.parent()[1], 0u);
  EXPECT_EQ(uf.rank()[0], 1u);
  // The two nodes are already in one set, so this returns false whatever the argument order.
  EXPECT_FALSE(uf.unite(1, 0));
  EXPECT_TRUE(uf.unite(2, 0));  // lower rank joins under the higher
  EXPECT_EQ(uf.parent()[2], 0u);

  // A long chain built by hand compresses fully on one find.
  UnionFind chain(6);
  for (uint64_t i = 1; i < 6; ++i) chain.unite(i - 1, i);
  // find returns the root 0, and afterwards every parent entry points straight at it.
  EXPECT_EQ(chain.find(5), 0u);
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(chain.parent()[i], 0u);
}

TEST(Components, Table) {
  struct Case {
    const char* name;
    TestGraph graph;
    std::optional<std::vector<NodeId>> topo;
    std::vector<uint64_t> weak;    // by node-list position
    std::vector<uint64_t> strong;  // by node-list position
  };
  // A cyclic graph has no order (nullopt). Strong ids go to components in the order they close: in
  // the chain the sink, node 2, gets 0 and the source gets 2, in either list order. Weak ids go by
  // first appearance in the list.
  const Case cases[] = {
      {"empty", TestGraph{}, std::vector<NodeId>{}, {}, {}},
      {"self-loop", TestGraph::with_nodes(1).edge(0, 0), std::nullopt, {0}, {0}},
      {"chain", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2), ids({0, 1, 2}), {0, 0, 0}, {2, 1, 0}},
      {"chain, other list order", TestGraph::with_order({2, 0, 1}).edge(0, 1).edge(1, 2), ids({0, 1, 2}), {0, 0, 0},
       {0, 2, 1}},
      {"two-cycle", TestGraph::with_nodes(2).edge(0, 1).edge(1, 0), std::nullopt, {0, 0}, {0, 0}},
      {"diamond places c before b", TestGraph::with_nodes(4).edge(0, 1).edge(0, 2).edge(1, 3).edge(2, 3),
       ids({0, 2, 1, 3}), {0, 0, 0, 0}, {3, 1, 2, 0}},
      {"parallel edges", TestGraph::with_nodes(2).edge(0, 1).edge(0, 1), ids({0, 1}), {0, 0}, {1, 0}},
      {"isolated nodes", TestGraph::with_order({5, 3}), ids({3, 5}), {0, 1}, {0, 1}},
      {"cycle plus acyclic part", TestGraph::with_nodes(4).edge(0, 1).edge(1, 0).edge(2, 3), std::nullopt,
       {0, 0, 1, 1}, {0, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    EXPECT_EQ(components::topological_sort(g), c.topo);
    EXPECT_EQ(values(components::connected_components(g)), c.weak);
    // Weak ids run densely from 0, so their count is the largest id plus one, or 0 when there are
    // no nodes.
    uint64_t distinct = c.weak.empty() ? 0 : *std::max_element(c.weak.begin(), c.weak.end()) + 1;
    EXPECT_EQ(components::connected_component_count(g), distinct);
    EXPECT_EQ(values(components::strongly_connected_components(g)), c.strong);
  }
}

TEST(Components, EdgeToUnlistedNodeNeitherJoinsNorBlocksTheOrder) {
  // 1 is deleted; its edges 0->1 and 1->0 would otherwise form a cycle.
  GraphSnapshot g = TestGraph::with_order({0, 2}).edge(0, 1).edge(1, 0).snapshot();
  // Node 1 is unlisted, so the 0->1->0 cycle is not seen; both listed nodes are ordered and kept
  // in separate components.
  EXPECT_EQ(components::topological_sort(g)->size(), 2u);
  EXPECT_EQ(components::connected_component_count(g), 2u);
  EXPECT_EQ(components::strongly_connected_components(g).size(), 2u);
}

// Random sparse graphs, many components and merges in every order: the ids
// must be the first-appearance numbering that a plain search gives.
TEST(Components, WeakIdsMatchASearchOnRandomGraphs) {
  // A fixed seed keeps the random graphs the same from run to run.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&](uint64_t bound) {
    // A 64-bit linear congruential step. Only the top 31 bits feed the modulus, since the low bits
    // of such a generator are weak.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Between 300 and 1799 nodes, with between n/2 and 3n/2 - 1 edges, sparse enough to leave many
    // components.
    const uint64_t n = 300 + next(1500);
    const uint64_t m = n / 2 + next(n);
    TestGraph graph = TestGraph::with_nodes(n);
    // Adjacency is stored in both directions, because weak components ignore edge direction.
    std::vector<std::vector<uint64_t>> adj(n);
    for (uint64_t e = 0; e < m; ++e) {
      const uint64_t a = next(n), b = next(n);
      graph.edge(a, b);
      adj[a].push_back(b);
      adj[b].push_back(a);
    }
    std::vector<uint64_t> expected(n, UINT64_MAX);
    uint64_t count = 0;
    // Nodes are scanned by position. Each unvisited node opens the next id, and a stack-based
    // search gives that id to every node it reaches. This is the first-appearance numbering the
    // library must reproduce.
    for (uint64_t s = 0; s < n; ++s) {
      if (expected[s] != UINT64_MAX) continue;
      std::vector<uint64_t> stack{s};
      expected[s] = count;
      while (!stack.empty()) {
        const uint64_t u = stack.back();
        stack.pop_back();
        for (uint64_t v : adj[u]) {
          if (expected[v] == UINT64_MAX) {
            expected[v] = count;
            stack.push_back(v);
          }
        }
      }
      ++count;
    }
    GraphSnapshot g = graph.snapshot();
    EXPECT_EQ(values(components::connected_components(g)), expected);
    EXPECT_EQ(components::connected_component_count(g), count);
  }
}

}  // namespace
}  // namespace velmora::algorithms
