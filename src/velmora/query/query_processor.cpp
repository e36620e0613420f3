#include "velmora/query/query_processor.h"

#include <utility>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/query/binder.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/executor.h"
#include "velmora/query/planner.h"
#include "velmora/query/translator.h"

namespace velmora::query {

QueryProcessor QueryProcessor::for_lpg_with_tx(std::shared_ptr<core::LpgStore> store,
                                               std::shared_ptr<engine::TransactionManager> tx_manager) {
  QueryProcessor p;
  p.store = std::move(store);
  p.tx_manager = std::move(tx_manager);
  return p;
}

common::Result<engine::QueryResult> QueryProcessor::process(std::string_view query, const ParameterMap* params,
                                                            execution::ChangeRecorder& changes) const {
  VELMORA_ASSIGN_OR_RETURN(LogicalPlan plan, translate(query));
  return process_plan(std::move(plan), params, changes);
}

common::Result<engine::QueryResult> QueryProcessor::process_plan(LogicalPlan plan, const ParameterMap* params,
                                                                 execution::ChangeRecorder& changes) const {
  if (params) VELMORA_TRY(substitute_parameters(plan, *params));
  {
    Binder binder;
    VELMORA_TRY(binder.bind(plan));
  }
  if (optimizer.enable_filter_pushdown) plan = optimizer.optimize(std::move(plan));
  if (options.place_conjuncts) plan.root = place_conjuncts(std::move(plan.root));

  common::EpochId epoch;
  std::optional<common::TxId> tx;
  if (tx_context) {
    epoch = tx_context->first;
    tx = tx_context->second;
  } else {
    epoch = tx_manager->current_epoch();
  }
  // The operators, which hold the recorder, end before it does.
  Planner planner(tx, store, tx_manager, epoch, &changes);
  planner.options = options;
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan physical, planner.plan_statement(plan.root));

  Executor executor(std::move(physical.columns), physical.types());
  VELMORA_ASSIGN_OR_RETURN(engine::QueryResult result, std::move(executor).execute(*physical.op));
  result.viewing_epoch = epoch;
  result.tx = tx;
  return result;
}

}  // namespace velmora::query
