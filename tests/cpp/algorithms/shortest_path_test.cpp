/*
 * Checks the shortest-path routines (Dijkstra, A*, Bellman-Ford and Floyd-Warshall) on small
 * hand-built graphs. Each test builds a TestGraph from edge(from, to[, weight]) calls, takes its
 * snapshot, and passes either weights(g) or a uniform EdgeValues(1.0). The expected distances,
 * predecessor chains and path results cover ties, parallel edges, infinite, NaN and negative
 * weights, negative cycles, unknown nodes and the Floyd-Warshall size limit.
 */
#include "velmora/algorithms/shortest_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_graph.h"

namespace velmora::algorithms {
namespace {

using shortest_path::PathResult;
using testing::ids;
using testing::TestGraph;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the engaged PathResult, a distance and node list, that dijkstra_path and astar results
// are compared with; std::nullopt stands for no path.
PathResult path(double d, std::vector<NodeId> nodes) { return PathResult{std::make_pair(d, std::move(nodes))}; }

// S=0, A=1, B=2, T=3
TEST(Dijkstra, TieTakesTheFirstPathPopped) {
  // Both routes to 3 cost 2. The expectations require the route through 1 to win the tie.
  // path_to(2, 3) is empty because following predecessors back from 3 reaches 1 and 0, never 2.
  TestGraph t = TestGraph::with_nodes(4).edge(0, 1).edge(0, 2).edge(1, 3).edge(2, 3);
  GraphSnapshot g = t.snapshot();
  auto r = shortest_path::dijkstra(g, NodeId(0), EdgeValues(1.0));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->distances.at(NodeId(3)), 2.0);
  EXPECT_EQ(r->predecessors.at(NodeId(3)), NodeId(1));
  EXPECT_FALSE(r->predecessors.contains(NodeId(0)));
  EXPECT_EQ(r->path_to(NodeId(0), NodeId(3)), ids({0, 1, 3}));
  EXPECT_EQ(r->path_to(NodeId(1), NodeId(3)), ids({1, 3}));
  EXPECT_EQ(r->path_to(NodeId(2), NodeId(3)), std::nullopt);
  EXPECT_EQ(r->path_to(NodeId(0), NodeId(0)), ids({0}));
  EXPECT_EQ(*shortest_path::dijkstra_path(g, NodeId(0), NodeId(3), EdgeValues(1.0)), path(2.0, ids({0, 1, 3})));
  EXPECT_EQ(*shortest_path::astar(g, NodeId(0), NodeId(3), {}, EdgeValues(1.0)), path(2.0, ids({0, 1, 3})));
}

TEST(Dijkstra, WeightsTable) {
  struct Case {
    const char* name;
    TestGraph graph;
    uint64_t source, target;
    PathResult expected;
  };
  const Case cases[] = {
      {"parallel edges take the lighter", TestGraph::with_nodes(2).edge(0, 1, 5).edge(0, 1, 2), 0, 1, path(2, ids({0, 1}))},
      {"infinite edge is replaced by a finite path",
       TestGraph::with_nodes(3).edge(0, 2, kInf).edge(0, 1, 1).edge(1, 2, 1), 0, 2, path(2, ids({0, 1, 2}))},
      {"infinite edge still reaches", TestGraph::with_nodes(2).edge(0, 1, kInf), 0, 1, path(kInf, ids({0, 1}))},
      {"negative edge gives the true minimum",
       TestGraph::with_nodes(3).edge(0, 1, 4).edge(0, 2, 1).edge(2, 1, -2), 0, 1, path(-1, ids({0, 2, 1}))},
      {"negative edge behind the target", TestGraph::with_nodes(3).edge(0, 1, 3).edge(0, 2, 5).edge(2, 1, -4), 0, 1,
       path(1, ids({0, 2, 1}))},
      {"source is target", TestGraph::with_nodes(2).edge(0, 1, -3), 0, 0, path(0, ids({0}))},
      {"unreachable", TestGraph::with_nodes(2).edge(1, 0), 0, 1, std::nullopt},
      {"missing target", TestGraph::with_nodes(2).edge(0, 1), 0, 9, std::nullopt},
      {"negative cycle elsewhere", TestGraph::with_nodes(4).edge(0, 1, 2).edge(2, 3, -5).edge(3, 2, 1), 0, 1,
       path(2, ids({0, 1}))},
  };
  // Each case is checked three ways: dijkstra_path, astar with no heuristic, and the full
  // Dijkstra's distance and path_to. In "negative edge behind the target", 1 is first reached at
  // cost 3 while 2 costs 5, yet the expected result is 5 - 4 = 1, so the search must keep
  // improving a node after reaching it. The negative cycle 2->3->2, costing -4, is unreachable
  // from 0 and raises no error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    EdgeValues w = c.graph.weights(g);
    auto p = shortest_path::dijkstra_path(g, NodeId(c.source), NodeId(c.target), w);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.expected);
    auto a = shortest_path::astar(g, NodeId(c.source), NodeId(c.target), {}, w);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(*a, c.expected);
    auto full = shortest_path::dijkstra(g, NodeId(c.source), w);
    ASSERT_TRUE(full.ok());
    // Unreachable and missing targets have no expected distance, so the full run is only checked
    // when a path exists.
    if (c.expected) {
      EXPECT_EQ(full->distances.at(NodeId(c.target)), c.expected->first);
      EXPECT_EQ(full->path_to(NodeId(c.source), NodeId(c.target)), c.expected->second);
    }
  }
}

