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

// The members cut into ranges of about `size`: read back range by range,
// they are the members in id order, each range holds what it says, and
// none is much larger than asked or spans many segments.
void expect_ranges(const IdSet& set, const std::set<uint64_t>& want, size_t size) {
  SCOPED_TRACE("ranges of " + std::to_string(size));
  std::vector<uint64_t> got;
  uint64_t last_hi = 0;
  set.ranges(size, [&](uint64_t lo, uint64_t hi, size_t count) {
    EXPECT_LE(last_hi, lo);
    EXPECT_LT(lo, hi);
    EXPECT_LT(count, size + 64);
    EXPECT_LE((hi - 1) / IdSet::kSegmentIds - lo / IdSet::kSegmentIds, IdSet::kMaxRangeSegments);
    last_hi = hi;
    const size_t before = got.size();
    set.for_each_in(lo, hi, [&](uint64_t id) { got.push_back(id); });
    EXPECT_EQ(got.size() - before, count);
  });
  EXPECT_EQ(got, std::vector<uint64_t>(want.begin(), want.end()));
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
        for (size_t size : {1, 100, 1024}) expect_ranges(set, want, size);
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
