// The room of property values taken out (removed properties, deleted
// entities) is given back: columns shrink as values go, dense columns turn
// packed again, and no value is lost or changed on the way.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "store_fixture.h"
#include "velmora/core/graph/packed_segment.h"
#include "velmora/core/graph/property_storage.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

// Every id below `limit` reads as the model says, singly and in one visit.
void expect_column(const PropertyColumns& columns, const std::map<uint64_t, Value>& model, uint64_t limit,
                   const std::string& what) {
  std::vector<uint64_t> ids;
  for (uint64_t id = 0; id < limit; ++id) ids.push_back(id);
  columns.visit(std::span<const uint64_t>(ids), "v", [&](size_t i, const Value* v) {
    auto it = model.find(ids[i]);
    ASSERT_EQ(v != nullptr, it != model.end()) << what << " id " << ids[i];
    if (v) {
      ASSERT_EQ(*v, it->second) << what << " id " << ids[i];
    }
  });
  for (uint64_t id = 0; id < limit; id += 97) {
    auto it = model.find(id);
    EXPECT_EQ(columns.get(id, "v"), it == model.end() ? std::nullopt : std::optional<Value>(it->second)) << what;
  }
}

TEST(PropertyRoom, RandomWritesAndRemovalsKeepEveryValueWhileRoomIsGivenBack) {
  // Regions of ids filled densely and then thinned out, beside scattered
  // ids, so that columns go dense, back to packed, shrink their pools and
  // lose whole segments.
  std::mt19937 rng(11);
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  PropertyColumns columns;
  std::map<uint64_t, Value> model;
  constexpr uint64_t kLimit = 60000;
  const std::vector<uint64_t> kFar{uint64_t{1} << 40, (uint64_t{1} << 40) + 1, (uint64_t{1} << 40) + 5000,
                                   uint64_t{1} << 50};
  auto set = [&](uint64_t id, int i) {
    const Value v = pick(4) == 0 ? Value::string("s" + std::to_string(id)) : Value::int64(i);
    columns.set(id, "v", v);
    model[id] = v;
  };
  auto remove = [&](uint64_t id) {
    auto got = columns.remove(id, "v");
    auto it = model.find(id);
    ASSERT_EQ(got.has_value(), it != model.end()) << "id " << id;
    if (got) {
      ASSERT_EQ(*got, it->second);
      model.erase(it);
    }
  };
  for (int round = 0; round < 8; ++round) {
    const uint64_t base = pick(kLimit - 10000);
    for (int i = 0; i < 12000; ++i) {
      set(base + pick(10000), i);
    }
    // Thinned to one in fifty, with scattered removals beside.
    for (uint64_t id = base; id < base + 10000; ++id) {
      if (pick(50) != 0) remove(id);
      if (pick(16) == 0) remove(pick(kLimit));
      if (pick(64) == 0) set(pick(kLimit), static_cast<int>(id));
      // Far ids, kept apart from the dense blocks and segments.
      if (pick(128) == 0) set(kFar[pick(kFar.size())], static_cast<int>(id));
      if (pick(128) == 0) remove(kFar[pick(kFar.size())]);
    }
    expect_column(columns, model, kLimit, "round " + std::to_string(round));
    for (uint64_t id : kFar) {
      auto it = model.find(id);
      ASSERT_EQ(columns.get(id, "v"), it == model.end() ? std::nullopt : std::optional<Value>(it->second))
          << "far id " << id << " round " << round;
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(PropertyRoom, ColumnsShrinkAsTheirValuesGo) {
  PropertyColumns columns;
  constexpr uint64_t kIds = 40000;
  for (uint64_t id = 0; id < kIds; ++id) columns.set(id, "v", Value::int64(static_cast<int64_t>(id)));
  const uint64_t full = columns.value_slots("v");
  ASSERT_GE(full, kIds);
  // All but every 100th go: the column keeps room near what it holds.
  std::map<uint64_t, Value> model;
  for (uint64_t id = 0; id < kIds; ++id) {
    if (id % 100 == 0) {
      model[id] = Value::int64(static_cast<int64_t>(id));
    } else {
      ASSERT_TRUE(columns.remove(id, "v"));
    }
  }
  EXPECT_LT(columns.value_slots("v"), full / 8);
  expect_column(columns, model, kIds, "after removals");
  // The rest go too: nothing but what the last takes since a give-back left.
  for (const auto& [id, v] : model) ASSERT_TRUE(columns.remove(id, "v"));
  for (uint64_t id = kIds; id < kIds + 8192; ++id) {
    columns.set(id, "v", Value::int64(1));
    columns.remove(id, "v");
  }
  EXPECT_LT(columns.value_slots("v"), 4096u);
  columns.set(7, "v", Value::int64(7));
  EXPECT_EQ(columns.get(7, "v"), Value::int64(7));
}

TEST(PropertyRoom, DeletedNodesGiveBackTheirPropertyRoom) {
  auto store = make_store();
  constexpr int kNodes = 20000;
  std::vector<NodeId> ids;
  for (int i = 0; i < kNodes; ++i) {
    ids.push_back(store->create_node_versioned({"P"}, EpochId(0), kSys));
    store->set_node_property(ids.back(), "v", Value::int64(i));
  }
  const uint64_t full = store->node_properties().value_slots("v");
  for (int i = 0; i + 1 < kNodes; ++i) ASSERT_TRUE(store->delete_node_at_epoch(ids[i], EpochId(0)));
  EXPECT_LT(store->node_properties().value_slots("v"), full / 4);
  EXPECT_EQ(store->get_node_property(ids.back(), "v"), Value::int64(kNodes - 1));
}

// A segment loaded from ascending ids at once is laid out as inserting them
// one by one in that order: each block's room where and as large as the
// inserts leave it, the pool as long.
TEST(PropertyRoom, SegmentsLoadedAtOnceAreLaidOutAsInsertedOneByOne) {
  std::mt19937 rng(7);
  for (uint64_t density : {1, 2, 5, 40, 700}) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; id < (uint64_t{1} << PackedSegment::kBits); ++id) {
      if (rng() % density == 0) ids.push_back(id);
    }
    std::vector<Value> values;
    for (uint64_t id : ids) values.push_back(Value::int64(static_cast<int64_t>(id)));
    PackedSegment inserted, loaded;
    for (size_t i = 0; i < ids.size(); ++i) inserted.insert(ids[i], values[i]);
    loaded.load(ids, std::span<Value>(values));
    SCOPED_TRACE(density);
    EXPECT_EQ(loaded.slots(), inserted.slots());
    for (uint64_t first = 0; first < (uint64_t{1} << PackedSegment::kBits); first += PackedBlock::kSize) {
      const PackedBlock &a = loaded.block(first), &b = inserted.block(first);
      EXPECT_EQ(a.present, b.present) << first;
      if (a.present == 0) continue;
      EXPECT_EQ(a.offset, b.offset) << first;
      EXPECT_EQ(a.room, b.room) << first;
    }
    for (uint64_t id : ids) ASSERT_EQ(*loaded.get(id), Value::int64(static_cast<int64_t>(id)));
  }
}

// A column loaded in pieces of any size ends as loading its values one at a
// time: the same values, room and summary, packed or turned dense at the
// same value, whether it stays sparse, turns dense in its first segment or a
// later one, or mixes kinds of values.
TEST(PropertyRoom, ColumnsLoadAlikeWhateverTheirPieces) {
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;  // ascending
  };
  std::vector<Case> cases{{"sparse", {}}, {"dense from the start", {}}, {"dense later", {}}, {"far", {}}};
  for (uint64_t id = 0; id < 20000; id += 3) cases[0].ids.push_back(id);
  for (uint64_t id = 0; id < 3000; ++id) cases[1].ids.push_back(id);
  for (uint64_t id = 0; id < 5000; id += 3) cases[2].ids.push_back(id);
  for (uint64_t id = 5000; id < 9000; ++id) cases[2].ids.push_back(id);
  for (uint64_t id = 0; id < 3000; id += 7) cases[3].ids.push_back((uint64_t{1} << 40) + id);
  for (const Case& c : cases) {
    for (int kinds : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (kinds ? ", mixed kinds" : ", integers"));
      std::mt19937 rng(5);
      std::vector<Value> values;
      for (uint64_t id : c.ids) {
        const uint64_t pick = rng() % 10;
        if (kinds && pick == 0) values.push_back(Value::string("s" + std::to_string(id)));
        else if (kinds && pick == 1) values.push_back(Value::null());
        else if (kinds && pick == 2) values.push_back(Value::float64(double(id) / 3));
        else values.push_back(Value::int64(static_cast<int64_t>(rng() % 100000) - 50000));
      }
      auto load = [&](auto&& piece_size) {
        auto columns = std::make_unique<PropertyColumns>();
        std::vector<Value> copy = values;
        for (size_t at = 0; at < c.ids.size();) {
          const size_t n = std::min<size_t>(piece_size(), c.ids.size() - at);
          columns->load_values("v", std::span<const uint64_t>(c.ids).subspan(at, n), std::span<Value>(copy).subspan(at, n));
          at += n;
        }
        return columns;
      };
      const auto one = load([] { return size_t{1}; });
      const auto whole = load([&] { return c.ids.size(); });
      const auto random = load([&] { return size_t{1} + rng() % 700; });
      // The summary as writes one by one make it (the column's creation counts one).
      ZoneMapEntry b;
      ++b.value_count;
      for (const Value& v : values) b.record_write(v);
      for (const PropertyColumns* columns : {one.get(), whole.get(), random.get()}) {
        EXPECT_EQ(columns->value_slots("v"), one->value_slots("v"));
        const ZoneMapEntry a = *columns->zone_map("v");
        EXPECT_EQ(a.min, b.min);
        EXPECT_EQ(a.max, b.max);
        EXPECT_EQ(a.null_count, b.null_count);
        EXPECT_EQ(a.value_count, b.value_count);
        for (size_t i = 0; i < c.ids.size(); ++i) ASSERT_EQ(columns->get(c.ids[i], "v"), values[i]) << c.ids[i];
        EXPECT_EQ(columns->get(c.ids.back() + 1, "v"), std::nullopt);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::core
