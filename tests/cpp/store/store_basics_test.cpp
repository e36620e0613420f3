/*
 * Checks that a new store counts no nodes or edges, then that ids are handed out from zero in
 * creation order, with nodes and edges counted apart.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::core {
namespace {

using common::Value;

TEST(StoreBasics, NewStoreCountsZeroAndHandsOutZeroFirst) {
  auto store = LpgStore::with_config({});
  EXPECT_EQ(store->node_count(), 0u);
  EXPECT_EQ(store->edge_count(), 0u);
  EXPECT_TRUE(store->node_ids().empty());
  EXPECT_EQ(store->create_node_versioned({"A"}, EpochId(0), common::kSystemTx), NodeId(0));
  EXPECT_EQ(store->create_node_versioned({}, EpochId(0), common::kSystemTx), NodeId(1));
  // A repeated label is stored once, which is why node 2 reads back below with a single label.
  EXPECT_EQ(store->create_node_versioned({"A", "A"}, EpochId(0), common::kSystemTx), NodeId(2));
  // Edge ids have their own counter, so the first edge is 0 even after three nodes.
  EXPECT_EQ(store->create_edge_versioned(NodeId(0), NodeId(1), "T", EpochId(0), common::kSystemTx),
            EdgeId(0));
  EXPECT_EQ(store->node_count(), 3u);
  EXPECT_EQ(store->edge_count(), 1u);
  auto node = store->get_node_at_epoch(NodeId(2), EpochId(0));
  ASSERT_TRUE(node);
  ASSERT_EQ(node->labels.size(), 1u);
  EXPECT_EQ(node->labels[0].view(), "A");
}

}  // namespace
}  // namespace velmora::core
