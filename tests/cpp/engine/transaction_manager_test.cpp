#include "velmora/engine/transaction_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace velmora::engine {
namespace {

using common::EpochId;
using common::TxId;

std::string error_text(const common::Status& st) { return st.ok() ? "ok" : st.error().to_string(); }
std::string error_text(const common::Result<EpochId>& r) { return r.ok() ? "ok" : r.error().to_string(); }

constexpr const char* kNotFound = "Transaction error: Invalid transaction state: Transaction not found";
constexpr const char* kNotActive = "Transaction error: Invalid transaction state: Transaction is not active";

TEST(TransactionManager, IdsEpochsAndStates) {
  TransactionManager tm;
  EXPECT_EQ(tm.next_tx_id(), TxId(2));
  const TxId a = tm.begin();
  const TxId b = tm.begin();
  EXPECT_EQ(a, TxId(2));
  EXPECT_EQ(b, TxId(3));
  EXPECT_EQ(tm.start_epoch(a), EpochId(0));
  EXPECT_EQ(tm.start_epoch(TxId(99)), std::nullopt);

  auto epoch = tm.commit(a);
  ASSERT_TRUE(epoch.ok());
  EXPECT_EQ(*epoch, EpochId(1));
  EXPECT_EQ(tm.current_epoch(), EpochId(1));
  EXPECT_EQ(tm.start_epoch(tm.begin()), EpochId(1));
  EXPECT_EQ(tm.start_epoch(a), EpochId(0));  // kept after commit

  EXPECT_TRUE(tm.abort(b).ok());
  EXPECT_EQ(tm.state(b), TxState::Aborted);
  EXPECT_EQ(tm.current_epoch(), EpochId(1));  // abort moves no epoch
}

TEST(TransactionManager, InvalidTransitions) {
  TransactionManager tm;
  const TxId committed = tm.begin();
  const TxId aborted = tm.begin();
  ASSERT_TRUE(tm.commit(committed).ok());
  ASSERT_TRUE(tm.abort(aborted).ok());

  EXPECT_EQ(error_text(tm.commit(committed)), kNotActive);
  EXPECT_EQ(error_text(tm.abort(committed)), kNotActive);
  EXPECT_EQ(error_text(tm.commit(aborted)), kNotActive);
  EXPECT_EQ(error_text(tm.abort(aborted)), kNotActive);
  EXPECT_EQ(tm.current_epoch(), EpochId(1));
  for (uint64_t id : {0ull, 1ull, 1000ull}) {
    EXPECT_EQ(error_text(tm.commit(TxId(id))), kNotFound);
    EXPECT_EQ(error_text(tm.abort(TxId(id))), kNotFound);
  }
}

TEST(TransactionManager, ConcurrentCommitsGetConsecutiveEpochs) {
  TransactionManager tm;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::vector<uint64_t>> epochs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto e = tm.commit(tm.begin());
        if (e.ok()) epochs[t].push_back(e->value);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint64_t> all;
  for (auto& v : epochs) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kPerThread});
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
  EXPECT_EQ(tm.current_epoch(), EpochId(kThreads * kPerThread));
}

TEST(TransactionManager, WriteConflictCheck) {
  EXPECT_EQ(debug_string(EntityId::node(common::NodeId(5))), "Node(NodeId(5))");
  EXPECT_EQ(debug_string(EntityId::edge(common::EdgeId::invalid())), "Edge(EdgeId(INVALID))");

  // Transaction 3 committed at epoch 2 and wrote node 5; transaction 4 began
  // at epoch 1 and wrote it too; transaction 2 committed at epoch 1 only.
  TxTable txs;
  CommitEpochs epochs;
  txs[TxId(2)].write_set.insert(EntityId::node(common::NodeId(5)));
  txs[TxId(3)].write_set.insert(EntityId::node(common::NodeId(5)));
  epochs[TxId(2)] = EpochId(1);
  epochs[TxId(3)] = EpochId(2);
  absl::flat_hash_set<EntityId> mine{EntityId::node(common::NodeId(5))};
  EXPECT_EQ(find_write_conflict(TxId(4), mine, EpochId(1), epochs, txs), EntityId::node(common::NodeId(5)));
  EXPECT_EQ(find_write_conflict(TxId(4), mine, EpochId(2), epochs, txs), std::nullopt);
  EXPECT_EQ(find_write_conflict(TxId(3), mine, EpochId(1), epochs, txs), std::nullopt);
  absl::flat_hash_set<EntityId> other{EntityId::edge(common::EdgeId(5))};
  EXPECT_EQ(find_write_conflict(TxId(4), other, EpochId(0), epochs, txs), std::nullopt);
}

}  // namespace
}  // namespace velmora::engine
