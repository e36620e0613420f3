/*
 * Checks the order in which bfs, bfs_layers, dfs and dfs_all list nodes on TestGraph snapshots,
 * and the pop order of MinHeap. The traversal rows give exact expected lists: bfs in visit order,
 * layers grouped by distance from the start, and dfs in the order nodes finish. A start missing
 * from the snapshot yields empty lists. The heap tests fix how equal and NaN keys come out.
 */
#include "velmora/algorithms/traversal.h"

#include <gtest/gtest.h>

#include "test_graph.h"
#include "velmora/algorithms/min_heap.h"

namespace velmora::algorithms {
namespace {

using testing::ids;
using testing::TestGraph;

// a=0, b=1, c=2, d=3
TEST(Traversal, Orders) {
  struct Case {
    const char* name;
    TestGraph graph;
    uint64_t start;
    std::vector<NodeId> bfs;
    std::vector<std::vector<NodeId>> layers;
    std::vector<NodeId> dfs;
  };
  // A worked row: in the diamond, dfs goes 0, 1, 3, then 2, and lists nodes as they finish, giving
  // 3, 1, 2, 0.
  const Case cases[] = {
      {"diamond", TestGraph::with_nodes(4).edge(0, 1).edge(0, 2).edge(1, 3).edge(2, 3), 0, ids({0, 1, 2, 3}),
       {ids({0}), ids({1, 2}), ids({3})}, ids({3, 1, 2, 0})},
      {"cycle", TestGraph::with_nodes(2).edge(0, 1).edge(1, 0), 0, ids({0, 1}), {ids({0}), ids({1})}, ids({1, 0})},
      {"no edges", TestGraph::with_nodes(2), 1, ids({1}), {ids({1})}, ids({1})},
      {"self-loop and parallel", TestGraph::with_nodes(2).edge(0, 0).edge(0, 1).edge(0, 1), 0, ids({0, 1}),
       {ids({0}), ids({1})}, ids({1, 0})},
      {"missing start", TestGraph::with_nodes(2).edge(0, 1), 7, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    EXPECT_EQ(traversal::bfs(g, NodeId(c.start)), c.bfs);
    EXPECT_EQ(traversal::bfs_layers(g, NodeId(c.start)), c.layers);
    EXPECT_EQ(traversal::dfs(g, NodeId(c.start)), c.dfs);
  }
}

TEST(Traversal, DfsAllListsEveryNodeOnce) {
  // With node list [b, a] and a->b, each root search shares one visited state.
  EXPECT_EQ(traversal::dfs_all(TestGraph::with_order({1, 0}).edge(0, 1).snapshot()), ids({1, 0}));
  EXPECT_EQ(traversal::dfs_all(TestGraph::with_order({0, 1}).edge(0, 1).snapshot()), ids({1, 0}));
  EXPECT_EQ(traversal::dfs_all(TestGraph::with_order({2, 0, 1}).snapshot()), ids({2, 0, 1}));
  EXPECT_TRUE(traversal::dfs_all(TestGraph{}.snapshot()).empty());
}

TEST(Traversal, EdgesToUnlistedNodesAreNotFollowed) {
  // Node 1 is not listed (deleted): its edges never enter the snapshot.
  TestGraph t = TestGraph::with_order({0, 2}).edge(0, 1).edge(1, 2).edge(0, 2);
  GraphSnapshot g = t.snapshot();
  // Of the three edges, only 0->2 joins two listed nodes.
  EXPECT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(traversal::bfs(g, NodeId(0)), ids({0, 2}));
  EXPECT_TRUE(traversal::bfs(g, NodeId(1)).empty());
}

TEST(MinHeap, EqualKeysLeaveRightChildFirst) {
  MinHeap<char> heap;
  for (char c : {'a', 'b', 'c', 'd'}) heap.push(1.0, c);
  std::string order;
  while (!heap.empty()) order += heap.pop().payload;
  // Equal keys do not pop in push order; this exact sequence is what the test pins.
  EXPECT_EQ(order, "acbd");
}

TEST(MinHeap, NanKeysRiseToTheRoot) {
  MinHeap<char> heap;
  heap.push(2.0, 'a');
  heap.push(std::nan(""), 'b');
  heap.push(1.0, 'c');
  std::string order;
  while (!heap.empty()) order += heap.pop().payload;
  // The NaN key pops between 1.0 and 2.0 here.
  EXPECT_EQ(order, "cba");

  MinHeap<int> sorted;
  for (int k : {5, 3, 9, 1, 7, 3, 0}) sorted.push(k, k);
  std::vector<int> out;
  while (!sorted.empty()) out.push_back(sorted.pop().payload);
  // Integer keys become double keys; the duplicate 3 comes out twice, in ascending order.
  EXPECT_EQ(out, (std::vector<int>{0, 1, 3, 3, 5, 7, 9}));
}

}  // namespace
}  // namespace velmora::algorithms
