#include "velmora/engine/transaction_manager.h"

#include <algorithm>
#include <mutex>
#include <utility>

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

TxId TransactionManager::begin() {
  // The id is taken under the lock, so an id below next_tx_id_ that the
  // table lacks has always ended; a commit (which holds the lock) cannot land
  // between reading the start epoch and entering the transaction.
  std::unique_lock lock(transactions_mutex_);
  const TxId id(next_tx_id_.fetch_add(1));
  transactions_.insert_or_assign(id, TxInfo{EpochId(current_epoch_.load())});
  return id;
}

TxId TransactionManager::begin_at(EpochId start) {
  std::unique_lock lock(transactions_mutex_);
  const TxId id(next_tx_id_.fetch_add(1));
  transactions_.insert_or_assign(id, TxInfo{std::min(start, EpochId(current_epoch_.load()))});
  return id;
}

std::optional<EpochId> TransactionManager::start_epoch(TxId tx) const {
  std::shared_lock lock(transactions_mutex_);
  auto it = transactions_.find(tx);
  if (it == transactions_.end()) return std::nullopt;
  return it->second.start_epoch;
}

bool TransactionManager::is_active(TxId tx) const {
  std::shared_lock lock(transactions_mutex_);
  return transactions_.contains(tx);
}

size_t TransactionManager::active_count() const {
  std::shared_lock lock(transactions_mutex_);
  return transactions_.size();
}

std::optional<EpochId> TransactionManager::oldest_start_epoch() const {
  std::shared_lock lock(transactions_mutex_);
  std::optional<EpochId> oldest;
  for (const auto& [id, info] : transactions_) {
    if (!oldest || info.start_epoch < *oldest) oldest = info.start_epoch;
  }
  return oldest;
}

TransactionManager::Open TransactionManager::open_transactions() const {
  std::shared_lock lock(transactions_mutex_);
  Open out;
  out.next = next_tx_id_.load();
  out.active.reserve(transactions_.size());
  for (const auto& [id, info] : transactions_) out.active.push_back(id.value);
  std::sort(out.active.begin(), out.active.end());
  return out;
}

common::Status TransactionManager::end_locked(TxId tx) {
  if (transactions_.erase(tx) == 1) return {};
  // Ids from 2 on are handed out in order; one of them that is no longer
  // active has been committed or aborted.
  if (tx.value >= 2 && tx.value < next_tx_id_.load()) return invalid_state("Transaction is not active");
  return invalid_state("Transaction not found");
}

common::Status TransactionManager::abort(TxId tx) {
  std::unique_lock lock(transactions_mutex_);
  return end_locked(tx);
}

common::Result<EpochId> TransactionManager::commit(TxId tx) {
  // Commits hold the lock exclusively from the check to the new epoch, so
  // they are serialised and each epoch is one above the previous one.
  std::unique_lock lock(transactions_mutex_);
  if (common::Status st = end_locked(tx); !st.ok()) return std::move(st).error();
  return EpochId(current_epoch_.fetch_add(1) + 1);
}

void TransactionManager::raise_epoch_to(EpochId epoch) noexcept {
  uint64_t cur = current_epoch_.load();
  while (cur < epoch.value && !current_epoch_.compare_exchange_weak(cur, epoch.value)) {
  }
}

}  // namespace velmora::engine
