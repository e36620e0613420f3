#include "velmora/engine/transaction.h"

#include <iterator>

#include "velmora/engine/change_undo.h"
#include "velmora/engine/database.h"
#include "velmora/engine/session.h"
#include "velmora/query/logical_plan.h"

namespace velmora::engine {

using common::Error;
using common::Result;
using common::Status;

namespace {

Error not_active() {
  return Error::transaction(
      common::TransactionError{common::TransactionError::Kind::InvalidState, "Transaction is not active"});
}

}  // namespace

Transaction::Transaction(Token, std::shared_ptr<VelmoraDB> db, common::TxId id, common::EpochId start_epoch)
    : db_(std::move(db)), id_(id), start_epoch_(start_epoch) {}

Transaction::~Transaction() {
  std::lock_guard lock(mutex_);
  if (state_ == State::Active) (void)rollback_locked();
}

bool Transaction::is_active() const { return state() == State::Active; }

Transaction::State Transaction::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Result<QueryResult> Transaction::execute(std::string_view query) {
  return run_statement([&](const Session& s, std::vector<execution::Change>* changes) {
    return s.execute(query, changes);
  });
}

Result<QueryResult> Transaction::execute_with_params(std::string_view query, QueryParams params) {
  return run_statement([&](const Session& s, std::vector<execution::Change>* changes) {
    return s.execute_with_params(query, std::move(params), changes);
  });
}

Result<QueryResult> Transaction::execute_plan(query::LogicalPlan plan, const QueryParams* params) {
  return run_statement([&](const Session& s, std::vector<execution::Change>* changes) {
    return s.execute_plan(std::move(plan), params, changes);
  });
}

Result<QueryResult> Transaction::run_statement(Statement statement) {
  std::lock_guard lock(mutex_);
  if (state_ != State::Active) return not_active();
  VelmoraDB& db = *db_;
  const Session session(db.store_, db.tx_manager_, id_, WriteAccess{&db.claims_, &db.write_mutex_, &owned_});
  const size_t owned_before = owned_.order.size();
  std::vector<execution::Change> changes;
  Result<QueryResult> result = statement(session, &changes);
  if (!result.ok() || changes.empty()) return result;  // a failed statement undid itself
  if (db.persistent_) {
    // What could never be committed fails now, and leaves the transaction usable.
    std::lock_guard write(db.write_mutex_);
    Status st = db.check_writable_locked();
    if (st.ok() && !all_logged_kinds(changes)) st = unlogged_change_error();
    if (!st.ok()) {
      undo_changes(*db.store_, changes);
      owned_.release_after(db.claims_, id_, owned_before);
      return std::move(st).error();
    }
    encode_changes(changes, encoded_);
  }
  changes_.insert(changes_.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
  return result;
}

Status Transaction::commit() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Active) return not_active();
  VelmoraDB& db = *db_;
  std::lock_guard write(db.write_mutex_);
  Status logged = db.log_encoded_changes_locked(changes_, encoded_, id_);
  encoded_ = {};
  if (Status st = std::move(logged); !st.ok()) {
    // The changes were undone: end the transaction as rolled back.
    changes_.clear();
    db.store_->discard_uncommitted_versions(id_);
    owned_.release_after(db.claims_, id_, 0);
    (void)db.tx_manager_->abort(id_);
    state_ = State::RolledBack;
    return st;
  }
  Result<common::EpochId> epoch = db.tx_manager_->commit(id_);
  if (!epoch.ok() && changes_.empty()) return std::move(epoch).error();
  // Once logged the changes are durable: they stay, whatever the manager says
  // (it refuses only a transaction ended behind this handle's back).
  changes_.clear();
  state_ = State::Committed;
  owned_.release_after(db.claims_, id_, 0);
  db.store_->forget_transaction(id_);
  if (!epoch.ok()) return std::move(epoch).error();
  db.store_->advance_epoch_to(*epoch);
  return {};
}

Status Transaction::rollback() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Active) return not_active();
  return rollback_locked();
}

Status Transaction::rollback_locked() {
  VelmoraDB& db = *db_;
  {
    std::lock_guard write(db.write_mutex_);
    undo_changes(*db.store_, changes_);
    db.store_->discard_uncommitted_versions(id_);
    owned_.release_after(db.claims_, id_, 0);
    // The ids it was handed stay taken, also after reopening. A log that
    // fails here has its warning events and fails every later write.
    (void)db.reserve_ids_locked();
  }
  changes_.clear();
  encoded_ = {};
  state_ = State::RolledBack;
  return db.tx_manager_->abort(id_);
}

}  // namespace velmora::engine
