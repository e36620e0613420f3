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
// entries were removed, and loaded in bulk (sorted from a stream of entries,
// or laid out from the list alone).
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
    std::vector<ChunkedAdjacency::LoadEntry> entries;
    for (uint64_t i = 0; i < n; ++i) entries.push_back({keys[i], others[i], edges[i], types[i]});
    ChunkedAdjacency loaded;
    ChunkedAdjacency::LoadScratch scratch;
    {
      std::unique_lock guard(loaded.lock());
      loaded.load_held(
          [&](uint64_t& at, std::span<ChunkedAdjacency::LoadEntry> out) {
            const size_t k = std::min<size_t>(out.size(), entries.size() - at);
            std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(at), k, out.begin());
            at += k;
            return k;
          },
          scratch);
    }
    ChunkedAdjacency listed;
    {
      std::unique_lock guard(listed.lock());
      const std::vector<uint64_t> others64(others.begin(), others.end()), edges64(edges.begin(), edges.end());
      listed.load_list_held(1, others64, edges64, std::span<const uint32_t>(types.data(), n));
    }
    for (ChunkedAdjacency* bulk : {&loaded, &listed}) {
      EXPECT_EQ(pairs(bulk->edges_from(NodeId(1))), P(all.begin(), all.begin() + n));
      bulk->add_edge(NodeId(1), NodeId(7), EdgeId(kMost), 2);
      P expected(all.begin(), all.begin() + n);
      expected.emplace_back(7, kMost);
      EXPECT_EQ(pairs(bulk->edges_from(NodeId(1))), expected);
    }
  }
}

// A run of lists laid out at once reads, by type and in add order, as the
// same lists grown entry by entry, and takes the words the bulk load from a
// stream of entries gives them: one type, several (ranks of one, two and
// four bytes), types past those a small table holds, and a list left to
// grow entry by entry because an id is wide.
TEST(ChunkedAdjacency, RunsOfListsLoadAsTheyGrow) {
  struct Case {
    const char* what;
    std::vector<uint32_t> types;  // cycled through, shuffled
    std::vector<uint64_t> sizes;  // of the lists, keys 0, 1, ...
  };
  const std::vector<Case> cases{
      {"one type", {4}, {1, 2, 3, 255, 256}},
      {"three types", {0, 1, 2}, {1, 2, 254, 255, 256, 300, 65537}},
      {"a type past the table", {300, 0, 7}, {1, 5, 256}},
      {"the table's last types", {253, 254, 255}, {2, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(3);
    std::vector<uint64_t> keys, ends, others, edges;
    std::vector<uint32_t> types;
    std::vector<ChunkedAdjacency::LoadEntry> stream;
    ChunkedAdjacency grown;
    for (uint64_t key = 0; key < c.sizes.size(); ++key) {
      for (uint64_t i = 0; i < c.sizes[key]; ++i) {
        const auto other = static_cast<uint32_t>(rng() % 1000);
        const auto edge = static_cast<uint32_t>(edges.size());
        const uint32_t type = c.types[rng() % c.types.size()];
        others.push_back(other);
        edges.push_back(edge);
        types.push_back(type);
        stream.push_back({static_cast<uint32_t>(key), other, edge, type});
        grown.add_edge(NodeId(key), NodeId(other), EdgeId(edge), type);
      }
      keys.push_back(key);
      ends.push_back(edges.size());
    }
    ChunkedAdjacency listed, streamed;
    {
      std::unique_lock guard(listed.lock());
      listed.load_lists_held(keys, ends, 0, others, edges, types);
    }
    {
      std::unique_lock guard(streamed.lock());
      ChunkedAdjacency::LoadScratch scratch;
      streamed.load_held(
          [&](uint64_t& at, std::span<ChunkedAdjacency::LoadEntry> out) {
            const size_t k = std::min<size_t>(out.size(), stream.size() - at);
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), k, out.begin());
            at += k;
            return k;
          },
          scratch);
    }
    EXPECT_EQ(listed.footprint().runs, streamed.footprint().runs);
    EXPECT_EQ(listed.edge_count(), grown.edge_count());
    std::vector<NodeId> srcs;
    for (uint64_t key : keys) srcs.push_back(NodeId(key));
    auto walked = [&](const ChunkedAdjacency& adj, ChunkedAdjacency::ListWalk how) {
      std::vector<P> out(srcs.size());
      adj.for_each_list_of(srcs, how, [&](size_t i, auto entries, const ChunkedAdjacency::DeletedSet*) {
        for (const auto& e : entries) out[i].emplace_back(e.other, e.edge);
      });
      return out;
    };
    for (std::optional<uint32_t> type : {std::optional<uint32_t>(), std::optional<uint32_t>(c.types[0]),
                                         std::optional<uint32_t>(c.types.back())}) {
      EXPECT_EQ(walked(listed, {type, true}), walked(grown, {type, true})) << "type " << type.value_or(~0u);
    }
  }

  // A list with a wide id grows entry by entry and still reads in add order.
  ChunkedAdjacency adj;
  const std::vector<uint64_t> keys{1, 2}, ends{2, 3}, others{5, uint64_t{1} << 40, 6}, edges{0, 1, 2};
  const std::vector<uint32_t> types{0, 1, 0};
  {
    std::unique_lock guard(adj.lock());
    adj.load_lists_held(keys, ends, 0, others, edges, types);
  }
  EXPECT_EQ(pairs(adj.edges_from(NodeId(1))), (P{{5, 0}, {uint64_t{1} << 40, 1}}));
  EXPECT_EQ(pairs(adj.edges_from(NodeId(2))), (P{{6, 2}}));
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
