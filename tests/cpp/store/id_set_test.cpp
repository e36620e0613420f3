#include "velmora/core/graph/id_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace velmora::core {
namespace {

std::set<uint64_t> members(const IdSet& set) {
  std::set<uint64_t> out;
  set.for_each([&](uint64_t id) { EXPECT_TRUE(out.insert(id).second) << "listed twice: " << id; });
  return out;
}

// Random inserts and erases against std::set, with ids dense enough that
// segments turn into bitmaps, sparse ones that stay lists, far ids, and far
// ids dense enough for bitmaps.
TEST(IdSet, MatchesAReferenceSet) {
  struct Ids {
    uint64_t base, range;
  };
  for (Ids ids : {Ids{0, 600}, Ids{0, 3 * IdSet::kSegmentIds}, Ids{0, uint64_t{1} << 40},
                  Ids{uint64_t{1} << 40, 3 * IdSet::kSegmentIds}}) {
    SCOPED_TRACE("base " + std::to_string(ids.base) + " range " + std::to_string(ids.range));
    std::mt19937_64 rng(ids.range);
    IdSet set;
    std::set<uint64_t> want;
    // Every id of a dense window, and random ones, answer as the reference does.
    auto probe_all = [&] {
      const uint64_t window = std::min<uint64_t>(ids.range, 3 * IdSet::kSegmentIds);
      for (uint64_t id = ids.base; id < ids.base + window; ++id) ASSERT_EQ(set.contains(id), want.count(id) == 1) << id;
      for (int i = 0; i < 1000; ++i) {
        const uint64_t id = ids.base + rng() % ids.range;
        ASSERT_EQ(set.contains(id), want.count(id) == 1) << id;
      }
    };
    for (int step = 0; step < 20000; ++step) {
      const uint64_t id = ids.base + rng() % ids.range;
      if (rng() % 3 == 0) {
        ASSERT_EQ(set.erase(id), want.erase(id) == 1);
      } else {
        ASSERT_EQ(set.insert(id), want.insert(id).second);
      }
      if (step % 997 == 0) {
        ASSERT_EQ(set.size(), want.size());
        ASSERT_EQ(members(set), want);
        probe_all();
      }
    }
    EXPECT_EQ(members(set), want);
    probe_all();
    for (uint64_t id : std::vector<uint64_t>(want.begin(), want.end())) ASSERT_TRUE(set.erase(id));
    want.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(members(set).empty());
    probe_all();
  }
}

TEST(IdSet, IdsInOrderListAscendingAcrossTheBitmapSwitch) {
  IdSet set;
  std::vector<uint64_t> want;
  for (uint64_t id = 5; id < 2 * IdSet::kSegmentIds; id += 3) {
    EXPECT_TRUE(set.insert(id));
    EXPECT_FALSE(set.insert(id));
    want.push_back(id);
  }
  std::vector<uint64_t> got;
  set.for_each([&](uint64_t id) { got.push_back(id); });
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velmora::core
