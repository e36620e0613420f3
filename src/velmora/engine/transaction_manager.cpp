#include "velmora/engine/transaction_manager.h"

#include <mutex>

namespace velmora::engine {

using common::EpochId;
using common::Error;
using common::TransactionError;
using common::TxId;

namespace {

Error invalid_state(const char* text) {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, text});
}

}  // namespace

std::string debug_string(const EntityId& entity) {
  if (entity.kind == EntityId::Kind::Node) return "Node(" + common::debug_string(common::NodeId(entity.id)) + ")";
  return "Edge(" + common::debug_string(common::EdgeId(entity.id)) + ")";
}

std::optional<EntityId> find_write_conflict(TxId self, const absl::flat_hash_set<EntityId>& write_set,
                                            EpochId start_epoch, const CommitEpochs& commit_epochs,
                                            const TxTable& transactions) {
  if (write_set.empty()) return std::nullopt;
  for (const auto& [other, epoch] : commit_epochs) {
    if (other == self || epoch <= start_epoch) continue;
    auto it = transactions.find(other);
    if (it == transactions.end()) continue;
    for (const EntityId& entity : write_set) {
      if (it->second.write_set.contains(entity)) return entity;
    }
  }
  return std::nullopt;
}

TxId TransactionManager::begin() {
  const TxId id(next_tx_id_.fetch_add(1));
  TxInfo info;
  info.start_epoch = EpochId(current_epoch_.load());
  std::unique_lock lock(transactions_mutex_);
  transactions_.insert_or_assign(id, std::move(info));
  return id;
}

std::optional<EpochId> TransactionManager::start_epoch(TxId tx) const {
  std::shared_lock lock(transactions_mutex_);
  auto it = transactions_.find(tx);
  if (it == transactions_.end()) return std::nullopt;
  return it->second.start_epoch;
}

std::optional<TxState> TransactionManager::state(TxId tx) const {
  std::shared_lock lock(transactions_mutex_);
  auto it = transactions_.find(tx);
  if (it == transactions_.end()) return std::nullopt;
  return it->second.state;
}

common::Status TransactionManager::abort(TxId tx) {
  std::unique_lock lock(transactions_mutex_);
  auto it = transactions_.find(tx);
  if (it == transactions_.end()) return invalid_state("Transaction not found");
  if (it->second.state != TxState::Active) return invalid_state("Transaction is not active");
  it->second.state = TxState::Aborted;
  return {};
}

common::Result<EpochId> TransactionManager::commit(TxId tx) {
  std::unique_lock tx_lock(transactions_mutex_);
  std::shared_lock epochs_read(commit_epochs_mutex_);
  auto it = transactions_.find(tx);
  if (it == transactions_.end()) return invalid_state("Transaction not found");
  TxInfo& info = it->second;
  if (info.state != TxState::Active) return invalid_state("Transaction is not active");
  const absl::flat_hash_set<EntityId> write_set = info.write_set;
  if (auto entity = find_write_conflict(tx, write_set, info.start_epoch, commit_epochs_, transactions_)) {
    return Error::transaction(TransactionError{TransactionError::Kind::WriteConflict,
                                               "Write-write conflict on entity " + debug_string(*entity)});
  }
  const EpochId epoch(current_epoch_.fetch_add(1) + 1);
  info.state = TxState::Committed;
  epochs_read.unlock();
  {
    std::unique_lock epochs_write(commit_epochs_mutex_);
    commit_epochs_.insert_or_assign(tx, epoch);
  }
  return epoch;
}

}  // namespace velmora::engine
