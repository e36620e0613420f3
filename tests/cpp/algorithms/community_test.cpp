/*
 * Checks label propagation and Louvain community detection on small graphs. Each case lists the
 * expected community per node, and for Louvain also the modularity and the community count.
 * Results are read through values in the map's iteration order. The two-triangle graph is shared
 * by several cases as a graph with one obvious split.
 */
#include "velmora/algorithms/community.h"

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velmora::algorithms {
namespace {

using testing::TestGraph;

// Copies the map's labels in iteration order, for comparison with the expected vectors.
std::vector<uint64_t> values(const NodeMap<uint64_t>& m) {
  std::vector<uint64_t> out;
  for (const auto& [id, v] : m) out.push_back(v);
  return out;
}

TestGraph two_triangles() {
  // a b c = 0 1 2, d e f = 3 4 5, joined by c->d.
  return TestGraph::with_nodes(6).edge(0, 1).edge(1, 2).edge(2, 0).edge(3, 4).edge(4, 5).edge(5, 3).edge(2, 3);
}

TEST(LabelPropagation, Table) {
  struct Case {
    const char* name;
    TestGraph graph;
    uint64_t max_iterations;
    std::vector<uint64_t> expected;
  };
  // Without edges each node keeps its own starting label, 0, 1 and 2; a single edge is enough for
  // both ends to share label 0.
  const Case cases[] = {
      {"empty", TestGraph{}, 100, {}},
      {"single edge", TestGraph::with_nodes(2).edge(0, 1), 100, {0, 0}},
      {"no edges", TestGraph::with_nodes(3), 100, {0, 1, 2}},
      {"self-loop only keeps its label", TestGraph::with_nodes(2).edge(1, 1), 0, {0, 1}},
      // Node 4 hears labels 5 and 3 once each and takes 3; self-loops hold 3 and 5.
      {"smallest of tied labels",
       TestGraph::with_nodes(6).edge(3, 3).edge(5, 5).edge(4, 5).edge(4, 3), 1, {0, 1, 2, 3, 3, 4}},
      {"two triangles merge through c->d", two_triangles(), 100, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(values(community::label_propagation(c.graph.snapshot(), c.max_iterations)), c.expected);
  }
}

TEST(Louvain, TextbookModularity) {
  struct Case {
    const char* name;
    TestGraph graph;
    double resolution;
    std::vector<uint64_t> communities;
    double modularity;
  };
  // Modularity follows the undirected form. For the triangle all 3 of 3 edges are inside and the
  // degree term is (6/6)^2 = 1, so Q = 0. At resolution 0 the degree term drops out and Q = 1.
  const Case cases[] = {
      {"empty", TestGraph{}, 1.0, {}, 0.0},
      {"no edges", TestGraph::with_nodes(3), 1.0, {0, 1, 2}, 0.0},
      {"single edge", TestGraph::with_nodes(2).edge(0, 1), 1.0, {0, 0}, 0.0},
      {"opposite edges", TestGraph::with_nodes(2).edge(0, 1).edge(1, 0), 1.0, {0, 0}, 0.0},
      {"triangle", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2).edge(2, 0), 1.0, {0, 0, 0}, 0.0},
      {"self-loop only", TestGraph::with_nodes(1).edge(0, 0), 1.0, {0}, 0.0},
      {"two triangles", two_triangles(), 1.0, {0, 0, 0, 1, 1, 1}, 5.0 / 14.0},
      {"triangle at resolution zero", TestGraph::with_nodes(3).edge(0, 1).edge(1, 2).edge(2, 0), 0.0, {0, 0, 0},
       1.0},
  };
  // For the two triangles m = 7, and each side holds 3 edges and 7 of the 14 edge ends: 2 * (3/7 -
  // 1/4) = 5/14.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = community::louvain(c.graph.snapshot(), c.resolution);
    EXPECT_EQ(values(r.communities), c.communities);
    EXPECT_NEAR(r.modularity, c.modularity, 1e-12);
    uint64_t k = 0;
    // Community ids are expected to run densely from 0, so the count is the largest id plus one;
    // for an empty case it stays 0.
    for (uint64_t v : c.communities) k = std::max(k, v + 1);
    EXPECT_EQ(r.num_communities, k);
  }
}

TEST(Louvain, HighResolutionSplitsTheTriangles) {
  auto r = community::louvain(two_triangles().snapshot(), 3.0);
  // Tripling the resolution must give more than the two communities found at resolution 1.
  EXPECT_GT(r.num_communities, 2u);
}

TEST(Louvain, NegativeResolutionEnds) {
  // A node with a self-loop between two others could swap forever.
  auto r = community::louvain(TestGraph::with_nodes(3).edge(0, 1).edge(0, 2).edge(0, 0).snapshot(), -1.0);
  // Only termination and one entry per node are checked; the assignment itself is not pinned.
  EXPECT_EQ(r.communities.size(), 3u);
}

}  // namespace
}  // namespace velmora::algorithms
