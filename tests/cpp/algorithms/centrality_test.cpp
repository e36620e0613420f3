/*
 * Checks the centrality functions on small hand-built graphs whose scores can be worked out by
 * hand: degree counts, closeness, betweenness and PageRank. Each test builds a snapshot with
 * TestGraph, calls one function and turns the returned node map into a vector with values, so
 * expectations are written in the map's iteration order. The cases cover self-loops, parallel and
 * opposite edges, edges to nodes not in the node list, single-node and empty graphs, and zero
 * iterations.
 */
#include "velmora/algorithms/centrality.h"

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velmora::algorithms {
namespace {

using testing::TestGraph;

// Copies the map's values in its own iteration order; the expected vectors in every test are
// written in that same order, one entry per listed node.
template <class T>
std::vector<T> values(const NodeMap<T>& m) {
  std::vector<T> out;
  for (const auto& [id, v] : m) out.push_back(v);
  return out;
}

TEST(Degree, CountsEveryEdgeEnd) {
  // Self-loop on 0, parallel 0->1, opposite 1->0, edge to the unlisted 9.
  GraphSnapshot g = TestGraph::with_nodes(3).edge(0, 0).edge(0, 1).edge(0, 1).edge(1, 0).edge(2, 9).snapshot();
  auto d = centrality::degree_centrality(g);
  // Node 0 sends 0->0 and both 0->1 edges, so its out-degree is 3; the edge 2->9 counts for
  // neither end because 9 is not listed.
  EXPECT_EQ(values(d.out_degree), (std::vector<uint64_t>{3, 1, 0}));
  EXPECT_EQ(values(d.in_degree), (std::vector<uint64_t>{2, 2, 0}));
  EXPECT_EQ(values(d.total_degree), (std::vector<uint64_t>{5, 3, 0}));
  // Normalised by n - 1 = 2, the totals 5, 3 and 0 become 2.5, 1.5 and 0.
  EXPECT_EQ(values(centrality::degree_centrality_normalized(g)), (std::vector<double>{2.5, 1.5, 0.0}));

  GraphSnapshot pair = TestGraph::with_nodes(2).edge(0, 1).edge(1, 0).snapshot();
  EXPECT_EQ(values(centrality::degree_centrality_normalized(pair)), (std::vector<double>{2.0, 2.0}));
  // With one node n - 1 is zero, and the expected score is 0 rather than the result of a division
  // by zero.
  EXPECT_EQ(values(centrality::degree_centrality_normalized(TestGraph::with_nodes(1).snapshot())),
            (std::vector<double>{0.0}));
}

TEST(Closeness, OutwardOnAPath) {
  GraphSnapshot g = TestGraph::with_nodes(3).edge(0, 1).edge(1, 2).edge(1, 1).snapshot();
  // Unscaled, node 0 reaches two nodes at distances 1 and 2, giving 2/3; node 1 reaches node 2 at
  // distance 1, giving 1; the self-loop on 1 changes nothing.
  EXPECT_EQ(values(centrality::closeness_centrality(g, false)), (std::vector<double>{2.0 / 3.0, 1.0, 0.0}));
  // With the flag set, each score is also multiplied by reachable/(n - 1): node 1 gets 1 * 1/2 =
  // 0.5, and node 0 keeps 2/3 because it reaches both other nodes.
  EXPECT_EQ(values(centrality::closeness_centrality(g, true)), (std::vector<double>{2.0 / 3.0, 0.5, 0.0}));
  EXPECT_EQ(values(centrality::closeness_centrality(TestGraph::with_nodes(1).snapshot(), true)),
            (std::vector<double>{0.0}));
}

TEST(Betweenness, PathParallelEdgesAndNormalisation) {
  struct Case {
    const char* name;
    TestGraph graph;
    bool normalized;
    std::vector<double> expected;
  };
  // On the path only the pair 0->2 passes through a middle node. Normalising divides by (n - 1)(n
  // - 2): that is 2 for n = 3 and 6 for n = 4, and for n = 2 the product is zero and the result is
  // 0.
  const Case cases[] = {
      {"path", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2), false, {0, 1, 0}},
      {"path normalised", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2), true, {0, 0.5, 0}},
      {"parallel edges keep the share", TestGraph::with_nodes(3).edge(0, 1).edge(0, 1).edge(1, 2), false, {0, 1, 0}},
      {"two nodes", TestGraph::with_nodes(2).edge(0, 1).edge(1, 0), true, {0, 0}},
      // 0->1->3 twice (parallel 1->3) and 0->2->3 once: 1 carries 2/3 of the 0-3 paths.
      {"multiplicity splits paths",
       TestGraph::with_nodes(4).edge(0, 1).edge(0, 2).edge(1, 3).edge(1, 3).edge(2, 3), false,
       {0, 2.0 / 3.0, 1.0 / 3.0, 0}},
      {"n = 4 normalised by 1/6",
       TestGraph::with_nodes(4).edge(0, 1).edge(1, 2).edge(2, 3), true, {0, 2.0 / 6.0, 2.0 / 6.0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = values(centrality::betweenness_centrality(c.graph.snapshot(), c.normalized));
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15) << i;
  }
}

TEST(PageRank, Fixtures) {
  auto two = values(centrality::pagerank(TestGraph::with_nodes(2).edge(0, 1).snapshot(), 0.85, 100, 1e-6));
  // Dangling node 1 spreads its mass evenly, so p0 = 0.15/2 + 0.85 * p1/2. With p0 + p1 = 1 this
  // gives p0 = 0.5/1.425 = 0.350877.
  EXPECT_NEAR(two[0], 0.350877, 1e-6);
  EXPECT_NEAR(two[1], 0.649123, 1e-6);
  // After exactly 16 iterations the scores are already those of the stop.
  auto sixteen = values(centrality::pagerank(TestGraph::with_nodes(2).edge(0, 1).snapshot(), 0.85, 16, 0.0));
  EXPECT_EQ(sixteen, two);
  auto fifteen = values(centrality::pagerank(TestGraph::with_nodes(2).edge(0, 1).snapshot(), 0.85, 15, 0.0));
  // One step fewer still gives different scores, so the 16th iteration moves them.
  EXPECT_NE(fifteen, two);

  auto cycle = values(centrality::pagerank(TestGraph::with_nodes(3).edge(0, 1).edge(1, 2).edge(2, 0).snapshot(),
                                           0.85, 100, 1e-6));
  for (double v : cycle) EXPECT_NEAR(v, 1.0 / 3.0, 1e-15);
  EXPECT_EQ(values(centrality::pagerank(TestGraph::with_nodes(1).snapshot(), 0.85, 100, 1e-6)),
            (std::vector<double>{1.0}));
  // Zero iterations return the starting scores, 1/n = 0.25 each.
  EXPECT_EQ(values(centrality::pagerank(TestGraph::with_nodes(4).edge(0, 1).snapshot(), 0.85, 0, 1e-6)),
            (std::vector<double>(4, 0.25)));
  // An empty graph gives an empty map.
  EXPECT_TRUE(centrality::pagerank(TestGraph{}.snapshot(), 0.85, 100, 1e-6).empty());

  // A self-loop keeps half of its node's damped share (one iteration).
  auto loop = values(centrality::pagerank(TestGraph::with_nodes(2).edge(0, 0).edge(0, 1).snapshot(), 0.85, 1, 0));
  const double base = (0.5 * 0.85) / 2 + 0.15 / 2;  // node 1 is dangling
  // Node 0 has out-degree 2, so each of its edges carries 0.5 * 0.85 / 2 = 0.2125, one to itself
  // and one to node 1. Both nodes end at 0.2875 + 0.2125 = 0.5.
  EXPECT_DOUBLE_EQ(loop[0], base + 0.5 * 0.85 / 2);
  EXPECT_DOUBLE_EQ(loop[1], base + 0.5 * 0.85 / 2);
}

}  // namespace
}  // namespace velmora::algorithms
