#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/core/graph/reader_epochs.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/engine/query_result.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/query_processor.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::engine {

class ClaimingRecorder;
class TransactionManager;
class WriteClaims;
struct OwnedEntities;

// How a session's writes meet the database's claims table (see WriteClaims).
// The caller of a statement that writes holds the database's write mutex
// while it runs.
struct WriteAccess {
  WriteClaims* claims = nullptr;
  // A transaction's session: what it owns. Without it the statements are
  // auto-commit ones.
  OwnedEntities* owned = nullptr;
};

// Runs query statements over a store, outside any transaction or inside the
// transaction `current_tx`. Each statement takes one view when it begins: the
// graph at the manager's current epoch (or, inside a transaction, at its
// snapshot; see set_snapshot), and inside a transaction its own changes too.
// It reads through that view, and every write it makes looks through it as
// well.
//
// A statement is atomic: whatever leaves it early, an error or an exception,
// undoes its own changes (and gives back what it took from the claims table)
// before the error is returned or the exception goes on, and a transaction
// stays usable. A write that meets an entity another transaction owns fails
// the statement with a write conflict. The session neither logs nor advances
// epochs: the caller does that with the change list it hands back.
class Session {
 public:
  // Without `access` the writes meet no claims (a store of no database).
  // `trees`: where the operator trees of kept plans over this store are kept
  // between calls (the owner of the store owns it); without, the session
  // keeps its own.
  Session(std::shared_ptr<core::LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
          std::optional<common::TxId> current_tx = std::nullopt, std::optional<WriteAccess> access = std::nullopt,
          query::KeptTrees* trees = nullptr);

  // One statement. On success the statement's graph changes are appended to
  // *changes (when given) in the order they were made; on failure *changes is
  // left as it was. A `$name` in the text is not substituted here.
  common::Result<QueryResult> execute(std::string_view query,
                                      execution::ChangeList* changes = nullptr) const;
  // The same with every `$name` replaced by its value from `params` first; a
  // name the map lacks fails the statement.
  common::Result<QueryResult> execute_with_params(std::string_view query, QueryParams params,
                                                  execution::ChangeList* changes = nullptr) const;

  // A statement already translated into a logical plan, run as `execute`
  // runs a text from the translation on (parameters substituted when given).
  common::Result<QueryResult> execute_plan(query::LogicalPlan plan, const QueryParams* params = nullptr,
                                           execution::ChangeList* changes = nullptr) const;

  // A statement in two steps, for a caller that must see the plan before it
  // runs (to take a lock): everything before planning, which reads no graph
  // contents and takes no view, then the run, which takes its view as
  // `execute` does. The call points into `params`, which must outlive the run.
  common::Result<query::PreparedCall> prepare(std::string_view query, const QueryParams* params,
                                              query::RunGate* gate = nullptr) const;
  common::Result<query::PreparedCall> prepare(query::LogicalPlan plan, const QueryParams* params) const;
  // With `at`, the statement reads and writes at that epoch instead (a write
  // unit outside a transaction, at the epoch it will make visible).
  common::Result<QueryResult> execute_prepared(const query::PreparedCall& call,
                                               execution::ChangeList* changes = nullptr,
                                               std::optional<common::EpochId> at = std::nullopt) const;

  // A transaction's session reads the graph as committed at its start epoch
  // (its snapshot), with its own changes; the caller keeps that epoch pinned
  // for as long as the session runs statements.
  void set_snapshot(common::EpochId epoch) noexcept { snapshot_ = epoch; }

  const std::optional<common::TxId>& current_tx() const noexcept { return current_tx_; }
  // The bytes of working memory each statement may hold (see
  // execution::MemoryAccount); none (the default): no limit. A statement
  // that would pass it fails with execution::memory_limit_error and is undone.
  void set_memory_limit(std::optional<uint64_t> bytes) noexcept { memory_limit_ = bytes; }
  const std::optional<uint64_t>& memory_limit() const noexcept { return memory_limit_; }
  // The planning switches of every statement this session runs.
  query::PlanOptions& plan_options() noexcept { return plan_options_; }
  const std::shared_ptr<core::LpgStore>& store() const noexcept { return store_; }
  const std::shared_ptr<TransactionManager>& tx_manager() const noexcept { return tx_manager_; }

 private:
  query::QueryProcessor processor(common::EpochId epoch) const;
  // Hands the statement's pin to its result when the result names nodes or edges.
  void keep_view(QueryResult& result, core::ReaderEpochs::Pin pin) const;
  ClaimingRecorder recorder(common::EpochId epoch) const;
  // Runs one statement (`process` with the processor and the recorder): hands
  // its changes to the caller on success, undoes them whatever ends it early.
  template <class Process>
  common::Result<QueryResult> run(Process&& process, execution::ChangeList* changes,
                                  std::optional<common::EpochId> at = std::nullopt) const;
  void abandon(ClaimingRecorder& made) const;

  std::optional<common::TxId> current_tx_;
  std::optional<common::EpochId> snapshot_;
  std::optional<WriteAccess> access_;
  std::shared_ptr<core::LpgStore> store_;
  std::shared_ptr<TransactionManager> tx_manager_;
  query::PlanOptions plan_options_;
  std::optional<uint64_t> memory_limit_;
  std::unique_ptr<query::KeptTrees> own_trees_;
  query::KeptTrees* trees_;
};

}  // namespace velmora::engine
