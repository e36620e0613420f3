#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using namespace velmora::core::testing;

constexpr TxId kOpen{7};        // never commits
constexpr TxId kRolledBack{8};  // discarded
constexpr TxId kStranger{9};    // created nothing

// The batched test keeps exactly the ids the one-by-one test keeps, in order,
// for ids that are live, deleted, rolled back, repeated or never created, and
// for runs longer than one lock hold.
TEST(RetainVisibleNodesTest, MatchesOneByOneVisibility) {
  auto store = make_store();
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const TxId txs[] = {kSys, kSys, kOpen, kRolledBack};
  std::vector<NodeId> nodes;
  for (int i = 0; i < 6000; ++i) nodes.push_back(store->create_node_versioned({}, EpochId(pick(6)), txs[pick(4)]));
  for (int i = 0; i < 800; ++i) store->delete_node_at_epoch(nodes[pick(nodes.size())], EpochId(pick(8)));
  store->discard_uncommitted_versions(kRolledBack);

  std::vector<NodeId> ids;
  for (int i = 0; i < 10000; ++i) ids.push_back(i % 10 == 0 ? NodeId(100000 + pick(50)) : nodes[pick(nodes.size())]);
  ids.push_back(NodeId(NodeId::kInvalid));

  for (TxId tx : {kSys, kOpen, kStranger}) {
    for (uint64_t epoch = 0; epoch < 9; epoch += 2) {
      std::vector<NodeId> expected;
      for (NodeId id : ids) {
        if (store->is_node_visible(id, EpochId(epoch), tx)) expected.push_back(id);
      }
      std::vector<NodeId> got = ids;
      store->retain_visible_nodes(got, EpochId(epoch), tx);
      EXPECT_EQ(got, expected) << "tx " << tx.value << " epoch " << epoch;
    }
  }

  std::vector<NodeId> empty;
  store->retain_visible_nodes(empty, EpochId(3), kSys);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace velmora::core
