/*
 * Checks the transaction manager's bookkeeping: ids handed out from 2 upward, a current epoch that
 * starts at 0 and rises by one per commit only, start epochs recorded at begin, and the two error
 * texts for ending a transaction twice or ending an unknown id. It also checks that concurrent
 * commits get gap-free epochs and that only active transactions are kept, while ended ids still
 * answer as ended.
 */
#include "velmora/engine/transaction_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace velmora::engine {
namespace {

using common::EpochId;
using common::TxId;

// Success maps to "ok" so one EXPECT_EQ compares either outcome as a single string.
std::string error_text(const common::Status& st) { return st.ok() ? "ok" : st.error().to_string(); }
std::string error_text(const common::Result<EpochId>& r) { return r.ok() ? "ok" : r.error().to_string(); }

// Exact texts: kNotFound for ids the manager never handed out, kNotActive for ids that were begun
// and have ended.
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

  // The commit returns the epoch it moved to (0 to 1), and a transaction begun afterwards starts
  // at that epoch.
  auto epoch = tm.commit(a);
  ASSERT_TRUE(epoch.ok());
  EXPECT_EQ(*epoch, EpochId(1));
  EXPECT_EQ(tm.current_epoch(), EpochId(1));
  EXPECT_EQ(tm.start_epoch(tm.begin()), EpochId(1));
  EXPECT_EQ(tm.start_epoch(a), std::nullopt);  // forgotten once ended
  EXPECT_FALSE(tm.is_active(a));

  EXPECT_TRUE(tm.is_active(b));
  EXPECT_TRUE(tm.abort(b).ok());
  EXPECT_FALSE(tm.is_active(b));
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
  // 0 and 1 lie below the first id handed out (2) and 1000 above the last (3), so both calls
  // report not found.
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
        // 8 threads times 200 commits gives 1600 epochs; sorted, they must be exactly 1 to 1600,
        // with no duplicate and no gap.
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

TEST(TransactionManager, KeepsOnlyActiveTransactions) {
  TransactionManager tm;
  std::vector<TxId> open;
  for (int i = 0; i < 10; ++i) open.push_back(tm.begin());
  // Odd i commits, so 100000 of the 200000 commit and the epoch ends at 100000; aborts add none.
  for (int i = 0; i < 200'000; ++i) {
    const TxId tx = tm.begin();
    ASSERT_TRUE(i % 2 ? tm.commit(tx).ok() : tm.abort(tx).ok());
  }
  EXPECT_EQ(tm.active_count(), open.size());
  EXPECT_EQ(tm.current_epoch(), EpochId(100'000));
  // The ones begun first are still there, with their start epoch.
  for (TxId tx : open) EXPECT_EQ(tm.start_epoch(tx), EpochId(0));
  // Ended ones keep answering as ended, not as unknown.
  EXPECT_EQ(error_text(tm.commit(TxId(open.back().value + 1))), kNotActive);
  // next_tx_id minus one is the last id handed out, already aborted, so not active; next_tx_id
  // itself was never handed out, so not found.
  EXPECT_EQ(error_text(tm.abort(TxId(tm.next_tx_id().value - 1))), kNotActive);
  EXPECT_EQ(error_text(tm.commit(tm.next_tx_id())), kNotFound);
  for (TxId tx : open) ASSERT_TRUE(tm.commit(tx).ok());
  EXPECT_EQ(tm.active_count(), 0u);
}

TEST(TransactionManager, EntityDebugForm) {
  EXPECT_EQ(debug_string(EntityId::node(common::NodeId(5))), "Node(NodeId(5))");
  EXPECT_EQ(debug_string(EntityId::edge(common::EdgeId::invalid())), "Edge(EdgeId(INVALID))");
}

}  // namespace
}  // namespace velmora::engine