TEST(Dijkstra, NanWeightStaysAndNeverWins) {
  // The direct edge 0->1 has a NaN weight. Any comparison with NaN is false, so the route through
  // 2 (cost 2) never replaces it, and node 1 keeps a NaN distance while node 2 stays at 1.
  TestGraph t = TestGraph::with_nodes(3).edge(0, 1, std::nan("")).edge(0, 2, 1).edge(2, 1, 1);
  GraphSnapshot g = t.snapshot();
  auto r = shortest_path::dijkstra(g, NodeId(0), t.weights(g));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(r->distances.at(NodeId(1))));
  EXPECT_EQ(r->distances.at(NodeId(2)), 1.0);
}

TEST(Dijkstra, ReachableNegativeCycleFails) {
  // The cycle 1->2->1 costs -2 + 1 = -1 and is reachable from 0. The full run fails with this
  // exact text, and the path and A* calls pass the failure on.
  TestGraph t = TestGraph::with_nodes(3).edge(0, 1, 1).edge(1, 2, -2).edge(2, 1, 1);
  GraphSnapshot g = t.snapshot();
  EdgeValues w = t.weights(g);
  auto full = shortest_path::dijkstra(g, NodeId(0), w);
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(shortest_path::is_negative_cycle(full.error()));
  EXPECT_EQ(full.error().text(), "Graph contains negative cycle");
  EXPECT_FALSE(shortest_path::dijkstra_path(g, NodeId(0), NodeId(2), w).ok());
  EXPECT_FALSE(shortest_path::astar(g, NodeId(0), NodeId(2), {}, w).ok());
  // A self-loop of negative weight is a cycle too.
  TestGraph loop = TestGraph::with_nodes(1).edge(0, 0, -1);
  // A one-node graph with a -1 self-loop must fail the same way.
  GraphSnapshot lg = loop.snapshot();
  EXPECT_FALSE(shortest_path::dijkstra(lg, NodeId(0), loop.weights(lg)).ok());
}

TEST(Dijkstra, MissingSourceGivesEmptyMaps) {
  GraphSnapshot g = TestGraph::with_nodes(2).edge(0, 1).snapshot();
  // An unknown source is not an error: both maps are just empty. A source with no out-edges has
  // only its own zero distance and no predecessors.
  auto r = shortest_path::dijkstra(g, NodeId(5), EdgeValues(1.0));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->distances.empty());
  EXPECT_TRUE(r->predecessors.empty());
  auto lone = shortest_path::dijkstra(g, NodeId(1), EdgeValues(1.0));
  EXPECT_EQ(lone->distances.size(), 1u);
  EXPECT_TRUE(lone->predecessors.empty());
}

TEST(AStar, OverestimatingHeuristicStopsAtFirstPop) {
  // S=0, A=1, T=2
  TestGraph t = TestGraph::with_nodes(3).edge(0, 1, 1).edge(1, 2, 1).edge(0, 2, 5);
  // The heuristic gives node 1 an estimate of 10, so node 1's priority is 1 + 10 = 11 while the
  // target, with no entry, sits at 5. The target is popped first and returned at cost 5 instead of
  // 2. The entry for the absent node 42 is ignored. An unknown source and target gives no path.
  GraphSnapshot g = t.snapshot();
  std::vector<std::pair<NodeId, double>> h{{NodeId(1), 10.0}, {NodeId(42), -3.0}};
  EXPECT_EQ(*shortest_path::astar(g, NodeId(0), NodeId(2), h, t.weights(g)), path(5, ids({0, 2})));
  EXPECT_EQ(*shortest_path::astar(g, NodeId(0), NodeId(2), {}, t.weights(g)), path(2, ids({0, 1, 2})));
  EXPECT_EQ(*shortest_path::astar(g, NodeId(9), NodeId(9), {}, t.weights(g)), std::nullopt);
}

