// Planning of joins: MATCH clauses and patterns combined on the variables
// they share, OPTIONAL MATCH as a left join, and anti-joins.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/join/hash_join.h"
#include "velmora/execution/operator/set/distinct.h"
#include "velmora/execution/operator/share/shared_rows.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/optional_rows.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

execution::JoinType join_type_of(JoinType t) {
  switch (t) {
    case JoinType::Inner: return execution::JoinType::Inner;
    case JoinType::Left: return execution::JoinType::Left;
    case JoinType::Right: return execution::JoinType::Right;
    case JoinType::Full: return execution::JoinType::Full;
    case JoinType::Cross: return execution::JoinType::Cross;
    case JoinType::Semi: return execution::JoinType::Semi;
    case JoinType::Anti: break;
  }
  return execution::JoinType::Anti;
}

// The column a join condition's side names: a variable's first column.
common::Result<size_t> expression_to_column(const LogicalExpression& e, const PhysicalPlan& side) {
  const auto* var = std::get_if<LogicalExpression::Variable>(&e.data);
  if (!var) return common::Error::internal("Only variables supported in join conditions");
  auto column = side.find(var->name);
  if (!column) return variable_not_found(var->name);
  return *column;
}

void append_right_columns(PhysicalPlan& out, PhysicalPlan& right, const std::vector<size_t>& right_keys) {
  for (size_t j = 0; j < right.width(); ++j) {
    bool key = std::find(right_keys.begin(), right_keys.end(), j) != right_keys.end();
    out.columns.push_back(key ? std::string(kHiddenColumn) : std::move(right.columns[j]));
  }
}

}  // namespace

void shared_keys(const PhysicalPlan& left, const PhysicalPlan& right, std::vector<size_t>& left_keys,
                 std::vector<size_t>& right_keys) {
  for (size_t j = 0; j < right.width(); ++j) {
    if (auto i = left.find(right.columns[j])) {
      left_keys.push_back(*i);
      right_keys.push_back(j);
    }
  }
}

PhysicalPlan hash_join(PhysicalPlan left, PhysicalPlan right, std::vector<size_t> left_keys,
                       std::vector<size_t> right_keys, execution::JoinType type, bool null_keys_match) {
  PhysicalPlan out;
  out.columns = std::move(left.columns);
  if (type != execution::JoinType::Semi && type != execution::JoinType::Anti) append_right_columns(out, right, right_keys);
  out.op = std::make_unique<execution::HashJoinOperator>(std::move(left.op), std::move(right.op), std::move(left_keys),
                                                         std::move(right_keys), type, null_keys_match);
  return out;
}

PhysicalPlan Planner::join_on_shared_names(PhysicalPlan left, PhysicalPlan right) {
  std::vector<size_t> left_keys;
  std::vector<size_t> right_keys;
  shared_keys(left, right, left_keys, right_keys);
  const execution::JoinType type = left_keys.empty() ? execution::JoinType::Cross : execution::JoinType::Inner;
  return hash_join(std::move(left), std::move(right), std::move(left_keys), std::move(right_keys), type);
}

common::Result<PhysicalPlan> Planner::plan_join(const JoinOp& op) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan left, plan_operator(*op.left));
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan right, plan_operator(*op.right));
  std::vector<size_t> left_keys;
  std::vector<size_t> right_keys;
  for (const auto& c : op.conditions) {
    VELMORA_ASSIGN_OR_RETURN(size_t l, expression_to_column(c.left, left));
    VELMORA_ASSIGN_OR_RETURN(size_t r, expression_to_column(c.right, right));
    left_keys.push_back(l);
    right_keys.push_back(r);
  }
  return hash_join(std::move(left), std::move(right), std::move(left_keys), std::move(right_keys),
                   join_type_of(op.join_type));
}

common::Result<PhysicalPlan> Planner::plan_left_join(const LeftJoinOp& op) {
  return plan_shared_name_join(*op.left, *op.right, execution::JoinType::Left, op.condition ? &*op.condition : nullptr);
}

common::Result<PhysicalPlan> Planner::plan_anti_join(const AntiJoinOp& op) {
  return plan_shared_name_join(*op.left, *op.right, execution::JoinType::Anti, nullptr);
}

