/*
 * Tests for the store's interning of label and edge-type names and for its property columns, each
 * test starting from a fresh store from make_store so that ids begin at zero. The label tests
 * check dense, case-sensitive ids, name-ordered label lists, label counts, label adds and
 * removals, and one id per name under concurrent interning. The property tests check overwrites,
 * removals and key counts, zone-map bounds that only widen, the partial order of compare_values,
 * batched reads through visit_node_property against single reads and a std::map reference, and
 * reads after a column is dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "store_fixture.h"
#include "velmora/core/index/zone_map.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

// Ids go out in first-request order: "Person" 0, "person" 1, and the empty string 2, so case
// matters and an empty name is a real label; asking again for "Person" returns 0, and edge types
// count from 0 on their own.
TEST(StoreLabels, InterningIsDenseCaseSensitiveAndSeparate) {
  auto store = make_store();
  EXPECT_EQ(store->get_or_create_label_id("Person"), 0u);
  EXPECT_EQ(store->get_or_create_label_id("person"), 1u);
  EXPECT_EQ(store->get_or_create_label_id(""), 2u);
  EXPECT_EQ(store->get_or_create_label_id("Person"), 0u);
  EXPECT_EQ(store->get_or_create_edge_type_id("KNOWS"), 0u);
  EXPECT_EQ(store->label_name(2)->view(), "");
  EXPECT_FALSE(store->label_name(3));
  EXPECT_TRUE(store->nodes_by_label("Nope").empty());
  EXPECT_FALSE(store->find_label_id("Nope"));  // a lookup interns nothing
}

// Labels come back sorted by name (A, B, Z), not in the order given (A, Z, B), both in the node
// snapshot and from node_labels.
TEST(StoreLabels, NamesInNameOrderAndCountedWhileSomeNodeCarriedThem) {
  auto store = make_store();
  // A transaction interns Z and B first, then is discarded.
  store->create_node_versioned({"Z", "B"}, EpochId(0), TxId(5));
  store->discard_uncommitted_versions(TxId(5));
  // Names interned only by a discarded transaction are not counted: label_count is 0 here, not 2.
  EXPECT_EQ(store->label_count(), 0u);
  const NodeId n = store->create_node_versioned({"A", "Z", "B"}, EpochId(0), kSys);
  const std::vector<std::string> by_name{"A", "B", "Z"};
  std::vector<std::string> shown;
  const std::optional<Node> node = store->get_node_at_epoch(n, EpochId(0));
  ASSERT_TRUE(node);
  for (const auto& l : node->labels) shown.push_back(l.str());
  EXPECT_EQ(shown, by_name);
  shown.clear();
  for (const auto& l : store->node_labels(n)) shown.push_back(l.str());
  EXPECT_EQ(shown, by_name);
  EXPECT_EQ(store->label_count(), 3u);
  // A deleted node's labels still count; a lookup interns nothing.
  const NodeId gone = store->create_node_versioned({"Gone"}, EpochId(0), kSys);
  ASSERT_TRUE(store->delete_node_at_epoch(gone, EpochId(0)));
  EXPECT_FALSE(store->find_label_id("Never"));
  // The count rises from 3 to 4 for "Gone" even though its only node is deleted, and the failed
  // lookup of "Never" adds nothing.
  EXPECT_EQ(store->label_count(), 4u);
}

// add_label and remove_label return true only when the node's labels change, and a call that fails
// because the node is missing or deleted interns no name.
TEST(StoreLabels, AddAndRemoveLabel) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A"}, EpochId(0), kSys);
  EXPECT_FALSE(store->add_label(n, "A"));
  EXPECT_FALSE(store->add_label(NodeId(50), "Missing"));
  EXPECT_FALSE(store->find_label_id("Missing"));
  store->get_or_create_label_id("L1");
  store->get_or_create_label_id("L2");
  // "A" holds id 0, "L1" 1 and "L2" 2, so this add reaches an id past one that no node carries
  // yet.
  EXPECT_TRUE(store->add_label(n, "L2"));  // index grows past the unused L1
  EXPECT_TRUE(store->nodes_by_label("L1").empty());
  EXPECT_EQ(sorted_ids(store->nodes_by_label("L2")), std::vector<uint64_t>{n.value});
  EXPECT_FALSE(store->remove_label(n, "Never"));
  EXPECT_FALSE(store->find_label_id("Never"));
  // "L1" is interned but the node lacks it, so nothing changes.
  EXPECT_FALSE(store->remove_label(n, "L1"));
  EXPECT_TRUE(store->remove_label(n, "A"));
  EXPECT_TRUE(store->remove_label(n, "L2"));
  EXPECT_TRUE(store->get_node_at_epoch(n, EpochId(0))->labels.empty());
  EXPECT_TRUE(store->nodes_by_label("A").empty());
  EXPECT_EQ(store->find_label_id("A"), 0u);  // names stay
  ASSERT_TRUE(store->delete_node_at_epoch(n, EpochId(0)));
  EXPECT_FALSE(store->add_label(n, "Fresh"));
  EXPECT_FALSE(store->find_label_id("Fresh"));
}

// Eight threads intern the same 1000 names in the same order at once; every thread must see the
// same id for a name, and the ids must be exactly 0..999 (1000 distinct values whose largest is
// 999) with each one mapping back to its name.
TEST(StoreLabels, ConcurrentInterningGivesOneIdPerName) {
  auto store = make_store();
  std::vector<std::vector<uint32_t>> ids(8, std::vector<uint32_t>(1000));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) ids[t][i] = store->get_or_create_label_id("n" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::set<uint32_t> distinct;
  for (int i = 0; i < 1000; ++i) {
    for (int t = 1; t < 8; ++t) EXPECT_EQ(ids[t][i], ids[0][i]);
    distinct.insert(ids[0][i]);
    EXPECT_EQ(store->label_name(ids[0][i])->str(), "n" + std::to_string(i));
  }
  EXPECT_EQ(distinct.size(), 1000u);
  EXPECT_EQ(*distinct.rbegin(), 999u);
}

// A second set overwrites, "K" is a separate key from "k", and a Null write is stored as a value
// that reads back as Null rather than as absent.
TEST(StoreProperties, SetRemoveAndCount) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({}, EpochId(0), kSys);
  store->set_node_property(n, "k", Value::int64(1));
  store->set_node_property(n, "k", Value::int64(2));
  store->set_node_property(n, "K", Value::null());
  EXPECT_EQ(*store->get_node_property(n, "k"), Value::int64(2));
  EXPECT_EQ(*store->get_node_property(n, "K"), Value::null());
  EXPECT_EQ(store->property_key_count(), 2u);
  EXPECT_FALSE(store->remove_node_property(n, "never"));
  // Removing a key that was never set returns nothing and does not intern it.
  EXPECT_EQ(store->property_key_count(), 2u);
  EXPECT_EQ(store->remove_node_property(n, "k"), Value::int64(2));
  EXPECT_FALSE(store->remove_node_property(n, "k"));
  // The key stays counted after its last value is removed.
  EXPECT_EQ(store->property_key_count(), 2u);
  // A property can be written on an edge id that was never created; node and edge keys are counted
  // apart, so this "k" raises the count from 2 to 3.
  store->set_edge_property(EdgeId(3), "k", Value::int64(1));  // no edge needed
  EXPECT_EQ(store->property_key_count(), 3u);
  EXPECT_EQ(store->remove_edge_property(EdgeId(3), "k"), Value::int64(1));
}

// Bounds are taken from 5, 2.5, "zzz" and Null: min 2.5 and max 5 stay numeric, while value_count
// counts all four writes and null_count the one Null.
TEST(StoreProperties, ZoneMapWidensOnly) {
  auto store = make_store();
  const auto& props = store->node_properties();
  store->set_node_property(NodeId(0), "a", Value::int64(5));
  store->set_node_property(NodeId(1), "a", Value::float64(2.5));
  store->set_node_property(NodeId(2), "a", Value::string("zzz"));
  store->set_node_property(NodeId(3), "a", Value::null());
  auto z = *props.zone_map("a");
  EXPECT_EQ(*z.min, Value::float64(2.5));
  EXPECT_EQ(*z.max, Value::int64(5));
  EXPECT_EQ(z.value_count, 4u);
  EXPECT_EQ(z.null_count, 1u);

  store->set_node_property(NodeId(0), "b", Value::int64(3));
  // 3.0 is equivalent to 3, so neither bound moves and they keep the first value, int64 3;
  // value_count counts both writes, overwrite included.
  store->set_node_property(NodeId(0), "b", Value::float64(3.0));
  z = *props.zone_map("b");
  EXPECT_EQ(*z.min, Value::int64(3));
  EXPECT_EQ(*z.max, Value::int64(3));
  EXPECT_EQ(z.value_count, 2u);

  // NaN is written first and is unordered against 1.0, so 1.0 never replaces it as min.
  store->set_node_property(NodeId(0), "c", Value::float64(std::nan("")));
  store->set_node_property(NodeId(0), "c", Value::float64(1.0));
  EXPECT_TRUE(std::isnan(props.zone_map("c")->min->as_float64()));

  EXPECT_FALSE(*props.column_removed("b"));
  // Removing from an id that has no value leaves the column's removed flag unset; only a real
  // removal sets it, and the zone map keeps its counts afterwards (value_count stays 2).
  store->remove_node_property(NodeId(9), "b");  // finds nothing
  EXPECT_FALSE(*props.column_removed("b"));
  store->remove_node_property(NodeId(0), "b");
  EXPECT_TRUE(*props.column_removed("b"));
  EXPECT_EQ(props.zone_map("b")->value_count, 2u);
}

// Comparisons that hold no ordering return an empty result, which EXPECT_FALSE checks: NaN, Null
// against Null, int against bool, two timestamps, and string against int. Ints and floats compare
// by numeric value, and strings compare by bytes taken as unsigned, so "\xff" sorts above "a" and
// a prefix sorts first.
TEST(CompareValues, PartialOrder) {
  auto cmp = [](const Value& a, const Value& b) { return compare_values(a, b); };
  EXPECT_EQ(cmp(Value::boolean(false), Value::boolean(true)), std::partial_ordering::less);
  EXPECT_EQ(cmp(Value::int64(2), Value::float64(1.5)), std::partial_ordering::greater);
  EXPECT_EQ(cmp(Value::float64(1.0), Value::int64(1)), std::partial_ordering::equivalent);
  EXPECT_EQ(cmp(Value::string("ab"), Value::string("abc")), std::partial_ordering::less);
  EXPECT_EQ(cmp(Value::string("\xff"), Value::string("a")), std::partial_ordering::greater);
  EXPECT_FALSE(cmp(Value::float64(std::nan("")), Value::float64(1.0)));
  EXPECT_FALSE(cmp(Value::null(), Value::null()));
  EXPECT_FALSE(cmp(Value::int64(1), Value::boolean(true)));
  EXPECT_FALSE(cmp(Value::timestamp(common::Timestamp(1)), Value::timestamp(common::Timestamp(2))));
  EXPECT_FALSE(cmp(Value::string("1"), Value::int64(1)));
}

// Node 0 exists but has no "x", and node 100000 was never created; both reach the callback as a
// null pointer, and the results arrive in the order of the input ids.
TEST(StoreProperties, BatchVisitReadsUnderOneLock) {
  auto store = make_store();
  for (int i = 0; i < 5; ++i) store->create_node_versioned({}, EpochId(0), kSys);
  store->set_node_property(NodeId(1), "x", Value::int64(10));
  store->set_node_property(NodeId(3), "x", Value::int64(30));
  std::vector<NodeId> ids{NodeId(0), NodeId(1), NodeId(3), NodeId(100000)};
  std::vector<int64_t> got;
  store->visit_node_property(std::span<const NodeId>(ids), "x", [&](size_t, const Value* v) {
    got.push_back(v ? v->as_int64() : -1);
  });
  EXPECT_EQ(got, (std::vector<int64_t>{-1, 10, 30, -1}));
}

// The batched read takes runs of neighbouring ids in one sweep, and fetches
// ahead through scattered ids: it must agree with one read per id for any id
// order and batch length, gaps, Null values and absent values, across block
// and segment boundaries, in a column most ids use ("x") and in one few use
// ("y", kept packed).
TEST(StoreProperties, BatchVisitMatchesSingleReads) {
  // The fixed seed makes the data repeatable: about a fifth of ids get "y" = 2*id, about a seventh
  // get no "x", and about a tenth of the rest get a Null "x".
  auto store = make_store();
  std::mt19937_64 rng(7);
  for (uint64_t id = 0; id < 5000; ++id) {
    if (rng() % 5 == 0) store->set_node_property(NodeId(id), "y", Value::int64(int64_t(id) * 2));
    if (rng() % 7 == 0) continue;  // absent
    store->set_node_property(NodeId(id), "x", rng() % 11 == 0 ? Value::null() : Value::int64(int64_t(id)));
  }
  std::vector<std::vector<NodeId>> batches;
  std::vector<NodeId> run;
  for (uint64_t id = 0; id < 5000; ++id) run.emplace_back(id);
  batches.push_back(run);                                              // one long run
  batches.emplace_back(run.begin() + 60, run.begin() + 70);            // across a block boundary
  batches.emplace_back(run.begin() + 4090, run.begin() + 4200);        // across a segment boundary
  std::vector<NodeId> shuffled = run;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  batches.push_back(shuffled);
  std::vector<NodeId> broken;  // runs that break just before their end
  // Ids at positions 63, 127 and so on are replaced by id+1000, so each run of 64 neighbours
  // breaks at its last element, ten times over 640 ids.
  for (uint64_t id = 0; id < 640; ++id) broken.emplace_back(id % 64 == 63 ? id + 1000 : id);
  batches.push_back(broken);
  // An id far beyond anything written sits inside an otherwise neighbouring run.
  batches.push_back({NodeId(9), NodeId(10), NodeId(11), NodeId(1u << 30), NodeId(12)});
  for (size_t n : {1, 2, 15, 16, 17, 31, 33, 64, 65, 100})  // scattered, around the distances fetched ahead
    batches.emplace_back(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(n));
  for (const char* key : {"x", "y"}) {
    for (const auto& ids : batches) {
      // Slots the callback never fills stay nullopt, which equals get_node_property's result for
      // an absent id, while a stored Null compares as a value.
      std::vector<std::optional<Value>> got(ids.size());
      store->visit_node_property(std::span<const NodeId>(ids), key, [&](size_t i, const Value* v) {
        if (v) got[i] = *v;
      });
      for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(got[i], store->get_node_property(ids[i], key)) << key << " " << ids[i].value;
    }
  }
}

// Values written and taken out in random order over a few thousand ids, so
// that the values of neighbouring ids move about as their blocks fill and
// empty, some of them strings that own memory: single and batch reads match a
// plain map throughout.
TEST(StoreProperties, WritesInAnyOrderMatchAPlainMap) {
  // 60000 random steps over ids 0..2999: a third remove "x" and check the removed value against
  // the map, the rest write an int or, one time in three, a long string.
  auto store = make_store();
  std::mt19937_64 rng(11);
  std::map<uint64_t, Value> want;
  constexpr uint64_t kIds = 3000;
  std::vector<NodeId> all;
  // Two ids past kIds are never written, so full reads also check absent values at the tail.
  for (uint64_t id = 0; id < kIds + 2; ++id) all.emplace_back(id);
  for (int step = 0; step < 60000; ++step) {
    const uint64_t id = rng() % kIds;
    if (rng() % 3 == 0) {
      std::optional<Value> expected;
      if (auto it = want.find(id); it != want.end()) {
        expected = it->second;
        want.erase(it);
      }
      ASSERT_EQ(store->remove_node_property(NodeId(id), "x"), expected) << step;
    } else {
      const Value v = rng() % 3 == 0 ? Value::string("a text too long to be kept inline, " + std::to_string(step))
                                     : Value::int64(step);
      store->set_node_property(NodeId(id), "x", v);
      want[id] = v;
    }
    // Every 6000th step (5999, 11999, ...) compares the whole id range through both read paths,
    // ten checks in all; got is indexed by id, because all[i] is id i.
    if (step % 6000 != 5999) continue;
    std::vector<std::optional<Value>> got(all.size());
    store->visit_node_property(std::span<const NodeId>(all), "x", [&](size_t i, const Value* v) {
      if (v) got[i] = *v;
    });
    for (const NodeId n : all) {
      auto it = want.find(n.value);
      const std::optional<Value> expected = it == want.end() ? std::nullopt : std::optional<Value>(it->second);
      ASSERT_EQ(got[n.value], expected) << n.value;
      ASSERT_EQ(store->get_node_property(n, "x"), expected) << n.value;
    }
  }
}

// Lookups of a key are remembered per thread; dropping a column moves the
// later columns, and what is remembered must not outlive that.
TEST(StoreProperties, DroppedColumnLeavesTheOthersReadable) {
  // Reading "b" and "c" before the drop makes each lookup remembered by this thread, so the reads
  // after the drop test that the remembered places were not kept.
  auto store = make_store();
  store->set_node_property(NodeId(1), "a", Value::int64(1));
  store->set_node_property(NodeId(1), "b", Value::int64(2));
  store->set_node_property(NodeId(1), "c", Value::int64(3));
  EXPECT_EQ(store->get_node_property(NodeId(1), "b"), Value::int64(2));
  EXPECT_EQ(store->get_node_property(NodeId(1), "c"), Value::int64(3));
  ASSERT_TRUE(store->remove_node_property(NodeId(1), "a").has_value());
  ASSERT_TRUE(store->drop_node_property_key_if_unused("a", 1));
  EXPECT_EQ(store->get_node_property(NodeId(1), "b"), Value::int64(2));
  EXPECT_EQ(store->get_node_property(NodeId(1), "c"), Value::int64(3));
  EXPECT_EQ(store->get_node_property(NodeId(1), "a"), std::nullopt);
  store->set_node_property(NodeId(1), "a", Value::int64(4));
  store->set_node_property(NodeId(1), "c", Value::int64(5));
  EXPECT_EQ(store->get_node_property(NodeId(1), "a"), Value::int64(4));
  EXPECT_EQ(store->get_node_property(NodeId(1), "b"), Value::int64(2));
  EXPECT_EQ(store->get_node_property(NodeId(1), "c"), Value::int64(5));
  // After "a" is dropped and then written again the count is 3, not 4.
  EXPECT_EQ(store->property_key_count(), 3u);
}

}  // namespace
}  // namespace velmora::core
