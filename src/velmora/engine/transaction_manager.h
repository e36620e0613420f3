#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "velmora/common/fork_guard.h"

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/engine/transaction_info.h"

namespace velmora::engine {

// Hashes an id with abseil's per-process seeded hash.
struct TxIdHash {
  size_t operator()(common::TxId id) const noexcept { return absl::Hash<uint64_t>{}(id.value); }
};

// Hands out transaction ids and commit epochs. It keeps a transaction only
// while it is active: a commit or an abort forgets it, so its memory follows
// the number of open transactions, not of those ever begun. An ended one is
// still told apart from an id never handed out, since ids are handed out in
// order: every id below next_tx_id() that is not active has ended.
class TransactionManager {
 public:
  TransactionManager() = default;
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;

  // A new transaction starting at the current epoch: 2, 3, 4, ...
  common::TxId begin();
  // A new transaction starting at `start`, an epoch its reader already
  // pinned (at or below the current one).
  common::TxId begin_at(common::EpochId start);
  // Of an active transaction only.
  std::optional<common::EpochId> start_epoch(common::TxId tx) const;
  // The commit epoch: one above the previous commit's. Fails with
  // "Transaction is not active" for a transaction that has ended and with
  // "Transaction not found" for an id never handed out.
  common::Result<common::EpochId> commit(common::TxId tx);
  common::Status abort(common::TxId tx);

  common::EpochId current_epoch() const noexcept { return common::EpochId(current_epoch_.load()); }
  // Raises the current epoch to `epoch` (never lowers it): a reopened
  // database goes on from the epoch its graph image recorded.
  void raise_epoch_to(common::EpochId epoch) noexcept;
  // The id the next begin() hands out.
  common::TxId next_tx_id() const noexcept { return common::TxId(next_tx_id_.load()); }
  bool is_active(common::TxId tx) const;
  // How many transactions the manager holds: the active ones.
  size_t active_count() const;
  // The earliest start epoch of the active transactions; none when none is.
  std::optional<common::EpochId> oldest_start_epoch() const;
  // The transactions that have not ended, at one moment: the ids of the
  // active ones (ascending) and next_tx_id(), from which on none has begun.
  struct Open {
    std::vector<uint64_t> active;
    uint64_t next = 0;
  };
  Open open_transactions() const;

 private:
  // Removes an active transaction, or says why it cannot; call with
  // transactions_mutex_ held exclusively.
  common::Status end_locked(common::TxId tx);

  std::atomic<uint64_t> next_tx_id_{2};
  std::atomic<uint64_t> current_epoch_{0};
  mutable common::ForkGuardedMutex<std::shared_mutex> transactions_mutex_{common::kForkOrderTransactions};
  absl::flat_hash_map<common::TxId, TxInfo, TxIdHash> transactions_;  // guarded by transactions_mutex_
};

}  // namespace velmora::engine
