#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>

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

using TxTable = absl::flat_hash_map<common::TxId, TxInfo, TxIdHash>;
using CommitEpochs = absl::flat_hash_map<common::TxId, common::EpochId, TxIdHash>;

// The first entity of `write_set` that a transaction committed after
// `start_epoch` (other than `self`) also wrote, if any.
std::optional<EntityId> find_write_conflict(common::TxId self, const absl::flat_hash_set<EntityId>& write_set,
                                            common::EpochId start_epoch, const CommitEpochs& commit_epochs,
                                            const TxTable& transactions);

// Hands out transaction ids and commit epochs and keeps each transaction's
// start epoch and state for the manager's lifetime.
class TransactionManager {
 public:
  TransactionManager() = default;
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;

  // A new transaction starting at the current epoch: 2, 3, 4, ...
  common::TxId begin();
  std::optional<common::EpochId> start_epoch(common::TxId tx) const;
  // The commit epoch: one above the previous commit's.
  common::Result<common::EpochId> commit(common::TxId tx);
  common::Status abort(common::TxId tx);

  common::EpochId current_epoch() const noexcept { return common::EpochId(current_epoch_.load()); }
  // The id the next begin() hands out.
  common::TxId next_tx_id() const noexcept { return common::TxId(next_tx_id_.load()); }
  std::optional<TxState> state(common::TxId tx) const;

 private:
  std::atomic<uint64_t> next_tx_id_{2};
  std::atomic<uint64_t> current_epoch_{0};
  mutable std::shared_mutex transactions_mutex_;
  TxTable transactions_;  // guarded by transactions_mutex_
  mutable std::shared_mutex commit_epochs_mutex_;
  CommitEpochs commit_epochs_;  // guarded by commit_epochs_mutex_
};

}  // namespace velmora::engine
