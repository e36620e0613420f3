/*
 * Holds helpers the planner's cases share. append_columns and project wrap a plan's operator in a
 * ProjectOperator, and expression_item turns a logical expression into an executable one or
 * reports it as unsupported. Alongside these sit the mapping of expansion directions to the
 * store's and the missing-variable error.
 */
#include "velmora/query/planner_support.h"

#include <utility>

#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_expression.h"

namespace velmora::query {

// Keeps every current column by position and then adds the extras. For example, width 2 plus one
// extra gives items column(0), column(1), extra, and the extra's name is appended to columns.
void Planner::append_columns(PhysicalPlan& plan, std::vector<ExtraColumn> extra) {
  std::vector<execution::Expression> items;
  items.reserve(plan.width() + extra.size());
  for (size_t i = 0; i < plan.width(); ++i) items.push_back(execution::Expression::column(i));
  for (auto& e : extra) {
    items.push_back(std::move(e.item));
    plan.columns.push_back(std::move(e.name));
  }
  project(plan, std::move(items));
}

void Planner::project(PhysicalPlan& plan, std::vector<execution::Expression> items) {
  const execution::VariableColumns columns = plan.column_map();
  plan.op = std::make_unique<execution::ProjectOperator>(std::move(plan.op), std::move(items), columns, store,
                                                         viewing_epoch, tx);
}

common::Result<execution::Expression> Planner::expression_item(const LogicalExpression& e,
                                                               std::string_view unsupported) {
  // The conversion's own error is dropped; the caller's `unsupported` text plus the displayed
  // expression is reported instead.
  auto converted = convert_computable(e);
  if (!converted.ok()) return common::Error::internal(std::string(unsupported) + display(e));
  return std::move(converted).value();
}

common::EdgeDirection edge_direction(ExpandDirection d) noexcept {
  switch (d) {
    case ExpandDirection::Outgoing: return common::EdgeDirection::Outgoing;
    case ExpandDirection::Incoming: return common::EdgeDirection::Incoming;
    // Both leaves the switch and takes the shared return, as does any value outside the listed
    // cases.
    case ExpandDirection::Both: break;
  }
  return common::EdgeDirection::Both;
}

common::Error variable_not_found(const std::string& name, std::string_view suffix) {
  std::string text = "Variable '" + name + "' not found";
  text += suffix;
  return common::Error::internal(std::move(text));
}

}  // namespace velmora::query
