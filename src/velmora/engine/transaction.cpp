#include "velmora/engine/transaction.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "velmora/engine/change_undo.h"
#include "velmora/engine/database.h"
#include "velmora/engine/session.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/translator.h"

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

Transaction::Transaction(Token, std::shared_ptr<VelmoraDB> db, common::TxId id, common::EpochId start_epoch,
                         core::ReaderEpochs::Pin snapshot_pin)
    : db_(std::move(db)), id_(id), start_epoch_(start_epoch), snapshot_pin_(std::move(snapshot_pin)) {}

Transaction::~Transaction() {
  std::lock_guard lock(mutex_);
  if (state_ == State::Active) (void)rollback_locked();
}

bool Transaction::is_active() const { return state() == State::Active; }

Transaction::State Transaction::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Result<QueryResult> Transaction::execute(std::string_view query, EntityLookup entities) {
  return run_statement([&](const Session& s) { return s.prepare(query, nullptr); }, entities);
}

Result<QueryResult> Transaction::execute_with_params(std::string_view query, QueryParams params,
                                                     EntityLookup entities) {
  return run_statement([&](const Session& s) { return s.prepare(query, &params); }, entities);
}

Result<QueryResult> Transaction::execute_plan(query::LogicalPlan plan, const QueryParams* params) {
  return run_statement([&](const Session& s) { return s.prepare(std::move(plan), params); });
}

Result<QueryResult> Transaction::run_statement(
    absl::FunctionRef<Result<query::PreparedCall>(const Session&)> prepare, EntityLookup entities) {
  std::lock_guard lock(mutex_);
  if (state_ != State::Active) return not_active();
  VelmoraDB& db = *db_;
  Session session(db.store_, db.tx_manager_, id_, WriteAccess{&db.claims_, &owned_}, &db.kept_trees_);
  session.plan_options() = db.config_.plan_options.value_or(query::PlanOptions{});
  session.plan_options().threads = db.config_.threads;
  session.set_memory_limit(db.budget_.budget);
  session.set_snapshot(start_epoch_);
  VELMORA_ASSIGN_OR_RETURN(query::PreparedCall call, prepare(session));
  execution::ChangeList changes;
  if (!call.writes()) {
    // Its own changes stand still (its statements run one at a time), and
    // what others commit after its snapshot it does not read.
    Result<QueryResult> result = db.run_prepared(session, call, changes, nullptr, entities);
    assert(changes.empty());
    return result;
  }
  // A statement that writes holds the write mutex from the view it takes to
  // its last change, as one write unit: no other writer changes the graph
  // meanwhile, and what changed after its snapshot it cannot change either
  // (a write conflict), so every write finds the graph as the view shows
  // it; readers see none of it before the transaction commits.
  VELMORA_TRY(db.check_process());
  std::lock_guard write(db.write_mutex_);
  const size_t owned_before = owned_.order.size();
  Result<QueryResult> result = db.run_prepared(session, call, changes, nullptr, entities);
  if (!result.ok() || changes.empty()) return result;  // a statement that stopped undid itself
  // A stop asked for until here undoes the statement; the transaction goes on.
  if (execution::stop_requested()) {
    drop_statement(changes, owned_before);
    return execution::stopped_error();
  }
  Status st;
  try {
    // Grown geometrically: a transaction of many statements must not copy its
    // whole list at each.
    const size_t needed = changes_.size() + changes.size();
    if (needed > changes_.capacity()) changes_.reserve(std::max(needed, 2 * changes_.capacity()));
    if (db.persistent_) {
      // What could never be committed fails now, and leaves the transaction usable.
      st = db.check_writable_locked();
      if (st.ok() && !all_logged_kinds(changes)) st = unlogged_change_error();
      // Others may already have seen the ids it created: a crash before the
      // commit must not hand them out again.
      if (st.ok()) st = db.reserve_ids_locked(/*alone=*/true);
      if (st.ok()) encode_changes(changes, encoded_);
    }
  } catch (...) {
    drop_statement(changes, owned_before);
    throw;
  }
  if (!st.ok()) {
    drop_statement(changes, owned_before);
    return std::move(st).error();
  }
  // Room was made above: the changes join the transaction's without failing.
  changes_.insert(changes_.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
  return result;
}

void Transaction::drop_statement(std::span<const execution::Change> changes, size_t owned_before) {
  undo_changes(*db_->store_, changes);
  owned_.release_after(db_->claims_, id_, owned_before);
}

Status Transaction::commit() {
  VELMORA_TRY(db_->check_process());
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
    snapshot_pin_.release();
    return st;
  }
  // Its pending creations and deletions take the commit epoch before any
  // reader can read at it (commits are serialised under the write mutex, so
  // the commit epoch is the next one): the epoch's move shows them whole.
  const common::EpochId next(db.current_epoch().value + 1);
  if (db.tx_manager_->is_active(id_)) db.store_->publish_transaction(id_, next);
  Result<common::EpochId> epoch = db.tx_manager_->commit(id_);
  if (!epoch.ok() && changes_.empty()) return std::move(epoch).error();
  // Once logged the changes are durable: they stay, whatever the manager says
  // (it refuses only a transaction ended behind this handle's back).
  changes_.clear();
  state_ = State::Committed;
  snapshot_pin_.release();
  if (epoch.ok()) {
    // What it owned, it changed at its commit epoch: the transactions that
    // began before it cannot change it any more (first writer wins).
    db.store_->advance_epoch_to(*epoch);
    db.note_changed_locked(*epoch, {}, owned_.order);
  }
  owned_.release_after(db.claims_, id_, 0);
  db.store_->forget_transaction(id_);
  if (!epoch.ok()) return std::move(epoch).error();
  db.image_if_due_locked();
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
  snapshot_pin_.release();
  return db.tx_manager_->abort(id_);
}

}  // namespace velmora::engine
