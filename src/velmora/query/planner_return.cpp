// Planning of RETURN: the result columns and their names.
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/set/distinct.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

common::Result<PhysicalPlan> Planner::plan_return(const ReturnOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  const ColumnMap map = plan.column_map();
  auto column_of = [&](const std::string& name) -> common::Result<size_t> {
    auto it = map.find(name);
    if (it == map.end()) return variable_not_found(name, " in input");
    return it->second;
  };

  std::vector<execution::Expression> items;
  std::vector<std::string> names;
  // Items that repeat the input's columns in order need no operator.
  bool identity = op.items.size() == plan.width();
  for (const auto& item : op.items) {
    const LogicalExpression& e = item.expression;
    names.push_back(item.alias ? *item.alias : default_column_name(e));
    if (const auto* var = std::get_if<LogicalExpression::Variable>(&e.data)) {
      VELMORA_ASSIGN_OR_RETURN(size_t column, column_of(var->name));
      identity = identity && column == items.size();
      items.push_back(execution::Expression::column(column));
    } else if (const auto* lit = std::get_if<LogicalExpression::Literal>(&e.data)) {
      identity = false;
      items.push_back(execution::Expression::literal(lit->value));
    } else if (const auto* prop = std::get_if<LogicalExpression::Property>(&e.data)) {
      identity = false;
      VELMORA_ASSIGN_OR_RETURN(size_t column, column_of(prop->variable));
      items.push_back(execution::Expression::property_of(column, prop->property));
    } else {
      return common::Error::internal("Unsupported RETURN expression: " + display(e));
    }
  }
  if (!identity) project(plan, std::move(items));
  plan.columns = std::move(names);
  if (op.distinct) plan.op = std::make_unique<execution::DistinctOperator>(std::move(plan.op));
  return plan;
}

}  // namespace velmora::query
