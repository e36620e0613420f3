#include "velmora/engine/session.h"

#include <iterator>
#include <utility>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/change_undo.h"
#include "velmora/engine/claiming_recorder.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::engine {

Session::Session(std::shared_ptr<core::LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
                 std::optional<common::TxId> current_tx, std::optional<WriteAccess> access)
    : current_tx_(current_tx), access_(access), store_(std::move(store)), tx_manager_(std::move(tx_manager)) {}

common::Result<QueryResult> Session::execute(std::string_view query, std::vector<execution::Change>* changes) const {
  ClaimingRecorder made = recorder();
  return finish(processor().process(query, nullptr, made), made, changes);
}

common::Result<QueryResult> Session::execute_with_params(std::string_view query, QueryParams params,
                                                         std::vector<execution::Change>* changes) const {
  ClaimingRecorder made = recorder();
  return finish(processor().process(query, &params, made), made, changes);
}

common::Result<QueryResult> Session::execute_plan(query::LogicalPlan plan, const QueryParams* params,
                                                  std::vector<execution::Change>* changes) const {
  ClaimingRecorder made = recorder();
  return finish(processor().process_plan(std::move(plan), params, made), made, changes);
}

ClaimingRecorder Session::recorder() const {
  if (!access_) return ClaimingRecorder::unguarded();
  if (current_tx_ && access_->owned && access_->write_mutex) {
    return ClaimingRecorder::for_transaction(*access_->claims, *access_->write_mutex, *current_tx_, *access_->owned);
  }
  return ClaimingRecorder::auto_commit(*access_->claims);
}

query::QueryProcessor Session::processor() const {
  // Outside a transaction a statement reads at the current epoch; a
  // transaction reads at its start epoch (one the manager does not know at
  // the current epoch).
  common::EpochId epoch = tx_manager_->current_epoch();
  if (current_tx_) {
    if (auto start = tx_manager_->start_epoch(*current_tx_)) epoch = *start;
  }
  query::QueryProcessor processor(store_, epoch, current_tx_);
  processor.options = plan_options_;
  return processor;
}

common::Result<QueryResult> Session::finish(common::Result<QueryResult> result, ClaimingRecorder& made,
                                            std::vector<execution::Change>* changes) const {
  if (!result.ok()) {
    // A statement is atomic: what it changed before it failed is undone.
    undo_changes(*store_, made.changes);
    made.give_back();
    return result;
  }
  if (changes) {
    changes->insert(changes->end(), std::make_move_iterator(made.changes.begin()),
                    std::make_move_iterator(made.changes.end()));
  }
  return result;
}

}  // namespace velmora::engine
