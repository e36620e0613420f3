// Dense columns of one numeric kind keep payloads only: every read (single,
// whole entity, visits of runs and of scattered ids, bulk copy and load)
// gives back exactly what was written, through writes of other kinds that
// turn such a column back into one of values, removals, and the switches
// between the packed and dense forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "velmora/core/graph/property_storage.h"

namespace velmora::core {
namespace {

using common::Value;
using Model = std::map<std::string, std::map<uint64_t, Value>>;

// Same kind and same bits (Value equality would let 0.0 stand for -0.0).
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is(Value::Kind::Float64)) return std::bit_cast<uint64_t>(a.as_float64()) == std::bit_cast<uint64_t>(b.as_float64());
  return a == b;
}

void expect_matches(const PropertyColumns& columns, const Model& model, uint64_t limit, std::mt19937& rng,
                    const std::string& what) {
  std::vector<uint64_t> in_order, shuffled;
  for (uint64_t id = 0; id < limit; ++id) in_order.push_back(id);
  shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto& [key, values] : model) {
    for (const auto* ids : {&in_order, &shuffled}) {
      size_t seen = 0;
      columns.visit(std::span<const uint64_t>(*ids), key, [&](size_t i, const Value* v) {
        ++seen;
        auto it = values.find((*ids)[i]);
        ASSERT_EQ(v != nullptr, it != values.end()) << what << " key " << key << " id " << (*ids)[i];
        if (v) {
          ASSERT_TRUE(same(*v, it->second)) << what << " key " << key << " id " << (*ids)[i];
        }
      });
      ASSERT_EQ(seen, ids->size());
    }
    for (uint64_t id = 0; id < limit; id += 7) {
      auto it = values.find(id);
      auto got = columns.get(id, key);
      ASSERT_EQ(got.has_value(), it != values.end()) << what << " key " << key << " id " << id;
      if (got) {
        ASSERT_TRUE(same(*got, it->second)) << what;
      }
    }
  }
  for (uint64_t id = 0; id < limit; id += 13) {
    std::vector<std::pair<std::string, Value>> expected;
    for (const auto& [key, values] : model)
      if (auto it = values.find(id); it != values.end()) expected.emplace_back(key, it->second);
    const auto got = columns.get_all(id);
    ASSERT_EQ(got.size(), expected.size()) << what << " id " << id;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].key.view(), expected[k].first);
      EXPECT_TRUE(same(got[k].value, expected[k].second)) << what << " id " << id;
    }
  }
}

// Every column copied out in pieces and loaded into a new storage.
void expect_copy_loads_alike(const PropertyColumns& columns, const Model& model, uint64_t limit, std::mt19937& rng) {
  PropertyColumns loaded;
  for (const auto& key : columns.keys()) {
    std::vector<uint64_t> ids;
    std::vector<Value> values;
    std::optional<uint64_t> from = 0;
    while (from) from = columns.copy_values(key, *from, 100, ids, values);
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    loaded.load_values(key, ids, std::span<Value>(values));
  }
  expect_matches(loaded, model, limit, rng, "loaded");
}

