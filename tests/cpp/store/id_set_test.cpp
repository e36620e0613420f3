#include "velmora/core/graph/id_set.h"

#include <gtest/gtest.h>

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
// segments turn into bitmaps, sparse ones that stay lists, and far ids.
TEST(IdSet, MatchesAReferenceSet) {
  for (uint64_t range : {uint64_t{600}, uint64_t{3 * IdSet::kSegmentIds}, uint64_t{1} << 40}) {
    SCOPED_TRACE("range " + std::to_string(range));
    std::mt19937_64 rng(range);
    IdSet set;
    std::set<uint64_t> want;
    for (int step = 0; step < 20000; ++step) {
      const uint64_t id = rng() % range;
      if (rng() % 3 == 0) {
        ASSERT_EQ(set.erase(id), want.erase(id) == 1);
      } else {
        ASSERT_EQ(set.insert(id), want.insert(id).second);
      }
      if (step % 997 == 0) {
        ASSERT_EQ(set.size(), want.size());
        ASSERT_EQ(members(set), want);
        const uint64_t probe = rng() % range;
        ASSERT_EQ(set.contains(probe), want.count(probe) == 1);
      }
    }
    EXPECT_EQ(members(set), want);
    for (uint64_t id : std::vector<uint64_t>(want.begin(), want.end())) ASSERT_TRUE(set.erase(id));
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(members(set).empty());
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
