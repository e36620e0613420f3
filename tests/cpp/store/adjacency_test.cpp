#include <gtest/gtest.h>

#include "store_fixture.h"
#include "velmora/core/index/chunked_adjacency.h"

namespace velmora::core {
namespace {

using namespace velmora::core::testing;
using P = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(ChunkedAdjacency, KeepsInsertionOrderPastEightEntries) {
  ChunkedAdjacency adj;
  EXPECT_TRUE(adj.edges_from(NodeId(1)).empty());
  P expected;
  for (uint64_t i = 0; i < 20; ++i) {
    adj.add_edge(NodeId(1), NodeId(100 - i), EdgeId(i));
    expected.emplace_back(100 - i, i);
  }
  EXPECT_EQ(pairs(adj.edges_from(NodeId(1))), expected);
  EXPECT_EQ(adj.edge_count(), 20u);
  for (uint64_t i = 0; i < 20; ++i) adj.mark_deleted(NodeId(1), EdgeId(i));
  EXPECT_TRUE(adj.edges_from(NodeId(1)).empty());
  EXPECT_EQ(adj.edge_count(), 20u);
}

TEST(ChunkedAdjacency, MarksHideByEdgeId) {
  ChunkedAdjacency adj;
  adj.mark_deleted(NodeId(5), EdgeId(1));  // no list: nothing happens
  EXPECT_EQ(adj.deleted_count(), 0u);
  adj.add_edge(NodeId(5), NodeId(6), EdgeId(1));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(5))), (P{{6, 1}}));

  // A mark made before the add hides the later entry.
  adj.mark_deleted(NodeId(5), EdgeId(9));
  adj.add_edge(NodeId(5), NodeId(7), EdgeId(9));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(5))), (P{{6, 1}}));

  // A duplicate pair is listed twice and one mark hides both; marking twice counts twice.
  adj.add_edge(NodeId(5), NodeId(8), EdgeId(2));
  adj.add_edge(NodeId(5), NodeId(8), EdgeId(2));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(5))), (P{{6, 1}, {8, 2}, {8, 2}}));
  adj.mark_deleted(NodeId(5), EdgeId(2));
  adj.mark_deleted(NodeId(5), EdgeId(2));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(5))), (P{{6, 1}}));
  EXPECT_EQ(adj.deleted_count(), 3u);

  EXPECT_TRUE(adj.unmark_deleted(NodeId(5), EdgeId(2)));
  EXPECT_FALSE(adj.unmark_deleted(NodeId(5), EdgeId(2)));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(5))), (P{{6, 1}, {8, 2}, {8, 2}}));
}

TEST(ChunkedAdjacency, ReturnedVectorIsACopy) {
  ChunkedAdjacency adj;
  adj.add_edge(NodeId(1), NodeId(2), EdgeId(0));
  auto before = adj.edges_from(NodeId(1));
  adj.add_edge(NodeId(1), NodeId(3), EdgeId(1));
  adj.mark_deleted(NodeId(1), EdgeId(0));
  EXPECT_EQ(pairs(before), (P{{2, 0}}));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(1))), (P{{3, 1}}));
}

TEST(ChunkedAdjacency, StoreWithManyEdgesPerNode) {
  auto store = make_store();
  P out, in;
  for (uint64_t i = 0; i < 12; ++i) {
    EdgeId e = store->create_edge_versioned(NodeId(0), NodeId(i + 1), "T", EpochId(0), kSys);
    EdgeId f = store->create_edge_versioned(NodeId(i + 1), NodeId(0), "T", EpochId(0), kSys);
    out.emplace_back(i + 1, e.value);
    in.emplace_back(i + 1, f.value);
  }
  P both = out;
  both.insert(both.end(), in.begin(), in.end());
  EXPECT_EQ(pairs(store->edges_from(NodeId(0), kDirOutgoing)), out);
  EXPECT_EQ(pairs(store->edges_from(NodeId(0), kDirIncoming)), in);
  EXPECT_EQ(pairs(store->edges_from(NodeId(0), kDirBoth)), both);
  P walked;
  store->for_each_edge(NodeId(0), kDirBoth, [&](NodeId n, EdgeId e) { walked.emplace_back(n.value, e.value); });
  EXPECT_EQ(walked, both);
}

}  // namespace
}  // namespace velmora::core
