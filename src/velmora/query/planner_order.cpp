// Planning of ORDER BY, SKIP, LIMIT and UNION.
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/limit/skip_limit.h"
#include "velmora/execution/operator/set/union.h"
#include "velmora/execution/operator/sort/sort.h"
#include "velmora/execution/operator/sort/sort_top_operator.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/query/logical_plan_row_count.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

// The rows of ORDER BY that [SKIP and] LIMIT `op` can return, when its input
// is a sort (under a skip) and both counts are known.
std::optional<uint64_t> sorted_rows_needed(const LimitOp& op, const SortOp*& sort) {
  auto limit = resolve_row_count(op.count, RowCountClause::Limit);
  if (!limit.ok()) return std::nullopt;
  uint64_t keep = *limit;
  const LogicalOperator* below = op.input.get();
  if (const auto* skip = std::get_if<SkipOp>(&below->data)) {
    auto skipped = resolve_row_count(skip->count, RowCountClause::Skip);
    if (!skipped.ok()) return std::nullopt;
    keep = *skipped > std::numeric_limits<uint64_t>::max() - keep ? std::numeric_limits<uint64_t>::max()
                                                                  : keep + *skipped;
    below = skip->input.get();
  }
  sort = std::get_if<SortOp>(&below->data);
  if (!sort) return std::nullopt;
  return keep;
}

// A count given as a parameter shapes the plan (and its checks): the plan
// holds its value.
void fix_count(Planner& planner, const RowCount& count) {
  if (const auto* e = std::get_if<LogicalExpression>(&count)) planner.fix_slots(*e);
}

}  // namespace

common::Result<PhysicalPlan> Planner::plan_sort(const SortOp& op, std::optional<uint64_t> keep) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  const ColumnMap columns = plan.column_map();
  std::vector<execution::SortColumn> keys;
  // Keys that are not columns of the input are computed into helper columns
  // appended after the input's; they travel up unnamed.
  std::vector<ExtraColumn> extra;
  for (const auto& key : op.keys) {
    execution::SortColumn sort_column;
    sort_column.descending = key.order == SortOrder::Descending;
    sort_column.nulls_last = true;
    const LogicalExpression& e = key.expression;
    if (const auto* var = std::get_if<LogicalExpression::Variable>(&e.data)) {
      auto it = columns.find(var->name);
      if (it == columns.end()) return variable_not_found(var->name, " for ORDER BY");
      sort_column.column = it->second;
    } else {
      execution::Expression item;
      if (const auto* prop = std::get_if<LogicalExpression::Property>(&e.data)) {
        auto it = columns.find(prop->variable);
        if (it == columns.end()) return variable_not_found(prop->variable, " for ORDER BY");
        item = execution::Expression::property_of(it->second, prop->property);
      } else {
        VELMORA_ASSIGN_OR_RETURN(item, expression_item(e, "Unsupported ORDER BY expression: "));
      }
      sort_column.column = plan.width() + extra.size();
      extra.push_back({std::move(item), std::string(kHiddenColumn)});
    }
    keys.push_back(sort_column);
  }
  if (!extra.empty()) append_columns(plan, std::move(extra));
  if (keep) {
    // Groups merged in parts on several threads: each part keeps only what
    // the first rows can hold, so that few are handed on.
    if (auto* parallel = dynamic_cast<execution::ParallelOperator*>(plan.op.get())) {
      if (auto* groups = dynamic_cast<execution::HashAggregateOperator*>(&parallel->merged())) {
        groups->feeds_first(keys, *keep);
      }
    }
    plan.op = std::make_unique<execution::SortTopOperator>(std::move(plan.op), std::move(keys), *keep);
  } else {
    plan.op = std::make_unique<execution::SortOperator>(std::move(plan.op), std::move(keys));
  }
  return plan;
}

common::Result<PhysicalPlan> Planner::plan_skip(const SkipOp& op) {
  fix_count(*this, op.count);
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  VELMORA_ASSIGN_OR_RETURN(uint64_t n, resolve_row_count(op.count, RowCountClause::Skip));
  plan.op = std::make_unique<execution::SkipOperator>(std::move(plan.op), n);
  return plan;
}

common::Result<PhysicalPlan> Planner::plan_limit(const LimitOp& op) {
  fix_count(*this, op.count);
  if (const auto* skip = std::get_if<SkipOp>(&op.input->data)) fix_count(*this, skip->count);
  const SortOp* sort = nullptr;
  if (auto keep = options.bounded_sort ? sorted_rows_needed(op, sort) : std::nullopt) {
    // The kept rows of copies over parts of the input are merged (see plan_split).
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan,
                             plan_split([sort, keep](Planner& p) { return p.plan_sort(*sort, keep); }, sort->input.get()));
    if (const auto* skip = std::get_if<SkipOp>(&op.input->data)) {
      VELMORA_ASSIGN_OR_RETURN(uint64_t s, resolve_row_count(skip->count, RowCountClause::Skip));
      plan.op = std::make_unique<execution::SkipOperator>(std::move(plan.op), s);
    }
    VELMORA_ASSIGN_OR_RETURN(uint64_t n, resolve_row_count(op.count, RowCountClause::Limit));
    plan.op = std::make_unique<execution::LimitOperator>(std::move(plan.op), n);
    return plan;
  }
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  VELMORA_ASSIGN_OR_RETURN(uint64_t n, resolve_row_count(op.count, RowCountClause::Limit));
  plan.op = std::make_unique<execution::LimitOperator>(std::move(plan.op), n);
  return plan;
}

common::Result<PhysicalPlan> Planner::plan_union(const UnionOp& op) {
  if (op.inputs.empty()) return common::Error::internal("Union requires at least one input");
  std::vector<execution::OperatorPtr> children;
  PhysicalPlan out;
  for (const auto& input : op.inputs) {
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(input));
    if (children.empty()) out.columns = std::move(plan.columns);
    children.push_back(std::move(plan.op));
  }
  out.op = std::make_unique<execution::UnionOperator>(std::move(children));
  return out;
}

}  // namespace velmora::query
