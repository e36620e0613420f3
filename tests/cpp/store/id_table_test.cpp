#include "velmora/core/graph/id_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora::core {
namespace {

using Table = IdTable<uint64_t, 6>;  // small segments: 64 ids
constexpr uint64_t kSeg = Table::kSegmentSize;

// The ids `walk` visits from `from`, `limit` at a time, resuming where each
// call stopped, with the value each slot held.
std::vector<std::pair<uint64_t, uint64_t>> walked(const Table& table, uint64_t from, size_t limit) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (std::optional<uint64_t> at = from; at;) {
    size_t taken = 0;
    at = table.walk(*at, [&](uint64_t id, const uint64_t& slot) {
      if (slot != 0) out.emplace_back(id, slot);
      return ++taken < limit;
    });
  }
  return out;
}

// Ids laid out in the shapes that put them in segments, in the ordered map of
// far ids, or in both (far ids the directory reached later): every walk,
// whole or resumed, sees exactly the ids set, ascending, and find agrees.
TEST(IdTable, WalksEveryShapeInIdOrder) {
  struct Shape {
    std::string name;
    std::vector<uint64_t> ids;
  };
  std::vector<Shape> shapes;
  auto run = [](uint64_t first, uint64_t n) {
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < n; ++i) ids.push_back(first + i);
    return ids;
  };
  shapes.push_back({"dense from 0", run(0, 5 * kSeg)});
  shapes.push_back({"all high", run(1'000'000, 5 * kSeg)});
  {
    // Huge ids first, then a counter's run after one of them, then low ones.
    std::vector<uint64_t> ids{uint64_t{1} << 62, (uint64_t{1} << 40) + 5, uint64_t{1} << 50};
    for (uint64_t id : run((uint64_t{1} << 40) + 6, 3 * kSeg)) ids.push_back(id);
    for (uint64_t id : run(0, 2 * kSeg)) ids.push_back(id);
    shapes.push_back({"huge ids and runs after them", ids});
  }
  {
    // Far ids set before a run whose directory grows past them.
    std::vector<uint64_t> ids{200 * kSeg + 3, 150 * kSeg + 1, 150 * kSeg + 7};
    for (uint64_t id : run(0, 10 * kSeg)) ids.push_back(id);
    ids.push_back(149 * kSeg);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 300; ++i) ids.push_back(rng() % (400 * kSeg));
    shapes.push_back({"far ids the directory reaches", ids});
  }
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Table table;
    std::map<uint64_t, uint64_t> want;
    for (uint64_t id : shape.ids) {
      table.get_or_create(id) = id + 1;
      want[id] = id + 1;
    }
    const std::vector<std::pair<uint64_t, uint64_t>> all(want.begin(), want.end());
    for (size_t limit : {size_t{1}, size_t{7}, size_t{1} << 40}) EXPECT_EQ(walked(table, 0, limit), all) << limit;
    // From the middle.
    const uint64_t mid = all[all.size() / 2].first;
    const std::vector<std::pair<uint64_t, uint64_t>> rest(want.lower_bound(mid), want.end());
    EXPECT_EQ(walked(table, mid, 5), rest);
    for (const auto& [id, value] : want) {
      const uint64_t* slot = table.find(id);
      ASSERT_NE(slot, nullptr) << id;
      EXPECT_EQ(*slot, value);
    }
    uint64_t visited = 0;
    table.for_each([&](uint64_t, const uint64_t& slot) { visited += slot != 0; });
    EXPECT_EQ(visited, want.size());
  }
}

// Ids that all sit high still go to segments (the directory costs little
// beside the slots), while a lone huge id does not cost a directory the size
// of its value.
TEST(IdTable, HighRunsStayDenseAndHugeIdsStayApart) {
  using Records = IdTable<std::array<uint64_t, 2>>;  // as the store's records
  Records high;
  const uint64_t first = 1'000'000, n = 4 * Records::kSegmentSize;
  for (uint64_t id = first; id < first + n; ++id) high.get_or_create(id)[0] = 1;
  EXPECT_GT(high.dense_limit(), first);
  size_t far = 0;
  high.for_each_sparse([&](uint64_t, const auto&) { ++far; });
  EXPECT_EQ(far, 0u);
  EXPECT_LE(high.allocated_slots(), n + 2 * Records::kSegmentSize);

  Records huge;
  huge.get_or_create(uint64_t{1} << 50)[0] = 1;
  huge.get_or_create((uint64_t{1} << 50) + 1)[0] = 1;
  EXPECT_EQ(huge.dense_limit(), 0u);
  EXPECT_EQ(huge.allocated_slots(), 2u);
}

// A segment whose ids are all retired is freed and its ids read as retired;
// one id short of that keeps the segment, and a far id keeps its slot.
TEST(IdTable, RetiredSegmentsAreFreed) {
  Table table;
  for (uint64_t id = 0; id < 3 * kSeg; ++id) table.get_or_create(id) = 1;
  const uint64_t far = uint64_t{1} << 50;
  table.get_or_create(far) = 1;
  for (uint64_t id = kSeg; id < 3 * kSeg - 1; ++id) table.retire(id);
  table.retire(far);
  EXPECT_EQ(table.allocated_slots(), 2 * kSeg + 1);
  for (uint64_t id : {kSeg, 2 * kSeg - 1}) {
    EXPECT_EQ(table.find(id), nullptr);
    EXPECT_TRUE(table.retired(id));
  }
  for (uint64_t id : {uint64_t{0}, 2 * kSeg, 3 * kSeg - 1, 3 * kSeg, far}) EXPECT_FALSE(table.retired(id)) << id;
  EXPECT_NE(table.find(2 * kSeg), nullptr);
  EXPECT_NE(table.find(far), nullptr);
  // The walk passes the freed segment by.
  EXPECT_EQ(walked(table, 0, 3).size(), 2 * kSeg + 1);

  table.retire(3 * kSeg - 1);
  EXPECT_EQ(table.allocated_slots(), kSeg + 1);
  EXPECT_TRUE(table.retired(3 * kSeg - 1));
  // Made again on purpose, a freed segment starts empty and counts anew.
  table.get_or_create(kSeg) = 5;
  EXPECT_FALSE(table.retired(kSeg + 1));
  EXPECT_EQ(table.find(kSeg + 1) ? *table.find(kSeg + 1) : 99, 0u);
}

}  // namespace
}  // namespace velmora::core
