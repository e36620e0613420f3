#include "velmora/query/query_processor.h"

#include <utility>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/query/binder.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/executor.h"
#include "velmora/query/graph_figures.h"
#include "velmora/query/pattern_order.h"
#include "velmora/query/planner.h"
#include "velmora/query/translator.h"

namespace velmora::query {

common::Result<QueryResult> QueryProcessor::process(std::string_view query, const ParameterMap* params,
                                                            execution::ChangeRecorder& changes) const {
  VELMORA_ASSIGN_OR_RETURN(LogicalPlan plan, translate(query));
  return process_plan(std::move(plan), params, changes);
}

common::Result<QueryResult> QueryProcessor::process_plan(LogicalPlan plan, const ParameterMap* params,
                                                                 execution::ChangeRecorder& changes) const {
  if (params) VELMORA_TRY(substitute_parameters(plan, *params));
  {
    Binder binder;
    VELMORA_TRY(binder.bind(plan));
  }
  if (optimizer.enable_filter_pushdown) plan = optimizer.optimize(std::move(plan));
  if (options.place_conjuncts) plan.root = place_conjuncts(std::move(plan.root));
  if (options.order_patterns) {
    plan.root = order_patterns(std::move(plan.root), StoreFigures(*store), options.count_from_walk);
  }

  // The operators, which hold the recorder, end before it does.
  Planner planner(tx, store, viewing_epoch, &changes);
  planner.options = options;
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan physical, planner.plan_statement(plan.root));

  Executor executor(std::move(physical.columns), physical.types());
  VELMORA_ASSIGN_OR_RETURN(QueryResult result, std::move(executor).execute(*physical.op));
  result.viewing_epoch = viewing_epoch;
  result.tx = tx;
  return result;
}

}  // namespace velmora::query
