/*
 * Exercises how the store creates entities and serves plain reads. Ids come either from per-kind
 * counters or from explicit-id creation, which only ever pushes a counter upward. The tests also
 * cover label deduplication, the end of the id range, sparse and dense storage of far ids, racing
 * creators, epoch-filtered snapshots, adjacency with and without backward lists, and how the store
 * epoch gates the readers that take no epoch. Each test builds a fresh store through the fixture's
 * make_store, so counters and epochs always start at zero.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

TEST(StoreCreation, CountersStartAtZeroAndLabelsDeduplicate) {
  auto store = make_store();
  EXPECT_EQ(store->node_count(), 0u);
  EXPECT_EQ(store->edge_count(), 0u);
  EXPECT_TRUE(store->node_ids().empty());
  // The repeated "A" is stored once, as the sorted_labels check further down confirms.
  EXPECT_EQ(store->create_node_versioned({"A", "A"}, EpochId(0), kSys), NodeId(0));
  EXPECT_EQ(store->create_node_versioned({}, EpochId(0), kSys), NodeId(1));
  EXPECT_EQ(store->create_node_versioned({"B", "A"}, EpochId(0), kSys), NodeId(2));
  EXPECT_EQ(store->create_edge_versioned(NodeId(0), NodeId(1), "T", EpochId(0), kSys), EdgeId(0));
  EXPECT_EQ(sorted_labels(*store->get_node_at_epoch(NodeId(0), EpochId(0))), std::vector<std::string>{"A"});
  EXPECT_TRUE(store->get_node_at_epoch(NodeId(1), EpochId(0))->labels.empty());
  EXPECT_EQ(sorted_ids(store->nodes_by_label("A")), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(sorted_ids(store->nodes_by_label("B")), (std::vector<uint64_t>{2}));
  // Label ids follow first use: "A" became 0 with node 0 and "B" became 1 with node 2, so these
  // calls find the existing ids rather than making new ones.
  EXPECT_EQ(store->get_or_create_label_id("A"), 0u);
  EXPECT_EQ(store->get_or_create_label_id("B"), 1u);
  EXPECT_EQ(store->node_count(), 3u);
  EXPECT_EQ(store->edge_count(), 1u);
}

// An explicit id moves the counter to id + 1 only when that is higher. Creating 10 leaves 11 as
// the next id; creating 3 after 11 was handed out keeps the counter at 12. Edges follow the same
// rule, so creating 7 makes the next edge 8.
TEST(StoreCreation, WithIdRaisesCounterOnlyUpward) {
  auto store = make_store();
  EXPECT_TRUE(store->create_node_with_id(NodeId(10), {"A"}));
  EXPECT_EQ(store->create_node_versioned({}, EpochId(0), kSys), NodeId(11));
  EXPECT_TRUE(store->create_node_with_id(NodeId(3), {}));
  EXPECT_EQ(store->next_node_id(), NodeId(12));
  EXPECT_TRUE(store->create_edge_with_id(EdgeId(7), NodeId(3), NodeId(10), "T"));
  EXPECT_EQ(store->create_edge_versioned(NodeId(3), NodeId(10), "T", EpochId(0), kSys), EdgeId(8));
}

// Explicit-id creation stamps the current store epoch (4 here) and the system transaction, so the
// node appears from epoch 4 on and not at 3.
TEST(StoreCreation, WithIdStampsStoreEpochAndSystemTx) {
  auto store = make_store();
  store->advance_epoch_to(EpochId(4));
  ASSERT_TRUE(store->create_node_with_id(NodeId(0), {}));
  EXPECT_FALSE(store->is_node_visible_at(NodeId(0), EpochId(3)));
  EXPECT_TRUE(store->is_node_visible_at(NodeId(0), EpochId(4)));
  // The system transaction reads its own versions by their epochs too.
  EXPECT_FALSE(store->is_node_visible(NodeId(0), EpochId(3), kSys));
  EXPECT_TRUE(store->is_node_visible(NodeId(0), EpochId(4), kSys));
}

// The counters hand out ids below 2^63 only, so that no id reads back as a
// negative Int64; the last one is 2^63 - 1, then creation fails for good.
TEST(StoreCreation, CountersStopAtTheEndOfTheIdRange) {
  auto store = make_store();
  const uint64_t limit = common::kEntityIdLimit;
  // Moves the counters so that the next node is limit - 2 and the next edge is limit - 1. That
  // leaves room for exactly two nodes and one edge before both counters reach the limit.
  store->reserve_ids(NodeId(limit - 2), EdgeId(limit - 1));
  EXPECT_EQ(store->create_node_versioned({}, EpochId(0), kSys), NodeId(limit - 2));
  EXPECT_EQ(store->create_node_versioned({}, EpochId(0), kSys), NodeId(limit - 1));
  EXPECT_EQ(store->create_edge_versioned(NodeId(0), NodeId(1), "T", EpochId(0), kSys), EdgeId(limit - 1));
  // Runs twice to show that the failure persists rather than happening once and then wrapping.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(store->create_node_versioned({"A"}, EpochId(0), kSys).is_valid());
    EXPECT_FALSE(store->create_edge_versioned(NodeId(0), NodeId(1), "T", EpochId(0), kSys).is_valid());
  }
  // The failed calls left no records behind.
  EXPECT_EQ(store->node_count(), 2u);
  EXPECT_EQ(store->edge_count(), 1u);
  // The counter rests at the limit itself and does not wrap.
  EXPECT_EQ(store->next_node_id(), NodeId(limit));
}

TEST(StoreCreation, WithIdRefusesInvalidIdAndHugeIdsStaySparse) {
  auto store = make_store();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The all-ones id is refused for both kinds, and the checks below show the refusal leaves no
  // trace: the counter does not move, "A" is never interned, and no node is counted.
  EXPECT_FALSE(store->create_node_with_id(NodeId(max), {"A"}));
  EXPECT_FALSE(store->create_edge_with_id(EdgeId(max), NodeId(0), NodeId(1), "T"));
  EXPECT_EQ(store->next_node_id(), NodeId(0));
  EXPECT_FALSE(store->find_label_id("A"));
  EXPECT_TRUE(store->nodes_by_label("A").empty());
  EXPECT_EQ(store->node_count(), 0u);

  // A huge id works without proportional memory, and the counter follows it.
  EXPECT_TRUE(store->create_node_with_id(NodeId(max - 2), {"A"}));
  // The counter follows the explicit id to max - 1, which is already past kEntityIdLimit.
  EXPECT_EQ(store->next_node_id(), NodeId(max - 1));
  // The counter is past the id range: it hands out nothing, nothing wraps.
  EXPECT_FALSE(store->create_node_versioned({"A"}, EpochId(0), kSys).is_valid());
  EXPECT_FALSE(store->create_node_versioned({}, EpochId(0), kSys).is_valid());
  EXPECT_EQ(store->node_count(), 1u);
  EXPECT_EQ(sorted_ids(store->nodes_by_label("A")), (std::vector<uint64_t>{max - 2}));

  // Ids far apart but in reach of each other are found again.
  EXPECT_TRUE(store->create_edge_with_id(EdgeId(uint64_t{1} << 40), NodeId(max - 2), NodeId(5), "T"));
  EXPECT_TRUE(store->create_edge_with_id(EdgeId(3), NodeId(5), NodeId(max - 2), "T"));
  EXPECT_EQ(store->edge_count(), 2u);
  // The pairs are (other end, edge id). The expected order lists the outgoing edge to node 5
  // before the incoming edge from it.
  EXPECT_EQ(pairs(store->edges_from(NodeId(max - 2), EdgeDirection::Both)),
            (std::vector<std::pair<uint64_t, uint64_t>>{{5, uint64_t{1} << 40}, {5, 3}}));
}

TEST(StoreCreation, FarIdsMoveIntoDenseStorageWhenItReachesThem) {
  auto store = make_store();
  const uint64_t far = 4096 * 70 + 5;  // beyond reach of an empty table: kept sparse
  ASSERT_TRUE(store->create_node_with_id(NodeId(far), {"A"}));
  store->set_node_property(NodeId(far), "k", Value::int64(1));
  EdgeId e = store->create_edge_versioned(NodeId(far), NodeId(far), "T", EpochId(0), kSys);
  // Grow the dense part step by step until it covers the far id.
  for (uint64_t id : {4096 * 10, 4096 * 60, 4096 * 70}) {
    ASSERT_TRUE(store->create_node_with_id(NodeId(id), {"B"}));
    store->set_node_property(NodeId(id * 64), "k", Value::int64(2));
    store->create_edge_versioned(NodeId(id), NodeId(far), "T", EpochId(0), kSys);
  }
  auto n = store->get_node_at_epoch(NodeId(far), EpochId(0));
  ASSERT_TRUE(n);
  EXPECT_EQ(sorted_labels(*n), std::vector<std::string>{"A"});
  EXPECT_EQ(*n->get_property("k"), Value::int64(1));
  // Outgoing holds only far's self loop. Incoming holds that loop plus the three edges from the
  // loop's nodes, 4 in all. Deleting the loop removes it from both directions, leaving 3 under
  // Both.
  EXPECT_EQ(store->edges_from(NodeId(far), EdgeDirection::Outgoing).size(), 1u);
  EXPECT_EQ(store->edges_from(NodeId(far), EdgeDirection::Incoming).size(), 4u);
  EXPECT_TRUE(store->delete_edge_at_epoch(e, EpochId(0)));
  EXPECT_EQ(store->edges_from(NodeId(far), EdgeDirection::Both).size(), 3u);
  EXPECT_EQ(store->node_count(), 4u);
}

TEST(StoreCreation, WithIdOnExistingRecordKeepsIt) {
  auto store = make_store();
  ASSERT_TRUE(store->create_node_with_id(NodeId(4), {"A"}));
  store->set_node_property(NodeId(4), "k", Value::int64(1));
  // A second creation on an existing id fails and changes nothing: the labels and the property
  // stay, and "B" gets no index entry.
  EXPECT_FALSE(store->create_node_with_id(NodeId(4), {"B"}));
  auto n = store->get_node_at_epoch(NodeId(4), EpochId(0));
  ASSERT_TRUE(n);
  EXPECT_EQ(sorted_labels(*n), std::vector<std::string>{"A"});
  EXPECT_EQ(*n->get_property("k"), Value::int64(1));
  EXPECT_TRUE(store->nodes_by_label("B").empty());

  ASSERT_TRUE(store->create_edge_with_id(EdgeId(2), NodeId(4), NodeId(4), "T"));
  // The edge counterpart of the node case: the type stays "T", and nodes 1 and 2 gain no
  // adjacency.
  EXPECT_FALSE(store->create_edge_with_id(EdgeId(2), NodeId(1), NodeId(2), "U"));
  EXPECT_EQ(store->edge_type(EdgeId(2))->view(), "T");
  EXPECT_TRUE(store->edges_from(NodeId(1), EdgeDirection::Both).empty());
  EXPECT_EQ(store->edges_from(NodeId(4), EdgeDirection::Outgoing).size(), 1u);

  // A deleted record also stays: its id is not reused.
  ASSERT_TRUE(store->delete_node_at_epoch(NodeId(4), EpochId(0)));
  EXPECT_FALSE(store->create_node_with_id(NodeId(4), {"A"}));
  EXPECT_FALSE(store->get_node_at_epoch(NodeId(4), EpochId(0)));
}

TEST(StoreCreation, NewEntityDoesNotInheritValuesWrittenBeforeIt) {
  auto store = make_store();
  // These writes target ids that have no record yet (nodes 0 and 5, edge 0). The checks below show
  // that creating those records hides such values.
  store->set_node_property(NodeId(0), "early", Value::int64(1));
  store->set_node_property(NodeId(5), "early", Value::int64(5));
  store->set_edge_property(EdgeId(0), "w", Value::float64(1.5));
  EXPECT_EQ(store->create_node_versioned({}, EpochId(0), kSys), NodeId(0));
  EXPECT_TRUE(store->create_node_with_id(NodeId(5), {}));
  store->create_edge_versioned(NodeId(0), NodeId(5), "T", EpochId(0), kSys);
  EXPECT_TRUE(store->get_node_at_epoch(NodeId(0), EpochId(0))->properties.empty());
  EXPECT_TRUE(store->get_node_at_epoch(NodeId(5), EpochId(0))->properties.empty());
  EXPECT_TRUE(store->get_edge_at_epoch(EdgeId(0), EpochId(0))->properties.empty());
  EXPECT_FALSE(store->get_node_property(NodeId(5), "early"));
  // Values written after creation stay.
  store->set_node_property(NodeId(0), "late", Value::int64(2));
  EXPECT_EQ(*store->get_node_property(NodeId(0), "late"), Value::int64(2));
}

TEST(StoreCreation, ConcurrentCreatorsGetDistinctIds) {
  auto store = make_store();
  std::vector<std::vector<uint64_t>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Even threads take ids from the counter. Odd threads claim 1000t + i, for example 1000..1299
    // for t = 1. An explicit claim can lose to an id already taken, hence the if around it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t % 2 == 0) {
          got[t].push_back(store->create_node_versioned({"L"}, EpochId(0), kSys).value);
        } else {
          const uint64_t id = uint64_t(t) * 1000 + i;
          if (store->create_node_with_id(NodeId(id), {"L"})) got[t].push_back(id);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  size_t total = 0;
  for (auto& g : got) {
    total += g.size();
    all.insert(g.begin(), g.end());
  }
  // Equal sizes mean no id was handed to two creators. The count and the label index agree with
  // the ids returned.
  EXPECT_EQ(all.size(), total);
  EXPECT_EQ(store->node_count(), total);
  EXPECT_EQ(store->nodes_by_label("L").size(), total);
}

TEST(StoreReads, SnapshotsShowCurrentLabelsAndSortedProperties) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A", "B"}, EpochId(2), kSys);
  store->set_node_property(n, "b", Value::int64(2));
  store->set_node_property(n, "a", Value::int64(1));
  store->set_node_property(n, "nil", Value::null());
  EXPECT_FALSE(store->get_node_at_epoch(n, EpochId(1)));
  EXPECT_FALSE(store->get_node_at_epoch(NodeId(99), EpochId(5)));
  auto snap = store->get_node_at_epoch(n, EpochId(2));
  ASSERT_TRUE(snap);
  EXPECT_EQ(sorted_labels(*snap), (std::vector<std::string>{"A", "B"}));
  // Properties come back sorted by key ("a", "b", "nil"). A stored null is a present value, unlike
  // the absent "c", which yields nullptr.
  ASSERT_EQ(snap->properties.size(), 3u);
  EXPECT_EQ(snap->properties[0].key.view(), "a");
  EXPECT_EQ(snap->properties[1].key.view(), "b");
  EXPECT_EQ(*snap->get_property("nil"), Value::null());
  EXPECT_EQ(snap->get_property("c"), nullptr);
  // The snapshot is a copy; a later write shows up in a later snapshot only.
  store->set_node_property(n, "a", Value::string("x"));
  EXPECT_EQ(*snap->get_property("a"), Value::int64(1));
  EXPECT_EQ(*store->get_node_at_epoch(n, EpochId(2))->get_property("a"), Value::string("x"));

  EdgeId e = store->create_edge_versioned(n, NodeId(42), "KNOWS", EpochId(2), TxId(7));
  store->set_edge_property(e, "w", Value::float64(0.5));
  EXPECT_FALSE(store->get_edge_at_epoch(e, EpochId(1)));
  // Transaction 7 sees its own edge at epoch 1, before the epoch 2 it was created at. Compare the
  // system transaction, which reads its own versions by their epochs.
  EXPECT_TRUE(store->get_edge_versioned(e, EpochId(1), TxId(7)));
  auto edge = store->get_edge_at_epoch(e, EpochId(3));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->edge_type.view(), "KNOWS");
  EXPECT_EQ(edge->src, n);
  EXPECT_EQ(edge->dst, NodeId(42));
  EXPECT_EQ(*edge->get_property("w"), Value::float64(0.5));
  EXPECT_EQ(*store->get_edge_property(e, "w"), Value::float64(0.5));
  auto rec = store->get_edge_record(e, EpochId(0), TxId(7));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->dst, NodeId(42));
  EXPECT_EQ(store->edge_type_name(rec->type_id)->view(), "KNOWS");
}

TEST(StoreReads, EdgesFromDirectionsAndSelfLoops) {
  for (bool backward : {true, false}) {
    SCOPED_TRACE(backward);
    // The fixture flag turns the incoming lists on. Without them, Incoming yields nothing and a
    // self loop shows up once under Both instead of twice.
    auto store = make_store(backward);
    EdgeId e0 = store->create_edge_versioned(NodeId(1), NodeId(2), "T", EpochId(0), kSys);
    EdgeId loop = store->create_edge_versioned(NodeId(3), NodeId(3), "T", EpochId(0), kSys);
    using P = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(pairs(store->edges_from(NodeId(1), EdgeDirection::Outgoing)), (P{{2, e0.value}}));
    EXPECT_EQ(pairs(store->edges_from(NodeId(2), EdgeDirection::Outgoing)), P{});
    EXPECT_EQ(pairs(store->edges_from(NodeId(2), EdgeDirection::Incoming)), backward ? (P{{1, e0.value}}) : P{});
    EXPECT_EQ(pairs(store->edges_from(NodeId(3), EdgeDirection::Both)),
              backward ? (P{{3, loop.value}, {3, loop.value}}) : (P{{3, loop.value}}));
    EXPECT_EQ(store->edge_count(), 2u);
    size_t walked = 0;
    store->for_each_edge(NodeId(3), EdgeDirection::Both, [&](NodeId other, EdgeId e) {
      EXPECT_EQ(other, NodeId(3));
      EXPECT_EQ(e, loop);
      ++walked;
    });
    EXPECT_EQ(walked, backward ? 2u : 1u);
    walked = 0;
    // A callback that returns bool stops the walk on false. Here the first call returns false, so
    // the walk stops after one entry even when the loop is listed twice.
    store->for_each_edge(NodeId(3), EdgeDirection::Both, [&](NodeId, EdgeId) { return ++walked < 1; });
    EXPECT_EQ(walked, 1u);
  }
}

TEST(StoreReads, StoreEpochGovernsEpochFreeReaders) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A"}, EpochId(5), TxId(3));
  EdgeId e = store->create_edge_versioned(n, n, "T", EpochId(5), TxId(3));
  // With the store epoch at 0, the epoch-free readers ignore the node and edge created at epoch 5.
  // Even add_label fails, and as the next check shows, that failed call interns no label.
  EXPECT_EQ(store->node_count(), 0u);
  EXPECT_EQ(store->edge_count(), 0u);
  EXPECT_TRUE(store->node_ids().empty());
  EXPECT_FALSE(store->edge_type(e));
  EXPECT_FALSE(store->add_label(n, "B"));
  EXPECT_FALSE(store->find_label_id("B"));
  store->advance_epoch_to(EpochId(5));
  store->advance_epoch_to(EpochId(2));  // never lowers
  EXPECT_EQ(store->current_epoch(), EpochId(5));
  EXPECT_EQ(store->node_count(), 1u);
  EXPECT_EQ(store->edge_count(), 1u);
  EXPECT_EQ(sorted_ids(store->node_ids()), std::vector<uint64_t>{n.value});
  EXPECT_EQ(store->edge_type(e)->view(), "T");
  EXPECT_TRUE(store->add_label(n, "B"));
}

}  // namespace
}  // namespace velmora::core
