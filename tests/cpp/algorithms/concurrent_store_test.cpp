// Algorithms read the store while another thread writes to it: every call
// must end normally with a result that is consistent in itself.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/traversal.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {
namespace {

// The reader loop runs while the writer adds and deletes; neither side waits for the other.
TEST(ConcurrentStore, ReadersSeeConsistentSnapshots) {
  core::LpgStore store;
  const common::EpochId e0{0};
  // The writer links each new node to ids below 50, which refer to nodes made here before it
  // starts.
  for (int i = 0; i < 50; ++i) store.create_node_versioned({"N"}, e0, common::kSystemTx);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    uint64_t i = 0;
    while (!stop.load() && i < 20000) {
      NodeId a = store.create_node_versioned({"N"}, e0, common::kSystemTx);
      EdgeId e = store.create_edge_versioned(NodeId(i % 50), a, "E", e0, common::kSystemTx);
      store.create_edge_versioned(a, NodeId((i * 7) % 50), "E", e0, common::kSystemTx);
      // Every third new out-edge and every fifth new node are deleted again, so readers see
      // removals as well as additions.
      if (i % 3 == 0) store.delete_edge_at_epoch(e, e0);
      if (i % 5 == 0) store.delete_node_at_epoch(a, e0);
      ++i;
    }
  });
  for (int round = 0; round < 100; ++round) {
    auto order = traversal::bfs(store, NodeId(0));
    std::set<uint64_t> distinct;
    for (NodeId id : order) distinct.insert(id.value);
    // A node repeated in the BFS order would make the set smaller than the list.
    EXPECT_EQ(distinct.size(), order.size());
    auto pr = centrality::pagerank(store, 0.85, 20, 1e-9);
    double sum = 0;
    for (const auto& [id, v] : pr) sum += v;
    // The scores must still sum to 1, as they do on a fixed graph.
    EXPECT_NEAR(sum, 1.0, 1e-9);
    auto topo = components::topological_sort(store);
    (void)topo;
  }
  // Stops the writer if it is still running, then joins it before the store goes out of scope.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace velmora::algorithms