TEST(PropertyPayloads, RandomWritesOfSwitchingKindsMatchAMap) {
  std::mt19937 rng(5);
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  constexpr uint64_t kIds = 3000;
  PropertyColumns columns;
  Model model;
  // "i" mostly Int64, "f" mostly Float64, rarely something else (another
  // number kind, Null, a text); "m" always mixed.
  auto value_for = [&](const std::string& key, uint64_t id) {
    const uint64_t odd = key == "m" ? 2 : pick(200);
    if (odd == 0) {
      switch (pick(4)) {
        case 0: return Value::null();
        case 1: return Value::string("t" + std::to_string(id));
        case 2: return key == "f" ? Value::int64(static_cast<int64_t>(id)) : Value::float64(double(id));
        default: return Value::boolean(id % 2 == 0);
      }
    }
    if (key == "f") return Value::float64(pick(3) == 0 ? -0.0 : double(pick(1000)) / 8 - 60);
    return Value::int64(static_cast<int64_t>(pick(1000)) - 500);
  };
  const std::vector<std::string> keys{"i", "f", "m"};
  // Phases: fill densely (columns turn dense), thin out (back to packed),
  // fill again; every write, removal and whole-entity removal checked.
  for (int phase = 0; phase < 6; ++phase) {
    const bool thinning = phase % 2 == 1;
    for (int step = 0; step < 9000; ++step) {
      const std::string& key = keys[pick(keys.size())];
      const uint64_t id = pick(kIds);
      const uint64_t what = pick(10);
      if (thinning ? what < 7 : what < 2) {
        auto got = columns.remove(id, key);
        auto it = model[key].find(id);
        ASSERT_EQ(got.has_value(), it != model[key].end()) << "remove " << key << " " << id;
        if (got) {
          ASSERT_TRUE(same(*got, it->second));
          model[key].erase(it);
        }
      } else if (what == 7 && thinning) {
        const auto removed = columns.remove_all(id);
        size_t held = 0;
        for (auto& [k, values] : model) held += values.erase(id);
        ASSERT_EQ(removed.size(), held) << "remove_all " << id;
      } else {
        const Value v = value_for(key, id);
        auto previous = columns.set(id, key, v);
        auto it = model[key].find(id);
        ASSERT_EQ(previous.has_value(), it != model[key].end()) << "set " << key << " " << id;
        if (previous) {
          ASSERT_TRUE(same(*previous, it->second));
        }
        model[key][id] = v;
      }
    }
    SCOPED_TRACE("phase " + std::to_string(phase));
    expect_matches(columns, model, kIds + 10, rng, "live");
    expect_copy_loads_alike(columns, model, kIds + 10, rng);
  }
}

// A dense column of one kind gives back the exact bits written, and a value
// of another kind written to it is read back as that kind, beside the others.
TEST(PropertyPayloads, ExactValuesAndKindSwitches) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Value> column;  // written to ids 0, 1, 2, ...
    Value odd;                  // then written to id 1
  };
  const std::vector<Case> cases{
      {"ints, then a float", {Value::int64(std::numeric_limits<int64_t>::min()), Value::int64(-1), Value::int64(std::numeric_limits<int64_t>::max())}, Value::float64(1.0)},
      {"floats, then an int", {Value::float64(-0.0), Value::float64(1e308), Value::float64(nan)}, Value::int64(1)},
      {"floats, then Null", {Value::float64(0.5), Value::float64(-2.25), Value::float64(3)}, Value::null()},
      {"ints, then a text", {Value::int64(7), Value::int64(8), Value::int64(9)}, Value::string("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropertyColumns columns;
    constexpr uint64_t kIds = 200;  // enough for the dense form
    std::vector<Value> expected;
    for (uint64_t id = 0; id < kIds; ++id) {
      expected.push_back(c.column[id % c.column.size()]);
      columns.set(id, "k", expected.back());
    }
    auto check = [&] {
      std::vector<uint64_t> ids;
      for (uint64_t id = 0; id < kIds; ++id) ids.push_back(id);
      columns.visit(std::span<const uint64_t>(ids), "k", [&](size_t i, const Value* v) {
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(same(*v, expected[i])) << "id " << i << ": " << v->debug_string();
      });
      for (uint64_t id : {uint64_t{0}, uint64_t{1}, uint64_t{2}, kIds - 1}) {
        auto got = columns.get(id, "k");
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(same(*got, expected[id])) << "id " << id;
      }
    };
    check();
    const auto previous = columns.set(1, "k", c.odd);
    ASSERT_TRUE(previous.has_value());
    EXPECT_TRUE(same(*previous, expected[1]));
    expected[1] = c.odd;
    check();
    auto removed = columns.remove(2, "k");
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(same(*removed, expected[2]));
    EXPECT_FALSE(columns.get(2, "k").has_value());
  }
}

}  // namespace
}  // namespace velmora::core
