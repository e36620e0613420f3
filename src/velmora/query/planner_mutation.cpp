// Planning of the graph-changing operators: creation, deletion, property
// writes, label changes and MERGE.
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/mutation/counting_mutation.h"
#include "velmora/execution/operator/mutation/create_operators.h"
#include "velmora/execution/operator/mutation/merge_operator.h"
#include "velmora/execution/operator/mutation/set_property_operator.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_expression.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

using common::LogicalType;

// Created entities take constant values: literals and what folds to one
// (-1, 2 * 3, [1, -2], a substituted parameter). Nothing becomes Null unasked.
common::Result<execution::PropertyList> constant_properties(Planner& planner, const PropertyList& properties) {
  execution::PropertyList out;
  for (const auto& [name, e] : properties) {
    // The folded value is stored in the plan itself, so any parameter slots the expression reads
    // are fixed before folding.
    planner.fix_slots(e);
    // A property that does not fold fails the whole plan; no Null is stored in its place.
    VELMORA_ASSIGN_OR_RETURN(common::Value value, fold_constant(e));
    out.emplace_back(name, execution::PropertySource::constant(std::move(value)));
  }
  return out;
}

// Folds each property to a constant, as constant_properties does, but keeps plain values rather
// than property sources. The list order is kept, and an expression that does not fold fails
// planning.
common::Result<execution::MergeOperator::Properties> merge_properties(Planner& planner,
                                                                      const PropertyList& properties) {
  execution::MergeOperator::Properties out;
  for (const auto& [name, e] : properties) {
    planner.fix_slots(e);
    VELMORA_ASSIGN_OR_RETURN(common::Value value, fold_constant(e));
    out.emplace_back(name, std::move(value));
  }
  return out;
}

// Finds the input column that holds `variable`. `what` is appended to the not-found error, e.g. "
// for delete", so the message names the clause.
common::Result<size_t> column_for(const PhysicalPlan& input, const std::string& variable, std::string_view what) {
  auto column = input.find(variable);
  if (!column) return variable_not_found(variable, what);
  return *column;
}

// Where the writes of a statement go: the one view all of them take is the
// statement's own.
common::Result<execution::WriteTarget> write_target(const Planner& planner) {
  // Every mutation planner calls this, so a statement that writes fails to plan when no recorder
  // is set.
  if (!planner.recorder) return common::Error::internal("A statement that changes the graph needs a change recorder");
  // With no transaction, the writes run under the system transaction and read at the planner's
  // viewing epoch.
  return execution::WriteTarget{planner.store, planner.recorder,
                                execution::WriteView{planner.viewing_epoch, planner.tx.value_or(common::kSystemTx)}};
}

// A plan whose one column counts the changes made.
PhysicalPlan count_plan(const char* name) {
  // Only the column is set here; each caller supplies the operator. The input's columns are
  // dropped, so nothing above a delete or label change can read its variables.
  PhysicalPlan out;
  out.columns.push_back(name);
  return out;
}

}  // namespace

common::Result<PhysicalPlan> Planner::plan_create_node(const CreateNodeOp& op) {
  VELMORA_ASSIGN_OR_RETURN(std::optional<PhysicalPlan> input, plan_optional(op.input));
  // Without an input, the plan starts with no columns and the created nodes make up the whole row.
  PhysicalPlan out = input ? std::move(*input) : PhysicalPlan{};
  execution::CreateNodeOperator::Options o;
  // New node columns follow the input's in order. With 2 input columns and 3 nodes, the nodes land
  // in columns 2, 3 and 4.
  o.output_column = out.width();
  for (const auto& n : op.nodes) {
    auto& node = o.nodes.emplace_back();
    node.labels = n.labels;
    // Properties are folded before the write target is resolved, so a non-constant property is
    // reported even when no recorder is set.
    VELMORA_ASSIGN_OR_RETURN(node.properties, constant_properties(*this, n.properties));
    out.columns.push_back(n.variable);
  }
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  out.op = std::make_unique<execution::CreateNodeOperator>(std::move(target), std::move(out.op), std::move(o));
  return out;
}

common::Result<PhysicalPlan> Planner::plan_create_edge(const CreateEdgeOp& op) {
  // Unlike node creation, an edge always needs an input, because its endpoints come from that
  // input's columns.
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan out, plan_operator(*op.input));
  auto from = out.find(op.from_variable);
  if (!from) return common::Error::internal("Source variable '" + op.from_variable + "' not found");
  auto to = out.find(op.to_variable);
  if (!to) return common::Error::internal("Target variable '" + op.to_variable + "' not found");
  execution::CreateEdgeOperator::Options o;
  o.edge_type = op.edge_type;
  VELMORA_ASSIGN_OR_RETURN(o.properties, constant_properties(*this, op.properties));
  o.from_column = *from;
  o.to_column = *to;
  // An unnamed edge adds no column, so the plan keeps the input's width.
  if (op.variable) {
    o.edge_column = out.width();
    out.columns.push_back(*op.variable);
  }
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  out.op = std::make_unique<execution::CreateEdgeOperator>(std::move(target), std::move(out.op), std::move(o));
  return out;
}

