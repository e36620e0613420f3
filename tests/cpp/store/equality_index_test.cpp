// The equality index against the dialect's `=` and against a full scan of
// the label: random writes, deletions, undo and rollbacks, alone and racing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "velmora/core/index/equality_key.h"
#include "velmora/execution/expression/value_ops.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

// Stands in for an index lookup: the stored value files under one key, and the sought value probes
// a set of keys. They meet when that key is among the probes. A stored value with no key, such as
// NaN, never meets anything.
bool meet(const Value& stored, const Value& sought) {
  auto key = equality_key(stored);
  if (!key) return false;
  for (uint64_t k : equality_probe_keys(sought)) {
    if (k == *key) return true;
  }
  return false;
}

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }

// For every case, values_equal must match the table, and meet must give the same answer in both
// directions. For these pairs the keys are exact, not just a superset of the matches.
TEST(EqualityKey, MeetsWhereEqualsSaysEqual) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The table fixes where `=` allows for rounding: the double just below 1 equals 1, but the
  // double just below 2 does not equal 2.
  const double below_one = std::nextafter(1.0, 0.0), below_two = std::nextafter(2.0, 0.0);
  // The table expects `=` to count this int64 and 2^53 as a double as equal, so their keys have to
  // meet.
  const int64_t big = (int64_t{1} << 53) + 1;  // reads as 2^53 when made a double
  struct Case {
    const char* what;
    Value a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"1 and 1.0", Value::int64(1), Value::float64(1.0), true},
      {"0.0 and -0.0", Value::float64(0.0), Value::float64(-0.0), true},
      {"0 and -0.0", Value::int64(0), Value::float64(-0.0), true},
      {"0.1 + 0.2 and 0.3", Value::float64(0.1 + 0.2), Value::float64(0.3), true},
      {"1e-300 and 0", Value::float64(1e-300), Value::int64(0), true},
      {"-1e-300 and 0", Value::float64(-1e-300), Value::int64(0), true},
      {"1 and the double below it", Value::float64(below_one), Value::int64(1), true},
      {"2 and the double below it", Value::float64(below_two), Value::int64(2), false},
      {"2^53 + 1 and 2^53 as a double", Value::int64(big), Value::float64(std::ldexp(1.0, 53)), true},
      {"-7 and -7.0", Value::int64(-7), Value::float64(-7.0), true},
      {"NaN and NaN", Value::float64(nan), Value::float64(nan), false},
      {"inf and inf", Value::float64(inf), Value::float64(inf), true},
      {"-inf and -inf", Value::float64(-inf), Value::float64(-inf), true},
      {"inf and -inf", Value::float64(inf), Value::float64(-inf), false},
      {"inf and the largest double", Value::float64(inf), Value::float64(std::numeric_limits<double>::max()), false},
      {"-inf and the smallest int", Value::float64(-inf), Value::int64(std::numeric_limits<int64_t>::min()), false},
      {"inf and NaN", Value::float64(inf), Value::float64(nan), false},
      {"null and null", Value::null(), Value::null(), true},
      {"null and 0", Value::null(), Value::int64(0), false},
      {"true and 1", Value::boolean(true), Value::int64(1), false},
      {"true and true", Value::boolean(true), Value::boolean(true), true},
      {"false and true", Value::boolean(false), Value::boolean(true), false},
      {"'a' and 'a'", Value::string("a"), Value::string("a"), true},
      {"'a' and 'A'", Value::string("a"), Value::string("A"), false},
      {"'1' and 1", Value::string("1"), Value::int64(1), false},
      {"timestamp 5 and 5", Value::timestamp(common::Timestamp(5)), Value::int64(5), false},
      {"timestamp 5 and timestamp 5", Value::timestamp(common::Timestamp(5)), Value::timestamp(common::Timestamp(5)), true},
      {"[1, 'x'] and [1, 'x']", list({Value::int64(1), Value::string("x")}), list({Value::int64(1), Value::string("x")}), true},
      {"[1] and [1.0]", list({Value::int64(1)}), list({Value::float64(1.0)}), false},
      {"[0.0] and [-0.0]", list({Value::float64(0.0)}), list({Value::float64(-0.0)}), true},
      {"[[1]] and [[1]]", list({list({Value::int64(1)})}), list({list({Value::int64(1)})}), true},
      {"{a: 1} and {a: 1}", Value::map({{"a", Value::int64(1)}}), Value::map({{"a", Value::int64(1)}}), true},
      {"{a: 1} and {b: 1}", Value::map({{"a", Value::int64(1)}}), Value::map({{"b", Value::int64(1)}}), false},
      {"bytes 1 2 and bytes 1 2", Value::bytes(std::vector<uint8_t>{1, 2}), Value::bytes(std::vector<uint8_t>{1, 2}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ASSERT, because if the table disagrees with `=`, the meet checks after it tell nothing.
    ASSERT_EQ(execution::values_equal(c.a, c.b), c.equal);
    // Equal values always meet; these unequal ones are also told apart.
    EXPECT_EQ(meet(c.a, c.b), c.equal);
    EXPECT_EQ(meet(c.b, c.a), c.equal);
  }
  // NaN has neither a key nor probe keys, which matches NaN = NaN being false.
  EXPECT_FALSE(equality_key(Value::float64(nan)));
  EXPECT_TRUE(equality_probe_keys(Value::float64(nan)).empty());
}

