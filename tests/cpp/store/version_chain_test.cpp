#include <gtest/gtest.h>

#include "velmora/common/version_chain.h"

namespace velmora::common {
namespace {

struct VisibilityCase {
  uint64_t created;
  uint64_t created_by;
  std::optional<uint64_t> deleted;
  uint64_t read_epoch;
  uint64_t reader_tx;  // 0: plain reader (rule 1)
  bool visible;
};

class Visibility : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(Visibility, FollowsTheTwoRules) {
  const auto& c = GetParam();
  auto chain = VersionChain<NodeRecord>::with_initial(NodeRecord{NodeId(1), EpochId(c.created)},
                                                      EpochId(c.created), TxId(c.created_by));
  if (c.deleted) {
    ASSERT_TRUE(chain.delete_at(EpochId(*c.deleted)));
  }
  const VersionEntry<NodeRecord>* v =
      c.reader_tx == 0 ? chain.visible_at(EpochId(c.read_epoch))
                       : chain.visible_for(EpochId(c.read_epoch), TxId(c.reader_tx));
  EXPECT_EQ(v != nullptr, c.visible);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Visibility,
    ::testing::Values(
        // created at 3: invisible at 2, visible at 3 and 100
        VisibilityCase{3, 1, std::nullopt, 2, 0, false}, VisibilityCase{3, 1, std::nullopt, 3, 0, true},
        VisibilityCase{3, 1, std::nullopt, 100, 0, true},
        // created 3, deleted 7: visible 3..6, invisible from 7
        VisibilityCase{3, 1, 7, 3, 0, true}, VisibilityCase{3, 1, 7, 6, 0, true},
        VisibilityCase{3, 1, 7, 7, 0, false}, VisibilityCase{3, 1, 7, 50, 0, false},
        // created and deleted at 0: never visible
        VisibilityCase{0, 1, 0, 0, 0, false}, VisibilityCase{0, 1, 0, 9, 0, false},
        // own version seen early; others see it only from its epoch, uncommitted or not
        VisibilityCase{5, 9, std::nullopt, 2, 9, true}, VisibilityCase{5, 9, std::nullopt, 2, 10, false},
        VisibilityCase{5, 9, std::nullopt, 5, 10, true},
        // own version marked deleted is gone whatever the deletion epoch
        VisibilityCase{5, 9, 8, 2, 9, false}, VisibilityCase{5, 9, 8, 6, 9, false},
        // another transaction's deleted version follows rule 1
        VisibilityCase{5, 9, 8, 6, 10, true}));

TEST(VersionChain, EmptyChainAndRepeatedDeletion) {
  VersionChain<EdgeRecord> empty;
  EXPECT_EQ(empty.visible_at(EpochId(0)), nullptr);
  EXPECT_EQ(empty.visible_for(EpochId(0), TxId(1)), nullptr);
  EXPECT_FALSE(empty.delete_at(EpochId(1)));

  auto chain = VersionChain<EdgeRecord>::with_initial(EdgeRecord{}, EpochId(1), TxId(1));
  EXPECT_TRUE(chain.delete_at(EpochId(4)));
  EXPECT_FALSE(chain.delete_at(EpochId(2)));  // already deleted: unchanged
  EXPECT_EQ(chain.versions().front().deleted_epoch, EpochId(4));
}

TEST(VersionChain, DiscardKeepsOtherTransactionsVersions) {
  auto chain = VersionChain<NodeRecord>::with_initial(NodeRecord{}, EpochId(1), TxId(5));
  chain.discard_created_by(TxId(6));
  EXPECT_EQ(chain.size(), 1u);
  chain.discard_created_by(TxId(5));
  EXPECT_TRUE(chain.empty());
}

}  // namespace
}  // namespace velmora::common
