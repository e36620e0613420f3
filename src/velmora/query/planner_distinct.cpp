// Planning of DISTINCT and UNWIND.
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/set/distinct.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/execution/operator/unwind/unwind.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

common::Result<PhysicalPlan> Planner::plan_distinct(const DistinctOp& op) {
  if (may_split_ && !shared_input_) {
    // Split, the rows of each copy are told apart by an aggregation that
    // groups them, and the copies' groups merge. A plan that does not split
    // keeps the operator below, which passes each row on as it comes.
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan grouped,
                             plan_split([&op](Planner& p) { return p.plan_distinct_groups(op); }, op.input.get()));
    if (dynamic_cast<const execution::ParallelOperator*>(grouped.op.get()) ||
        dynamic_cast<const execution::DistinctOperator*>(grouped.op.get())) {
      return grouped;
    }
  }
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  // Rows are told apart by what they hold for the query; helper columns
  // (join key copies, sort keys) only repeat it.
  std::optional<std::vector<size_t>> keys;
  if (plan.has_hidden_columns()) keys = plan.named_columns();
  plan.op = std::make_unique<execution::DistinctOperator>(std::move(plan.op), std::move(keys));
  return plan;
}

common::Result<PhysicalPlan> Planner::plan_distinct_groups(const DistinctOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  if (plan.has_hidden_columns()) {
    plan.op = std::make_unique<execution::DistinctOperator>(std::move(plan.op), plan.named_columns());
    return plan;
  }
  // One group per distinct row, in the order first seen; Null cells form one
  // key, as DISTINCT's do.
  std::vector<size_t> columns(plan.width());
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = i;
  plan.op = std::make_unique<execution::HashAggregateOperator>(std::move(plan.op), std::move(columns),
                                                               std::vector<execution::AggregateExpr>{});
  return plan;
}

common::Result<PhysicalPlan> Planner::plan_unwind(const UnwindOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  size_t list_column = 0;
  if (const auto* var = std::get_if<LogicalExpression::Variable>(&op.expression.data)) {
    auto column = plan.find(var->name);
    if (!column) return variable_not_found(var->name, " for UNWIND");
    list_column = *column;
  } else {
    // Any other list (a property, a list literal, ...) is computed into a
    // helper column first.
    execution::Expression item;
    if (const auto* prop = std::get_if<LogicalExpression::Property>(&op.expression.data)) {
      auto column = plan.find(prop->variable);
      if (!column) return variable_not_found(prop->variable, " for UNWIND");
      item = execution::Expression::property_of(*column, prop->property);
    } else {
      VELMORA_ASSIGN_OR_RETURN(item, expression_item(op.expression, "Unsupported UNWIND expression: "));
    }
    list_column = plan.width();
    std::vector<ExtraColumn> extra;
    extra.push_back({std::move(item), std::string(kHiddenColumn)});
    append_columns(plan, std::move(extra));
  }
  plan.op = std::make_unique<execution::UnwindOperator>(std::move(plan.op), list_column, op.variable);
  plan.columns.push_back(op.variable);
  return plan;
}

}  // namespace velmora::query
