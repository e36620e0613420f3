#include <gtest/gtest.h>

#include <mutex>
#include <random>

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

// A node's entries of several types come back in add order whatever their
// ids, as the list grows past every rank width (a byte, two, four) and after
// an id past 32 bits widens the entries; a walk of one type gets only its own.
TEST(ChunkedAdjacency, KeepsAddOrderAcrossTypes) {
  ChunkedAdjacency adj;
  P expected;
  std::vector<P> by_type(3);
  auto add = [&](uint64_t other, uint64_t edge, uint32_t type) {
    adj.add_edge(NodeId(7), NodeId(other), EdgeId(edge), type);
    expected.emplace_back(other, edge);
    by_type[type].emplace_back(other, edge);
  };
  for (uint64_t i = 0; i < 70000; ++i) add(i % 1000, i % 5 == 4 ? 1000000 - i : i, static_cast<uint32_t>((i * i) % 3));
  for (uint64_t size : {1u, 300u, 70000u}) {
    SCOPED_TRACE(size);
    ChunkedAdjacency small;
    for (uint64_t i = 0; i < size; ++i) {
      small.add_edge(NodeId(1), NodeId(expected[i].first), EdgeId(expected[i].second), static_cast<uint32_t>((i * i) % 3));
    }
    EXPECT_EQ(pairs(small.edges_from(NodeId(1))), P(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(size)));
  }
  adj.mark_deleted(NodeId(7), EdgeId(expected[10].second));
  expected.erase(expected.begin() + 10);
  by_type[1].erase(std::find(by_type[1].begin(), by_type[1].end(), P::value_type{10, 10}));  // of type 100 % 3
  add(uint64_t{1} << 40, uint64_t{1} << 35, 2);
  EXPECT_TRUE(adj.wide());
  EXPECT_EQ(pairs(adj.edges_from(NodeId(7))), expected);
  for (uint32_t type = 0; type < 3; ++type) {
    P got;
    const NodeId node(7);
    adj.for_each_list_of(std::span<const NodeId>(&node, 1), ChunkedAdjacency::ListWalk{type, true},
                         [&](size_t, auto entries, const ChunkedAdjacency::DeletedSet* deleted) {
                           for (const auto& e : entries)
                             if (!deleted || !deleted->contains(e.edge)) got.emplace_back(e.other, e.edge);
                         });
    EXPECT_EQ(got, by_type[type]) << "type " << type;
  }
}

