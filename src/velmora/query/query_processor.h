#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/engine/query_result.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/parameters.h"
#include "velmora/query/plan_options.h"

namespace velmora::core {
class LpgStore;
}
namespace velmora::engine {
class TransactionManager;
}

namespace velmora::query {

// Runs one query text through the pipeline: translation, parameter
// substitution (when parameters are given), binding, filter push-down, the
// choice of the viewing epoch, planning and execution.
class QueryProcessor {
 public:
  // A processor without transaction: every query reads at the manager's
  // current epoch, taken when it is planned.
  static QueryProcessor for_lpg_with_tx(std::shared_ptr<core::LpgStore> store,
                                        std::shared_ptr<engine::TransactionManager> tx_manager);

  // The query's result. Every write of its mutations goes through `changes`
  // and every change they make is recorded there, also when the query then
  // fails (the caller undoes them). With
  // `params` every parameter of the plan is substituted first (a name the map
  // lacks fails the query); without, parameters stay as written.
  common::Result<engine::QueryResult> process(std::string_view query, const ParameterMap* params,
                                              execution::ChangeRecorder& changes) const;
  // The same from the translation on.
  common::Result<engine::QueryResult> process_plan(LogicalPlan plan, const ParameterMap* params,
                                                   execution::ChangeRecorder& changes) const;

  // The viewing epoch and transaction of a transaction's queries.
  std::optional<std::pair<common::EpochId, common::TxId>> tx_context;
  Optimizer optimizer;
  PlanOptions options;
  std::shared_ptr<core::LpgStore> store;
  std::shared_ptr<engine::TransactionManager> tx_manager;
};

}  // namespace velmora::query
