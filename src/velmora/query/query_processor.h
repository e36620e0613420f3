#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/kept_trees.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/parameters.h"
#include "velmora/query/plan_options.h"
#include "velmora/query/query_result.h"
#include "velmora/query/recorded_figures.h"
#include "velmora/query/run_gate.h"
#include "velmora/query/statement_cache.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::query {

// Runs one query text through the pipeline: translation, parameter
// substitution (when parameters are given), binding, filter push-down,
// planning and execution, reading at `viewing_epoch` as transaction `tx`.
class QueryProcessor {
 public:
  // `store_` is the caller's handle, which outlives the processor: a
  // processor made per call shares no reference count between threads.
  QueryProcessor(const std::shared_ptr<core::LpgStore>& store_, common::EpochId viewing_epoch_,
                 std::optional<common::TxId> tx_ = std::nullopt)
      : store(store_), viewing_epoch(viewing_epoch_), tx(tx_) {}
  QueryProcessor(std::shared_ptr<core::LpgStore>&&, common::EpochId, std::optional<common::TxId> = std::nullopt) =
      delete;

  // The query's result. Every write of its mutations goes through `changes`
  // and every change they make is recorded there, also when the query then
  // fails (the caller undoes them). With
  // `params` every parameter of the plan is substituted first (a name the map
  // lacks fails the query); without, parameters stay as written.
  common::Result<QueryResult> process(std::string_view query, const ParameterMap* params,
                                              execution::ChangeRecorder& changes) const;
  // The same from the translation on.
  common::Result<QueryResult> process_plan(LogicalPlan plan, const ParameterMap* params,
                                                   execution::ChangeRecorder& changes) const;

  // The two halves of `process`: everything before planning (or what an
  // earlier call of the same text kept of it, see StatementCache), then
  // planning and execution. `prepare` reads no graph contents and no epoch;
  // the call keeps pointers into `params`, which must outlive its run.
  // `gate` is released before a text without a kept plan is prepared.
  common::Result<PreparedCall> prepare(std::string_view query, const ParameterMap* params,
                                       RunGate* gate = nullptr) const;
  common::Result<PreparedCall> prepare(LogicalPlan plan, const ParameterMap* params) const;
  common::Result<QueryResult> run(const PreparedCall& call, execution::ChangeRecorder& changes) const;

  const std::shared_ptr<core::LpgStore>& store;
  // What every query sees: the store as of this epoch, with the changes of
  // `tx` (none without one).
  common::EpochId viewing_epoch;
  std::optional<common::TxId> tx;
  Optimizer optimizer;
  PlanOptions options;
  // Where operator trees of kept plans are kept for this store (none: every
  // call plans its tree); not owned.
  KeptTrees* trees = nullptr;
  // Whether every change made to the store is a write unit of its change
  // sequence (a database's sessions: see core::ChangeSequence). Then a kept
  // tree's figures are read again only once the store moved (FiguresMark).
  bool writes_marked = false;

 private:
  // Everything before planning: substitution (marking each value's slot in
  // `*slots` when given), binding, push-down, conjunct placement and pattern
  // ordering (noting the figures read in `*figures` when given).
  common::Status prepare_plan(LogicalPlan& plan, const ParameterMap* params, std::vector<std::string>* slots,
                              std::vector<ReadFigure>* figures) const;
  // Planning and execution of a prepared plan; the tree is kept in `trees`
  // for later calls of `call`'s statement when worth it.
  common::Result<QueryResult> plan_and_execute(const PreparedCall& call, execution::ChangeRecorder& changes) const;
  // A call's run of a kept tree.
  common::Result<QueryResult> run_kept(const PreparedCall& call, execution::ChangeRecorder& changes) const;
  // Whether a tree may be kept: keeping is on, the statement is kept and
  // `trees` keeps a tree whose run took `took` (`split`: one of copies).
  bool worth_keeping(const PreparedCall& call, std::chrono::nanoseconds took, bool split) const;
  // The planning switches that shape a prepared plan, with or without parameters.
  uint32_t variant(bool with_params) const;
  // The threads a statement may split over now (1 without splitting).
  size_t statement_threads() const;
  // Whether `statement` may run as copies on several threads: it only reads,
  // and no plan of it met a scan copies could share.
  bool may_split(const PreparedStatement& statement) const;
  // statement_threads(), read once per call (VELMORA_THREADS may change
  // between calls) and only by a call that may split.
  size_t call_threads(const PreparedCall& call) const;
};

}  // namespace velmora::query