// Numbers around the places where `=` stops being exact.
TEST(EqualityKey, RandomNumbersMeetWhenEqual) {
  std::mt19937_64 rng(7);
  // Anchors sit where `=` stops being exact: near zero, near 1 and 2, and at large magnitudes up
  // to 2^53.
  const double anchors[] = {0.0, 1e-300, 1e-17, 2.2e-16, 0.3, 1.0, 1.5, 2.0, 3.0, 1e15, 9007199254740992.0};
  auto draw = [&]() -> Value {
    double d = anchors[rng() % std::size(anchors)];
    if (rng() % 2) d = -d;
    // Moves 0 to 3 ulps toward +4 or -4, so a zero anchor can also become the smallest subnormals.
    for (int steps = static_cast<int>(rng() % 4); steps > 0; --steps) d = std::nextafter(d, (rng() % 2) ? 4.0 : -4.0);
    // One draw in four that is a whole number becomes an int64; the 9e18 bound keeps the cast
    // within int64's range.
    if (rng() % 4 == 0 && std::fabs(d) < 9e18 && d == std::trunc(d)) return Value::int64(static_cast<int64_t>(d));
    return Value::float64(d);
  };
  int equal = 0;
  for (int i = 0; i < 20000; ++i) {
    const Value a = draw(), b = draw();
    // Only equal pairs are checked, because meet may also be true for unequal values.
    if (!execution::values_equal(a, b)) continue;
    ++equal;
    ASSERT_TRUE(meet(a, b)) << a.debug_string() << " = " << b.debug_string();
  }
  // Makes sure enough draws landed on equal pairs for the test to mean something.
  EXPECT_GT(equal, 1000);
}

// The writes and lookups of the random tests below.
struct Pool {
  // Mixes values that `=` calls equal across types and signs (1 and 1.0, 0.0 and -0.0), NaN (which
  // equals nothing), both infinities, a list, a timestamp and null.
  std::vector<Value> values = {Value::int64(1),         Value::float64(1.0),  Value::int64(2),
                               Value::float64(2.5),     Value::float64(0.0),  Value::float64(-0.0),
                               Value::null(),           Value::boolean(true), Value::string("x"),
                               Value::string("y"),      Value::float64(std::nan("")),
                               Value::float64(std::numeric_limits<double>::infinity()),
                               Value::float64(-std::numeric_limits<double>::infinity()),
                               list({Value::int64(1)}), Value::timestamp(common::Timestamp(1))};
  // Only two labels and two keys, so random writes keep hitting the same (label, key) pairs.
  std::vector<std::string> labels = {"A", "B"};
  std::vector<std::string> keys = {"k", "j"};
};

