// Planning of WITH projections: after a WITH only its items are columns.
#include <string>
#include <utility>
#include <vector>

#include "velmora/query/logical_plan_names.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

// Plans the input first, then names each WITH item by its alias or, when none is given, by
// default_column_name of its expression. Passing true lets project_items convert expressions other
// than variables, properties and literals instead of rejecting them.
common::Result<PhysicalPlan> Planner::plan_project(const ProjectOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  std::vector<NamedItem> items;
  for (const auto& p : op.projections) {
    items.emplace_back(&p.expression, p.alias ? *p.alias : default_column_name(p.expression));
  }
  VELMORA_TRY(project_items(plan, items, " for WITH", true, "Unsupported WITH expression: "));
  return plan;
}

// Resolves item variables through the input's column map. A missing name becomes
// variable_not_found with the `missing` suffix. Variables copy a column, properties read from
// their variable's column, and literals keep their parameter slot. Any other expression is
// converted only when evaluate_others is set; otherwise it is an internal error carrying
// `unsupported` and the displayed expression.
common::Status Planner::project_items(PhysicalPlan& plan, const std::vector<NamedItem>& named,
                                      std::string_view missing, bool evaluate_others,
                                      std::string_view unsupported) {
  const ColumnMap map = plan.column_map();
  auto column_of = [&](const std::string& name) -> common::Result<size_t> {
    auto it = map.find(name);
    if (it == map.end()) return variable_not_found(name, missing);
    return it->second;
  };

  std::vector<std::string> names;
  names.reserve(named.size());
  // Items that repeat the input's columns in order only rename them.
  bool identity = named.size() == plan.width();
  for (size_t i = 0; identity && i < named.size(); ++i) {
    const auto* var = std::get_if<LogicalExpression::Variable>(&named[i].first->data);
    auto it = var ? map.find(var->name) : map.end();
    identity = it != map.end() && it->second == i;
  }
  if (identity) {
    for (const auto& item : named) names.push_back(item.second);
    plan.columns = std::move(names);
    return {};
  }

  std::vector<execution::Expression> items;
  for (const auto& [expression, name] : named) {
    const LogicalExpression& e = *expression;
    names.push_back(name);
    if (const auto* var = std::get_if<LogicalExpression::Variable>(&e.data)) {
      VELMORA_ASSIGN_OR_RETURN(size_t column, column_of(var->name));
      items.push_back(execution::Expression::column(column));
      continue;
    }
    if (const auto* prop = std::get_if<LogicalExpression::Property>(&e.data)) {
      VELMORA_ASSIGN_OR_RETURN(size_t column, column_of(prop->variable));
      items.push_back(execution::Expression::property_of(column, prop->property));
    } else if (const auto* lit = std::get_if<LogicalExpression::Literal>(&e.data)) {
      items.push_back(execution::Expression::literal(lit->value, lit->parameter_slot));
    } else if (evaluate_others) {
      VELMORA_ASSIGN_OR_RETURN(execution::Expression item, expression_item(e, unsupported));
      items.push_back(std::move(item));
    } else {
      return common::Error::internal(std::string(unsupported) + display(e));
    }
  }
  // The new names go in after project, because project reads the plan's column map, which must
  // still describe the input columns.
  project(plan, std::move(items));
  plan.columns = std::move(names);
  return {};
}

}  // namespace velmora::query
