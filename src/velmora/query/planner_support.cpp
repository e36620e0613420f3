#include "velmora/query/planner_support.h"

#include <utility>

#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"

namespace velmora::query {

common::Status append_columns(PhysicalPlan& plan, std::vector<ExtraColumn> extra,
                              const std::shared_ptr<core::LpgStore>& store) {
  std::vector<execution::ProjectExpr> items;
  items.reserve(plan.width() + extra.size());
  for (size_t i = 0; i < plan.width(); ++i) items.push_back(execution::ProjectExpr::column(i));
  for (auto& e : extra) {
    items.push_back(std::move(e.item));
    plan.add_column(std::move(e.name), std::move(e.type));
  }
  VELMORA_ASSIGN_OR_RETURN(auto project,
                           execution::ProjectOperator::with_store(std::move(plan.op), std::move(items), plan.types, store));
  plan.op = std::move(project);
  return {};
}

common::Result<execution::ProjectExpr> Planner::expression_item(const LogicalExpression& e, const PhysicalPlan& input,
                                                                std::string_view unsupported) {
  (void)input;
  if (const auto* lit = std::get_if<LogicalExpression::Literal>(&e.data)) {
    return execution::ProjectExpr::constant(lit->value);
  }
  return common::Error::internal(std::string(unsupported) + display(e));
}

common::EdgeDirection edge_direction(ExpandDirection d) noexcept {
  switch (d) {
    case ExpandDirection::Outgoing: return common::EdgeDirection::Outgoing;
    case ExpandDirection::Incoming: return common::EdgeDirection::Incoming;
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