// The add order at every size of a list of three interleaved types, across
// the width of its ranks (a byte up to 255 entries), with the rooms each way
// of making a list leaves unfilled: growing entry by entry, after hidden
// entries were removed, and loaded in bulk.
TEST(ChunkedAdjacency, AddOrderAtEverySize) {
  constexpr uint64_t kMost = 600;
  P all;
  std::vector<uint32_t> types;
  std::mt19937 rng(11);
  for (uint64_t i = 0; i < kMost; ++i) {
    all.emplace_back(1000 + rng() % 50, i);
    types.push_back(rng() % 3);
  }
  ChunkedAdjacency grown;
  for (uint64_t n = 1; n <= kMost; ++n) {
    grown.add_edge(NodeId(1), NodeId(all[n - 1].first), EdgeId(n - 1), types[n - 1]);
    ASSERT_EQ(pairs(grown.edges_from(NodeId(1))), P(all.begin(), all.begin() + n)) << "grown to " << n;
  }

  // Every third entry hidden and removed, at sizes on both sides of 255;
  // then the list grows again into the rooms the removal left.
  for (uint64_t n : {uint64_t{7}, uint64_t{256}, uint64_t{300}, uint64_t{383}, kMost}) {
    SCOPED_TRACE(n);
    ChunkedAdjacency adj;
    P expected;
    for (uint64_t i = 0; i < n; ++i) {
      adj.add_edge(NodeId(1), NodeId(all[i].first), EdgeId(i), types[i]);
      if (i % 3 != 0) expected.push_back(all[i]);
    }
    for (uint64_t i = 0; i < n; i += 3) adj.mark_deleted(NodeId(1), EdgeId(i));
    {
      std::unique_lock guard(adj.lock());
      EXPECT_EQ(adj.remove_hidden_held(NodeId(1), [](uint64_t) { return true; }), (n + 2) / 3);
    }
    EXPECT_EQ(pairs(adj.edges_from(NodeId(1))), expected);
    for (uint64_t i = 0; i < 20; ++i) {
      adj.add_edge(NodeId(1), NodeId(7), EdgeId(kMost + i), types[i]);
      expected.emplace_back(7, kMost + i);
      ASSERT_EQ(pairs(adj.edges_from(NodeId(1))), expected) << "added " << i;
    }
  }

  for (uint64_t n : {uint64_t{2}, uint64_t{5}, uint64_t{254}, uint64_t{255}, uint64_t{256}, uint64_t{257}, kMost}) {
    SCOPED_TRACE(n);
    std::vector<uint32_t> keys(n, 1), others, edges;
    for (uint64_t i = 0; i < n; ++i) {
      others.push_back(static_cast<uint32_t>(all[i].first));
      edges.push_back(static_cast<uint32_t>(i));
    }
    ChunkedAdjacency loaded;
    std::vector<ChunkedAdjacency::LoadEntry> scratch;
    {
      std::unique_lock guard(loaded.lock());
      loaded.load_held(keys, others, edges, std::span<const uint32_t>(types.data(), n), scratch);
    }
    EXPECT_EQ(pairs(loaded.edges_from(NodeId(1))), P(all.begin(), all.begin() + n));
    loaded.add_edge(NodeId(1), NodeId(7), EdgeId(kMost), 2);
    P expected(all.begin(), all.begin() + n);
    expected.emplace_back(7, kMost);
    EXPECT_EQ(pairs(loaded.edges_from(NodeId(1))), expected);
  }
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
  EXPECT_EQ(pairs(store->edges_from(NodeId(0), EdgeDirection::Outgoing)), out);
  EXPECT_EQ(pairs(store->edges_from(NodeId(0), EdgeDirection::Incoming)), in);
  EXPECT_EQ(pairs(store->edges_from(NodeId(0), EdgeDirection::Both)), both);
  P walked;
  store->for_each_edge(NodeId(0), EdgeDirection::Both, [&](NodeId n, EdgeId e) { walked.emplace_back(n.value, e.value); });
  EXPECT_EQ(walked, both);
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

using namespace velmora::core::testing;

TEST(ChunkedAdjacency, BatchWalkMatchesPerNodeWalk) {
  auto store = make_store();
  for (uint64_t i = 0; i < 30; ++i)
    store->create_edge_versioned(NodeId(i % 7), NodeId((i * 5) % 11), "T", EpochId(0), kSys);
  store->delete_edge_at_epoch(EdgeId(3), EpochId(0));
  std::vector<NodeId> nodes{NodeId(0), NodeId(5), NodeId(40), NodeId(3)};
  for (EdgeDirection dir : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
    std::vector<std::pair<uint64_t, uint64_t>> per_node_out, per_node_in, batch;
    for (NodeId n : nodes) {
      for (auto p : pairs(store->edges_from(n, EdgeDirection::Outgoing)))
        if (dir != EdgeDirection::Incoming) per_node_out.push_back(p);
      for (auto p : pairs(store->edges_from(n, EdgeDirection::Incoming)))
        if (dir != EdgeDirection::Outgoing) per_node_in.push_back(p);
    }
    per_node_out.insert(per_node_out.end(), per_node_in.begin(), per_node_in.end());
    store->for_each_edge_of(std::span<const NodeId>(nodes), dir, [&](size_t, NodeId o, EdgeId e) {
      batch.emplace_back(o.value, e.value);
    });
    EXPECT_EQ(batch, per_node_out);
  }
}

}  // namespace
}  // namespace velmora::core