common::Result<PhysicalPlan> Planner::plan_delete_node(const DeleteNodeOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan input, plan_operator(*op.input));
  VELMORA_ASSIGN_OR_RETURN(size_t column, column_for(input, op.variable, " for delete"));
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  PhysicalPlan out = count_plan("deleted_count");
  // The trailing flag is passed only for nodes; edge deletion takes no such argument.
  out.op = std::make_unique<execution::DeleteNodeOperator>(std::move(target), std::move(input.op), column, true);
  return out;
}

common::Result<PhysicalPlan> Planner::plan_delete_edge(const DeleteEdgeOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan input, plan_operator(*op.input));
  VELMORA_ASSIGN_OR_RETURN(size_t column, column_for(input, op.variable, " for delete"));
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  PhysicalPlan out = count_plan("deleted_count");
  out.op = std::make_unique<execution::DeleteEdgeOperator>(std::move(target), std::move(input.op), column);
  return out;
}

common::Result<PhysicalPlan> Planner::plan_set_property(const SetPropertyOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  // The entity column must already be bound by the input; its position also decides, below,
  // whether ids are nodes or edges.
  VELMORA_ASSIGN_OR_RETURN(size_t column, column_for(plan, op.variable, " for SET"));
  execution::PropertyList properties;
  // Only three expression forms are accepted as property sources; any other form fails planning
  // with the expression shown.
  for (const auto& [name, e] : op.properties) {
    if (const auto* lit = std::get_if<LogicalExpression::Literal>(&e.data)) {
      // A literal may stand for a substituted parameter, so its slot is fixed before the value is
      // copied into the plan.
      fix_slot(lit->parameter_slot);
      properties.emplace_back(name, execution::PropertySource::constant(lit->value));
    } else if (const auto* var = std::get_if<LogicalExpression::Variable>(&e.data)) {
      // A variable source is read from its own column in each row, so every row can write a
      // different value.
      VELMORA_ASSIGN_OR_RETURN(size_t source, column_for(plan, var->name, " for property source"));
      properties.emplace_back(name, execution::PropertySource::column(source));
    } else if (const auto* param = std::get_if<LogicalExpression::Parameter>(&e.data)) {
      properties.emplace_back(name, execution::PropertySource::constant(common::Value::string("$" + param->name)));
    } else {
      return common::Error::internal("Unsupported expression type for property source: " + display(e));
    }
  }
  // The entity column's type tells node ids from edge ids.
  const bool is_edge = plan.types()[column].is(LogicalType::Kind::Edge);
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  plan.op = std::make_unique<execution::SetPropertyOperator>(std::move(target), std::move(properties),
                                                             std::move(plan.op), column, is_edge);
  return plan;
}

// Shared by ADD and REMOVE LABEL. LabelOperator picks the execution operator, `lookup` is the
// error suffix and `count_column` names the single output column.
template <class LabelOperator, class LabelOp>
common::Result<PhysicalPlan> Planner::plan_label_change(const LabelOp& op, std::string_view lookup,
                                                        const char* count_column) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan input, plan_operator(*op.input));
  VELMORA_ASSIGN_OR_RETURN(size_t column, column_for(input, op.variable, lookup));
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  PhysicalPlan out = count_plan(count_column);
  // The labels are copied from the logical operator; the input's rows are consumed and only the
  // count travels up.
  out.op = std::make_unique<LabelOperator>(std::move(target), op.labels, std::move(input.op), column);
  return out;
}

common::Result<PhysicalPlan> Planner::plan_add_label(const AddLabelOp& op) {
  return plan_label_change<execution::AddLabelOperator>(op, " for ADD LABEL", "labels_added");
}

common::Result<PhysicalPlan> Planner::plan_remove_label(const RemoveLabelOp& op) {
  return plan_label_change<execution::RemoveLabelOperator>(op, " for REMOVE LABEL", "labels_removed");
}

common::Result<PhysicalPlan> Planner::plan_merge(const MergeOp& op) {
  // The merge finds or creates one node by itself; its input only has to plan.
  VELMORA_TRY(plan_operator(*op.input));
  // All three property lists are folded to constants, so a non-constant ON CREATE value fails the
  // MERGE even when the node would be matched.
  execution::MergeOperator::Options o;
  o.variable = op.variable;
  o.labels = op.labels;
  VELMORA_ASSIGN_OR_RETURN(o.match_properties, merge_properties(*this, op.match_properties));
  VELMORA_ASSIGN_OR_RETURN(o.on_create, merge_properties(*this, op.on_create));
  VELMORA_ASSIGN_OR_RETURN(o.on_match, merge_properties(*this, op.on_match));
  VELMORA_ASSIGN_OR_RETURN(execution::WriteTarget target, write_target(*this));
  // The input's planned operator is discarded; the output row holds only the merged node's
  // variable.
  PhysicalPlan out;
  out.columns.push_back(op.variable);
  // The merge operator gets no child operator, only the write target and the options.
  out.op = std::make_unique<execution::MergeOperator>(std::move(target), std::move(o));
  return out;
}

}  // namespace velmora::query