// The index's answer, reduced to the nodes that carry the label and whose
// value equals, must be what a scan of the label finds; and every candidate
// must carry the label and a value under a probed key (no stale entry left
// once the writes are done).
void expect_agrees_with_scan(const LpgStore& store, const Pool& pool) {
  for (const auto& label : pool.labels) {
    for (const auto& key : pool.keys) {
      for (const Value& sought : pool.values) {
        SCOPED_TRACE(label + "." + key + " = " + sought.debug_string());
        std::set<uint64_t> scan;
        // The reference answer: every node under the label whose value at key is `=` to the sought
        // value.
        for (NodeId n : store.nodes_by_label(label)) {
          auto v = store.get_node_property(n, key);
          if (v && execution::values_equal(*v, sought)) scan.insert(n.value);
        }
        std::vector<NodeId> candidates;
        // With no id for the label, no candidates are looked up and the scan must also come out
        // empty.
        if (auto id = store.find_label_id(label)) store.equal_property_candidates(*id, key, sought, candidates);
        std::set<uint64_t> found;
        for (NodeId n : candidates) {
          // A candidate without the label, or without a value that meets the probe, means an index
          // entry left stale by a write.
          ASSERT_TRUE(store.node_has_label(n, label)) << n.value;
          auto v = store.get_node_property(n, key);
          ASSERT_TRUE(v && meet(*v, sought)) << n.value;
          // Candidates may include unequal values that share a key, so they are cut down by `=`
          // before the comparison.
          if (execution::values_equal(*v, sought)) found.insert(n.value);
        }
        ASSERT_EQ(found, scan);
      }
    }
  }
}

// 20 seeds of 600 random operations each. Only the end state is compared with the scan, after
// lookups at random points have built some indexes.
TEST(EqualityIndex, AgreesWithScanUnderRandomWritesUndoAndRollback) {
  const Pool pool;
  for (int seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto store = make_store();
    // Used as a stack: case 7 restores the most recent deletion first.
    std::vector<std::pair<NodeId, NodeRemoval>> deleted;  // undone later
    const TxId tx(5);
    for (int op = 0; op < 600; ++op) {
      // At least 1, because pick(0) would pass n - 1 wrapped round as the upper bound.
      const uint64_t bound = std::max<uint64_t>(1, store->next_node_id().value);
      const NodeId n(pick(bound));
      const std::string& label = pool.labels[pick(pool.labels.size())];
      const std::string& key = pool.keys[pick(pool.keys.size())];
      const Value& value = pool.values[pick(pool.values.size())];
      switch (pick(12)) {
        // Two creations in three are by kSys, the rest by tx 5, which cases 10 can later discard.
        case 0: store->create_node_versioned({label}, EpochId(0), pick(3) ? kSys : tx); break;
        case 1:
        // Two cases out of twelve, so setting a property is twice as likely as any other single
        // operation.
        case 2: store->set_node_property(n, key, value); break;
        case 3: store->remove_node_property(n, key); break;
        case 4: pick(2) ? store->add_label(n, label) : store->remove_label(n, label); break;
        case 5: store->delete_node_at_epoch(n, EpochId(0)); break;
        case 6:
          // Only a deletion that returned a record is kept for undo.
          if (auto r = store->delete_node_recorded(n, EpochId(0))) deleted.emplace_back(n, std::move(*r));
          break;
        case 7:
          if (!deleted.empty()) {
            store->restore_deleted_node(deleted.back().first, deleted.back().second);
            deleted.pop_back();
          }
          break;
        // The exchange returns the old value and the restore puts it back, so the property usually
        // ends as it started but the index sees two writes.
        case 8: store->restore_node_property(n, key, store->exchange_node_property(n, key, value)); break;
        case 9: store->restore_node_label(n, label, pick(2) == 0); break;
        // Three times in four, only the node n is discarded as tx's creation; otherwise every
        // uncommitted version of tx goes.
        case 10: pick(4) ? (void)store->discard_created_node(n, tx) : store->discard_uncommitted_versions(tx); break;
        case 11: {
          // A lookup, which builds the index of (label, key) the first time.
          std::vector<NodeId> out;
          if (auto id = store->find_label_id(label)) store->equal_property_candidates(*id, key, value, out);
          break;
        }
      }
    }
    expect_agrees_with_scan(*store, pool);
  }
}

