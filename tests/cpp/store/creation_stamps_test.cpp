// The shared creation stamps of records: reuse for records made in runs, and
// compaction of a full list to the stamps records still use.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/core/graph/creation_stamps.h"

namespace velmora::core {
namespace {

using common::EpochId;
using common::TxId;
using Stamp = CreationStamps::Stamp;

TEST(CreationStamps, RecordsMadeInRunsShareOneStamp) {
  CreationStamps stamps;
  const Stamp load{EpochId(0), TxId(1)}, a{EpochId(4), TxId(2)}, b{EpochId(4), TxId(3)};
  EXPECT_EQ(stamps.find_or_add(load), 0u);
  EXPECT_EQ(stamps.find_or_add(load), 0u);
  // Two transactions writing in turn keep finding their own.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stamps.find_or_add(a), 1u);
    EXPECT_EQ(stamps.find_or_add(b), 2u);
  }
  EXPECT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps[1], a);
}

TEST(CreationStamps, AFullListCompactsToTheStampsInUse) {
  CreationStamps stamps(/*limit=*/8);
  std::vector<uint32_t> records;  // the stamp index of each record
  std::vector<Stamp> made;        // what each record was stamped with
  for (uint64_t e = 0; e < 8; ++e) {
    const Stamp s{EpochId(e % 3), TxId(1 + e % 2)};  // repeats, but not among the recent ones
    auto index = stamps.find_or_add(s);
    ASSERT_TRUE(index) << e;
    records.push_back(*index);
    made.push_back(s);
  }
  EXPECT_EQ(stamps.size(), 8u);
  EXPECT_FALSE(stamps.find_or_add({EpochId(9), TxId(9)}));
  records.erase(records.begin() + 2);  // a record that went away
  made.erase(made.begin() + 2);
  stamps.compact([&](auto&& fn) {
    for (uint32_t& r : records) fn(r);
  });
  EXPECT_EQ(stamps.size(), 5u);  // the six pairs made, less the one of the record gone
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(stamps[records[i]], made[i]) << i;
  EXPECT_TRUE(stamps.find_or_add({EpochId(9), TxId(9)}));
}

}  // namespace
}  // namespace velmora::core