common::Result<PhysicalPlan> Planner::plan_shared_name_join(const LogicalOperator& left_op,
                                                            const LogicalOperator& right_op, execution::JoinType type,
                                                            const LogicalExpression* condition) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan left, plan_operator(left_op));
  // An optional side given the left side's rows (optional_over_rows) reads
  // them as the join does: made once, read twice.
  const LogicalOperator* source = type == execution::JoinType::Left ? optional_rows_source(right_op) : nullptr;
  std::optional<SharedInput> outer = std::move(shared_input_);
  if (source) {
    auto rows = std::make_shared<execution::SharedRows>(std::move(left.op));
    left.op = std::make_unique<execution::SharedRowsReader>(rows);
    shared_input_ = SharedInput{source, std::move(rows), left.columns};
  } else {
    shared_input_ = outer;
  }
  auto planned_right = plan_operator(right_op);
  shared_input_ = std::move(outer);
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan right, std::move(planned_right));
  std::vector<size_t> left_keys;
  std::vector<size_t> right_keys;
  shared_keys(left, right, left_keys, right_keys);
  // Given rows, the optional side carries the left rows' own values under
  // the names its conditions read: a null meets the same null.
  const size_t shared = source ? 0 : left_keys.size();
  if (condition) {
    VELMORA_TRY(apply_join_condition(left_op, right_op, *condition, left, right, left_keys, right_keys));
  }
  // Keys beyond the shared variables carry the left rows' own values, which
  // may be null: a null value meets the same null.
  const bool values = left_keys.size() > shared;
  return hash_join(std::move(left), std::move(right), std::move(left_keys), std::move(right_keys), type, values);
}

common::Status Planner::apply_join_condition(const LogicalOperator& left_op, const LogicalOperator& right_op,
                                             const LogicalExpression& condition, const PhysicalPlan& left,
                                             PhysicalPlan& right, std::vector<size_t>& left_keys,
                                             std::vector<size_t>& right_keys) {
  // The condition decides which right rows match a left row, so it filters
  // the right side. When it also reads left-only variables, the right side
  // becomes the right rows paired with the distinct values of those variables
  // (and of the shared ones) that the left side holds, and the join keys on
  // all of them.
  std::vector<std::string> shared;
  for (size_t k : right_keys) shared.push_back(right.columns[k]);
  NameSet names;
  collect_variables(condition, names);
  std::vector<size_t> outside;  // left columns the condition reads that the right side lacks
  for (size_t i : left.named_columns()) {
    if (names.contains(left.columns[i]) && !right.find(left.columns[i]) && left.find(left.columns[i]) == i) {
      outside.push_back(i);
    }
  }
  if (!outside.empty()) {
    // The left side's values of the shared and outside variables, each once.
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan distinct, plan_operator(left_op));
    std::vector<execution::Expression> items;
    std::vector<size_t> value_columns = left_keys;
    value_columns.insert(value_columns.end(), outside.begin(), outside.end());
    std::vector<std::string> value_names;
    for (size_t i : value_columns) {
      items.push_back(execution::Expression::column(i));
      value_names.push_back(left.columns[i]);
    }
    project(distinct, std::move(items));
    distinct.columns = std::move(value_names);
    distinct.op = std::make_unique<execution::DistinctOperator>(std::move(distinct.op));
    std::vector<size_t> keys;
    for (size_t k = 0; k < left_keys.size(); ++k) keys.push_back(k);
    right = hash_join(std::move(distinct), std::move(right), keys, right_keys,
                      keys.empty() ? execution::JoinType::Cross : execution::JoinType::Inner);
    left_keys = std::move(value_columns);
    right_keys.clear();
    for (size_t k = 0; k < left_keys.size(); ++k) right_keys.push_back(k);
  }
  // An EXISTS of the condition that reads left variables runs over the rows
  // of both sides joined on what they share.
  auto source = [&] {
    std::vector<JoinCondition> keys;
    for (const auto& name : shared) {
      keys.push_back({LogicalExpression::variable(name), LogicalExpression::variable(name)});
    }
    const JoinType join = keys.empty() ? JoinType::Cross : JoinType::Inner;
    return LogicalOperator(JoinOp{box(left_op.clone()), box(right_op.clone()), join, std::move(keys)});
  };
  VELMORA_TRY(add_filter(right, condition, source));
  return {};
}

}  // namespace velmora::query
