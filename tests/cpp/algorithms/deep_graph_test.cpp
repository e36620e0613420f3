// A path of a million nodes: every traversal-like algorithm must run it
// without recursion.
#include <gtest/gtest.h>
#include <pthread.h>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/community.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/structure.h"
#include "velmora/algorithms/traversal.h"

namespace velmora::algorithms {
namespace {

// One million nodes, deep enough that a recursive search would need a call frame per node.
constexpr uint64_t kLength = 1'000'000;

const GraphSnapshot& long_path() {
  // Built once on first use and shared by every test and by the thread body, which cannot capture
  // locals.
  static const GraphSnapshot g = [] {
    std::vector<NodeId> nodes;
    for (uint64_t i = 0; i < kLength; ++i) nodes.push_back(NodeId(i));
    SnapshotBuilder b(std::move(nodes));
    // Edges i -> i+1 with edge id i, so the graph is a single directed path.
    for (Pos i = 0; i + 1 < kLength; ++i) b.add_edge(i, i + 1, EdgeId(i));
    return std::move(b).finish();
  }();
  return g;
}

TEST(DeepGraph, Traversals) {
  const GraphSnapshot& g = long_path();
  auto d = traversal::dfs(g, NodeId(0));
  ASSERT_EQ(d.size(), kLength);
  // The first entry is the far end of the path, not the start.
  EXPECT_EQ(d.front(), NodeId(kLength - 1));
  EXPECT_EQ(traversal::dfs_all(g).size(), kLength);
  EXPECT_EQ(traversal::bfs_layers(g, NodeId(0)).size(), kLength);
  EXPECT_EQ(components::topological_sort(g)->size(), kLength);
  auto scc = components::strongly_connected_components(g);
  // Strong ids go out as components close. The last node closes first and takes 0, so node 0,
  // which closes last, gets kLength - 1.
  EXPECT_EQ(scc.at(NodeId(0)), kLength - 1);
  EXPECT_EQ(components::connected_component_count(g), 1u);
}

TEST(DeepGraph, StructureAndPaths) {
  const GraphSnapshot& g = long_path();
  // On a path every inner node is a cut vertex and every edge is a bridge. Each node has at most
  // two neighbours and the ends have one, so the top core is 1.
  EXPECT_EQ(structure::articulation_points(g).size(), kLength - 2);
  EXPECT_EQ(structure::bridges(g).size(), kLength - 1);
  EXPECT_EQ(structure::kcore_decomposition(g).max_core, 1u);
  auto p = shortest_path::dijkstra_path(g, NodeId(0), NodeId(kLength - 1), EdgeValues(1.0));
  ASSERT_TRUE(p.ok() && p->has_value());
  // With unit weights the distance is the edge count, kLength - 1.
  EXPECT_EQ((*p)->first, double(kLength - 1));
  auto r = shortest_path::dijkstra(g, NodeId(0), EdgeValues(1.0));
  EXPECT_EQ(r->path_to(NodeId(0), NodeId(kLength - 1))->size(), kLength);
  // Prim started in the middle still spans both halves, so the tree is grown over edges in either
  // direction.
  EXPECT_EQ(mst::prim(g, EdgeValues(1.0), NodeId(kLength / 2)).edges.size(), kLength - 1);
  EXPECT_EQ(mst::kruskal(g, EdgeValues(1.0)).edges.size(), kLength - 1);
}

// The searches on a thread whose stack is far too small for one call frame
// per node.
TEST(DeepGraph, SmallStackIsEnough) {
  const GraphSnapshot& g = long_path();
  struct Out {
    size_t dfs = 0, all = 0, scc = 0, cut = 0, bridges = 0;
  } out;
  // The lambda is captureless, so it converts to the function pointer that pthread_create takes;
  // results come back through the Out passed as its argument.
  auto body = [](void* arg) -> void* {
    Out& o = *static_cast<Out*>(arg);
    const GraphSnapshot& path = long_path();
    o.dfs = traversal::dfs(path, NodeId(0)).size();
    o.all = traversal::dfs_all(path).size();
    o.scc = components::strongly_connected_components(path).size();
    o.cut = structure::articulation_points(path).size();
    o.bridges = structure::bridges(path).size();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 << 20 bytes is about one byte per node, far below any call frame.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &out), 0);
  // The thread is joined before out is read, so the counts are complete.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(out.dfs, g.node_count());
  EXPECT_EQ(out.all, g.node_count());
  EXPECT_EQ(out.scc, g.node_count());
  EXPECT_EQ(out.cut, g.node_count() - 2);
  EXPECT_EQ(out.bridges, g.node_count() - 1);
}

}  // namespace
}  // namespace velmora::algorithms
