// Planning of node scans and one-hop expansions.
#include <string>
#include <utility>

#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {


}  // namespace

common::Result<PhysicalPlan> Planner::plan_node_scan(const NodeScanOp& op) {
  PhysicalPlan scan;
  scan.op = std::make_unique<execution::ScanOperator>(store, op.label, viewing_epoch, tx);
  scan.add_column(op.variable, common::LogicalType::Kind::Node);
  // A scan below another pattern's rows pairs them with every node it finds
  // (joined on the variable when the rows already hold it).
  VELMORA_ASSIGN_OR_RETURN(std::optional<PhysicalPlan> input, plan_optional(op.input));
  if (!input) return scan;
  return join_on_shared_names(std::move(*input), std::move(scan));
}

common::Result<PhysicalPlan> Planner::plan_expand(const ExpandOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  auto source = plan.find(op.from_variable);
  if (!source) {
    return common::Error::internal("Source variable '" + op.from_variable + "' not found in input columns");
  }
  plan.op = std::make_unique<execution::ExpandOperator>(std::move(plan.op), store, *source, edge_direction(op.direction),
                                                        op.edge_type, tx, viewing_epoch);
  std::string edge_column;
  if (op.edge_variable) {
    edge_column = *op.edge_variable;
  } else {
    edge_column = "_anon_edge_" + std::to_string(anon_edge_counter++);
  }
  plan.add_column(std::move(edge_column), common::LogicalType::Kind::Edge);
  plan.add_column(op.to_variable, common::LogicalType::Kind::Node);
  return plan;
}

}  // namespace velmora::query