TEST(BellmanFord, DistancesFlagAndPaths) {
  TestGraph t = TestGraph::with_nodes(4).edge(0, 1, 4).edge(0, 2, 1).edge(2, 1, -2).edge(1, 3, 1);
  GraphSnapshot g = t.snapshot();
  // Taking 0->2 (1) then 2->1 (-2) brings node 1 to -1, so node 3 ends at 0 along 0, 2, 1, 3.
  auto r = shortest_path::bellman_ford(g, NodeId(0), t.weights(g));
  EXPECT_FALSE(r.has_negative_cycle);
  EXPECT_EQ(r.distances.at(NodeId(3)), 0.0);
  EXPECT_EQ(r.path_to(NodeId(3)), ids({0, 2, 1, 3}));
  EXPECT_EQ(r.path_to(NodeId(0)), ids({0}));

  // An unknown source is echoed in the result with no distances and a clear flag.
  auto missing = shortest_path::bellman_ford(g, NodeId(8), t.weights(g));
  EXPECT_EQ(missing.source, NodeId(8));
  EXPECT_TRUE(missing.distances.empty());
  EXPECT_FALSE(missing.has_negative_cycle);
}

TEST(BellmanFord, NegativeCycleSetsTheFlagAndPathsEnd) {
  TestGraph loop = TestGraph::with_nodes(1).edge(0, 0, -1);
  GraphSnapshot lg = loop.snapshot();
  // With the -1 self-loop the flag is set, yet the source's recorded distance stays 0.
  auto one = shortest_path::bellman_ford(lg, NodeId(0), loop.weights(lg));
  EXPECT_TRUE(one.has_negative_cycle);
  EXPECT_EQ(one.distances.at(NodeId(0)), 0.0);

  // The cycle 1->2->1 costs -3 + 1 = -2. Node 3's predecessor chain loops through it, so no path
  // is returned.
  TestGraph t = TestGraph::with_nodes(4).edge(0, 1, 1).edge(1, 2, -3).edge(2, 1, 1).edge(2, 3, 1);
  GraphSnapshot g = t.snapshot();
  auto r = shortest_path::bellman_ford(g, NodeId(0), t.weights(g));
  EXPECT_TRUE(r.has_negative_cycle);
  EXPECT_EQ(r.path_to(NodeId(3)), std::nullopt);  // the chain runs around the cycle

  // A negative cycle the source does not reach leaves the flag clear.
  auto other = shortest_path::bellman_ford(g, NodeId(3), t.weights(g));
  // From node 3, which has no out-edges, the cycle is out of reach.
  EXPECT_FALSE(other.has_negative_cycle);
}

TEST(FloydWarshall, MatrixAndReads) {
  // Of the parallel edges 0->1 the lighter, weight 1, counts, giving 0->2 = 1 + 2 = 3. The
  // 4-weight self-loop cannot beat the diagonal's 0. Unreachable pairs and unknown ids give
  // nullopt.
  TestGraph t = TestGraph::with_nodes(3).edge(0, 1, 3).edge(0, 1, 1).edge(1, 2, 2).edge(2, 2, 4);
  GraphSnapshot g = t.snapshot();
  auto r = shortest_path::floyd_warshall(g, t.weights(g));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->distance(NodeId(0), NodeId(1)), 1.0);
  EXPECT_EQ(r->distance(NodeId(0), NodeId(2)), 3.0);
  EXPECT_EQ(r->distance(NodeId(2), NodeId(2)), 0.0);
  EXPECT_EQ(r->distance(NodeId(2), NodeId(0)), std::nullopt);
  EXPECT_EQ(r->distance(NodeId(0), NodeId(7)), std::nullopt);

  TestGraph neg = TestGraph::with_nodes(1).edge(0, 0, -2);
  GraphSnapshot ng = neg.snapshot();
  // A -2 self-loop must drive the diagonal below -1; only that bound is asserted.
  EXPECT_LT(*shortest_path::floyd_warshall(ng, neg.weights(ng))->distance(NodeId(0), NodeId(0)), -1.0);

  auto empty = shortest_path::floyd_warshall(TestGraph{}.snapshot(), EdgeValues(1.0));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 0u);
}

TEST(FloydWarshall, RefusesAMatrixOverTheLimit) {
  // One node past kFloydWarshallMaxNodes is refused. The error names the matrix as "16385 x
  // 16385", so the limit here is 16384.
  GraphSnapshot g = TestGraph::with_nodes(shortest_path::kFloydWarshallMaxNodes + 1).snapshot();
  auto r = shortest_path::floyd_warshall(g, EdgeValues(1.0));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("16385 x 16385"), std::string::npos);
}

}  // namespace
}  // namespace velmora::algorithms
