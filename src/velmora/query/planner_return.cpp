// Planning of RETURN: the result columns and their names.
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/set/distinct.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

// Works like WITH, but with evaluate_others false, so only variables, properties and literals
// pass. DISTINCT wraps the projection, so duplicates are judged on the returned columns alone.
common::Result<PhysicalPlan> Planner::plan_return(const ReturnOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  std::vector<NamedItem> items;
  for (const auto& item : op.items) {
    items.emplace_back(&item.expression, item.alias ? *item.alias : default_column_name(item.expression));
  }
  VELMORA_TRY(project_items(plan, items, " in input", false, "Unsupported RETURN expression: "));
  if (op.distinct) plan.op = std::make_unique<execution::DistinctOperator>(std::move(plan.op));
  return plan;
}

}  // namespace velmora::query
