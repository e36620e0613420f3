#include "velmora/engine/session.h"

#include <iterator>
#include <utility>

#include "velmora/common/no_destructor.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/change_undo.h"
#include "velmora/engine/claiming_recorder.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/stop_request.h"

namespace velmora::engine {

Session::Session(std::shared_ptr<core::LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
                 std::optional<common::TxId> current_tx, std::optional<WriteAccess> access, query::KeptTrees* trees)
    : current_tx_(current_tx),
      access_(access),
      store_(std::move(store)),
      tx_manager_(std::move(tx_manager)),
      own_trees_(trees ? nullptr : std::make_unique<query::KeptTrees>()),
      trees_(trees ? trees : own_trees_.get()) {}

namespace {

// The claims of a store no database guards: nobody ever takes one.
const WriteClaims& no_claims() {
  static const common::NoDestructor<WriteClaims> kNone;
  return *kNone;
}

}  // namespace

template <class Process>
common::Result<QueryResult> Session::run(Process&& process, execution::ChangeList* changes,
                                         std::optional<common::EpochId> at) const {
  // The statement's view stays pinned while it runs (the store gives back
  // nothing it may still see), and with its result while that names nodes
  // or edges to look up. A snapshot is pinned by its transaction already, so
  // pinning it again is safe; a write unit reads at the epoch it will make
  // visible, which the current one below it covers.
  core::ReaderEpochs::Pin pin =
      store_->readers().pin([&] { return snapshot_ ? *snapshot_ : tx_manager_->current_epoch(); });
  const common::EpochId epoch = at.value_or(pin.epoch());
  // The statement's working memory, every copy of a split plan together, is
  // charged to one account of its own.
  std::shared_ptr<execution::MemoryAccount> account =
      memory_limit_ ? std::make_shared<execution::MemoryAccount>(*memory_limit_) : nullptr;
  execution::WatchMemory watch(account.get());
  ClaimingRecorder made = recorder(epoch);
  // Every path returns `result`, made where the caller takes it: the guarded
  // parts undo what the statement changed when they throw.
  auto guarded = [&](auto&& part) -> decltype(part()) {
    try {
      return part();
    } catch (...) {
      abandon(made);
      throw;
    }
  };
  common::Result<QueryResult> result = guarded([&] { return process(processor(epoch), made); });
  if (!result.ok()) {
    abandon(made);
    return result;
  }
  // A stop that came while the last rows were made (after the operators'
  // last check) still undoes a statement that changed the graph: only one
  // that comes after its commit point leaves it done.
  if (!made.changes.empty() && execution::stop_requested()) {
    abandon(made);
    return execution::stopped_error();
  }
  guarded([&] {
    keep_view(*result, std::move(pin));
    if (changes && changes->empty()) {
      *changes = std::move(made.changes);
    } else if (changes) {
      changes->insert(changes->end(), std::make_move_iterator(made.changes.begin()),
                      std::make_move_iterator(made.changes.end()));
    }
  });
  return result;
}

void Session::abandon(ClaimingRecorder& made) const {
  // A statement is atomic: what it changed before it stopped is undone.
  undo_changes(*store_, made.changes);
  made.give_back();
}

common::Result<QueryResult> Session::execute(std::string_view query, execution::ChangeList* changes) const {
  return run([&](const query::QueryProcessor& p, ClaimingRecorder& made) { return p.process(query, nullptr, made); },
             changes);
}

common::Result<QueryResult> Session::execute_with_params(std::string_view query, QueryParams params,
                                                         execution::ChangeList* changes) const {
  return run([&](const query::QueryProcessor& p, ClaimingRecorder& made) { return p.process(query, &params, made); },
             changes);
}

common::Result<QueryResult> Session::execute_plan(query::LogicalPlan plan, const QueryParams* params,
                                                  execution::ChangeList* changes) const {
  return run(
      [&](const query::QueryProcessor& p, ClaimingRecorder& made) {
        return p.process_plan(std::move(plan), params, made);
      },
      changes);
}

common::Result<query::PreparedCall> Session::prepare(std::string_view query, const QueryParams* params,
                                                     query::RunGate* gate) const {
  return processor(snapshot_.value_or(tx_manager_->current_epoch())).prepare(query, params, gate);
}

common::Result<query::PreparedCall> Session::prepare(query::LogicalPlan plan, const QueryParams* params) const {
  return processor(snapshot_.value_or(tx_manager_->current_epoch())).prepare(std::move(plan), params);
}

common::Result<QueryResult> Session::execute_prepared(const query::PreparedCall& call, execution::ChangeList* changes,
                                                      std::optional<common::EpochId> at) const {
  return run([&](const query::QueryProcessor& p, ClaimingRecorder& made) { return p.run(call, made); }, changes,
             at);
}

ClaimingRecorder Session::recorder(common::EpochId epoch) const {
  if (!access_) return ClaimingRecorder::auto_commit(no_claims());
  if (current_tx_ && access_->owned) {
    return ClaimingRecorder::for_transaction(*access_->claims, *current_tx_, *access_->owned, epoch);
  }
  return ClaimingRecorder::auto_commit(*access_->claims);
}

namespace {

// A result's pin, with the store it is held in: a result may outlive every
// other holder of the store (an asynchronous query's).
struct KeptView {
  std::shared_ptr<const core::LpgStore> store;
  core::ReaderEpochs::Pin pin;  // released before the store goes
};

}  // namespace

void Session::keep_view(QueryResult& result, core::ReaderEpochs::Pin pin) const {
  for (const common::LogicalType& type : result.column_types) {
    if (type.is(common::LogicalType::Kind::Node) || type.is(common::LogicalType::Kind::Edge)) {
      result.view_pin = std::make_shared<const KeptView>(KeptView{store_, std::move(pin)});
      return;
    }
  }
}

query::QueryProcessor Session::processor(common::EpochId epoch) const {
  // A statement sees the graph as committed at `epoch` (the manager's
  // current epoch when it begins, a transaction's snapshot, or the epoch a
  // write unit makes visible), and inside a transaction its own changes too.
  query::QueryProcessor processor(store_, epoch, current_tx_);
  processor.options = plan_options_;
  processor.trees = trees_;
  // A database's sessions (those given write access) change its store only
  // in write units.
  processor.writes_marked = access_.has_value();
  return processor;
}

}  // namespace velmora::engine