// Three writers and three readers run at once. Readers results are not compared; the index only
// has to agree with a scan once every thread has joined.
TEST(EqualityIndex, RacingWritersAndReadersEndAgreeingWithScan) {
  const Pool pool;
  auto store = make_store();
  // 200 nodes, labels alternating A and B, with k set to i % 5.
  for (int i = 0; i < 200; ++i) {
    NodeId n = store->create_node_versioned({pool.labels[i % 2]}, EpochId(0), kSys);
    store->set_node_property(n, "k", Value::int64(i % 5));
  }
  constexpr int kWriters = 3, kReaders = 3, kOps = 1500;
  // Counts down as writers finish; readers keep looking up until it reaches zero.
  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(w + 1);
      auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
      // Each writer has its own transaction (10, 11, 12), so its discards never take back another
      // writer's nodes.
      const TxId tx(10 + w);
      for (int i = 0; i < kOps; ++i) {
        const NodeId n(pick(store->next_node_id().value));
        const std::string& label = pool.labels[pick(2)];
        const std::string& key = pool.keys[pick(2)];
        switch (pick(6)) {
          case 0: store->create_node_versioned({label}, EpochId(0), pick(2) ? kSys : tx); break;
          case 1:
          case 2: store->set_node_property(n, key, pool.values[pick(pool.values.size())]); break;
          case 3: pick(2) ? store->add_label(n, label) : store->remove_label(n, label); break;
          // Seven times in eight the property is removed; otherwise the whole node is deleted.
          case 4: pick(8) ? (void)store->remove_node_property(n, key) : (void)store->delete_node_at_epoch(n, EpochId(0)); break;
          case 5: store->discard_uncommitted_versions(tx); break;
        }
      }
      writers_left.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(100 + r);
      while (writers_left.load() > 0) {
        const auto label = store->find_label_id(pool.labels[rng() % 2]);
        std::vector<NodeId> out;
        if (label) store->equal_property_candidates(*label, pool.keys[rng() % 2], pool.values[rng() % pool.values.size()], out);
        EXPECT_GE(store->equality_index_bytes(), 0u);
      }
    });
  }
  // All threads are joined before the scan, so it reads a store that no longer changes.
  for (auto& t : threads) t.join();
  expect_agrees_with_scan(*store, pool);
}

TEST(EqualityIndex, BuiltOnlyForWhatIsAskedAndReported) {
  auto store = make_store();
  // 1000 Person nodes, with id set to i and group set to i % 3.
  for (int i = 0; i < 1000; ++i) {
    NodeId n = store->create_node_versioned({"Person"}, EpochId(0), kSys);
    store->set_node_property(n, "id", Value::int64(i));
    store->set_node_property(n, "group", Value::int64(i % 3));
  }
  const uint32_t person = *store->find_label_id("Person");
  std::vector<NodeId> out;
  // Names no node has build nothing; nor does a value equal to nothing.
  store->equal_property_candidates(person, "missing", Value::int64(1), out);
  store->equal_property_candidates(person + 7, "id", Value::int64(1), out);
  // NaN gives no probe keys, so there is nothing to look up.
  store->equal_property_candidates(person, "id", Value::float64(std::nan("")), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(store->equality_index_bytes(), 0u);

  // The first two lookups of a pair read its values; the third builds the index.
  for (int lookup = 0; lookup < 3; ++lookup) {
    EXPECT_EQ(store->equality_index_bytes(), 0u);
    out.clear();
    // A float64 probe finds the int64 id. The expected result assumes node ids start at 0 and
    // follow creation order, so the node with id 42 is node 42.
    store->equal_property_candidates(person, "id", Value::float64(42.0 + lookup), out);
    EXPECT_EQ(sorted_ids(out), (std::vector<uint64_t>{uint64_t(42 + lookup)}));
  }
  const size_t one = store->equality_index_bytes();
  // The first index costs more than two 64-bit words per node but less than 128 bytes per node.
  EXPECT_GT(one, 1000 * 2 * sizeof(uint64_t));
  EXPECT_LT(one, 1000 * 128);
  // Many nodes under one key.
  for (int lookup = 0; lookup < 3; ++lookup) {
    out.clear();
    store->equal_property_candidates(person, "group", Value::int64(1), out);
    // Group 1 holds i = 1, 4, …, 997, which is 333 nodes. The third lookup builds a second index
    // for (Person, group).
    EXPECT_EQ(out.size(), 333u);
  }
  EXPECT_GT(store->equality_index_bytes(), one);
}

}  // namespace
}  // namespace velmora::core
