// Planning of RETURN: the result columns, their names and types.
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/execution/operator/set/distinct.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

common::Result<PhysicalPlan> Planner::plan_return(const ReturnOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan input, plan_operator(*op.input));
  const ColumnMap map = input.column_map();
  auto column_of = [&](const std::string& name) -> common::Result<size_t> {
    auto it = map.find(name);
    if (it == map.end()) return variable_not_found(name, " in input");
    return it->second;
  };

  PhysicalPlan out;
  std::vector<execution::ProjectExpr> items;
  bool needs_store = false;
  for (const auto& item : op.items) {
    const LogicalExpression& e = item.expression;
    std::string name = item.alias ? *item.alias : default_column_name(e);
    if (const auto* var = std::get_if<LogicalExpression::Variable>(&e.data)) {
      VELMORA_ASSIGN_OR_RETURN(size_t column, column_of(var->name));
      items.push_back(execution::ProjectExpr::column(column));
      out.add_column(std::move(name), input.types[column]);
    } else if (const auto* lit = std::get_if<LogicalExpression::Literal>(&e.data)) {
      items.push_back(execution::ProjectExpr::constant(lit->value));
      out.add_column(std::move(name), common::LogicalType::any());
    } else if (const auto* prop = std::get_if<LogicalExpression::Property>(&e.data)) {
      VELMORA_ASSIGN_OR_RETURN(size_t column, column_of(prop->variable));
      items.push_back(execution::ProjectExpr::property(prop->property, column));
      out.add_column(std::move(name), common::LogicalType::any());
      needs_store = true;
    } else {
      return common::Error::internal("Unsupported RETURN expression: " + display(e));
    }
  }

  // Items that repeat the input's columns in order need no operator.
  bool identity = items.size() == input.width();
  for (size_t i = 0; identity && i < items.size(); ++i) {
    const auto* c = std::get_if<execution::ProjectExpr::Column>(&items[i].item);
    identity = c && c->column == i;
  }
  if (identity) {
    out.op = std::move(input.op);
  } else if (needs_store) {
    VELMORA_ASSIGN_OR_RETURN(out.op, execution::ProjectOperator::with_store(std::move(input.op), std::move(items),
                                                                          out.types, store));
  } else {
    out.op = std::make_unique<execution::ProjectOperator>(std::move(items), out.types, std::move(input.op));
  }
  if (op.distinct) out.op = std::make_unique<execution::DistinctOperator>(std::move(out.op), out.types);
  return out;
}

}  // namespace velmora::query
