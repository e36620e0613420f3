#include <gtest/gtest.h>

#include <memory>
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
// Nodes created at several epochs, by the system, an open and a rolled-back
// transaction, some deleted at later epochs.
std::shared_ptr<LpgStore> mixed_versions(std::mt19937& rng, std::vector<NodeId>& nodes) {
  auto store = make_store();
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const TxId txs[] = {kSys, kSys, kOpen, kRolledBack};
  for (int i = 0; i < 6000; ++i) nodes.push_back(store->create_node_versioned({}, EpochId(pick(6)), txs[pick(4)]));
  for (int i = 0; i < 800; ++i) store->delete_node_at_epoch(nodes[pick(nodes.size())], EpochId(pick(8)));
  store->discard_uncommitted_versions(kRolledBack);
  return store;
}

TEST(RetainVisibleNodesTest, MatchesOneByOneVisibility) {
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<NodeId> nodes;
  auto store = mixed_versions(rng, nodes);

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

// The list of every visible node is the ids the one-by-one test keeps, for
// epochs before and after the deletions and creations (some of them by the
// reading transaction itself).
TEST(RetainVisibleNodesTest, EveryVisibleNodeMatchesOneByOneVisibility) {
  std::mt19937 rng(12);
  std::vector<NodeId> nodes;
  auto store = mixed_versions(rng, nodes);
  for (TxId tx : {kSys, kOpen, kStranger}) {
    for (uint64_t epoch = 0; epoch < 9; ++epoch) {
      std::vector<NodeId> expected;
      for (uint64_t id = 0; id < store->next_node_id().value; ++id) {
        if (store->is_node_visible(NodeId(id), EpochId(epoch), tx)) expected.emplace_back(id);
      }
      EXPECT_EQ(store->node_ids_visible(EpochId(epoch), tx), expected) << "tx " << tx.value << " epoch " << epoch;
    }
  }
}

}  // namespace
}  // namespace velmora::core
