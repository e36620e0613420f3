// Planning of node scans and one-hop expansions.
#include <string>
#include <utility>

#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

common::Result<PhysicalPlan> Planner::plan_node_scan(const NodeScanOp& op) {
  // A scan below another pattern's rows pairs them with every node it finds
  // (joined on the variable when the rows already hold it).
  VELMORA_ASSIGN_OR_RETURN(std::optional<PhysicalPlan> input, plan_optional(op.input));
  PhysicalPlan scan;
  auto scanner = std::make_unique<execution::ScanOperator>(store, op.label, viewing_epoch, tx);
  if (edge_end_scan_ && edge_end_scan_->variable == op.variable && !op.label && !op.input) {
    scanner->only_edge_ends(edge_end_scan_->edge_type, edge_end_scan_->at_target);
  }
  scan.op = std::move(scanner);
  scan.columns.push_back(op.variable);
  if (!input) return scan;
  return join_on_shared_names(std::move(*input), std::move(scan));
}

common::Result<PhysicalPlan> Planner::plan_expand(const ExpandOp& op, const std::vector<std::string>& target_labels) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  auto source = plan.find(op.from_variable);
  if (!source) {
    return common::Error::internal("Source variable '" + op.from_variable + "' not found in input columns");
  }
  expand_over(plan, *source, op, target_labels);
  return plan;
}

}  // namespace velmora::query
