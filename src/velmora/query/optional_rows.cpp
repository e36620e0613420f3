#include "velmora/query/optional_rows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/subquery_outer_names.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// The names an optional side's scans and expansions bind; none when it holds
// anything but scans, expansions, filters and joins (its plan stays).
std::optional<NameSet> pattern_names(const LogicalOperator& plan) {
  NameSet bound;
  std::vector<const LogicalOperator*> work{&plan};
  while (!work.empty()) {
    const LogicalOperator& op = *work.back();
    work.pop_back();
    if (const auto* s = std::get_if<NodeScanOp>(&op.data)) {
      bound.insert(s->variable);
    } else if (const auto* e = std::get_if<ExpandOp>(&op.data)) {
      bound.insert(e->from_variable);
      bound.insert(e->to_variable);
      if (e->edge_variable) bound.insert(*e->edge_variable);
    } else if (!op.is(LogicalOperator::Kind::Filter) && !op.is(LogicalOperator::Kind::Join)) {
      return std::nullopt;
    }
    for_each_part(op, [&](const LogicalOperator& child) { work.push_back(&child); }, [](const E&) {});
  }
  return bound;
}

// The distinct values of `names` in the rows of `left`.
LogicalOperator asked_rows(const LogicalOperator& left, const std::vector<std::string>& names) {
  std::vector<Projection> items;
  for (const auto& name : names) items.push_back({E::variable(name), std::nullopt});
  return DistinctOp{box(ProjectOp{std::move(items), box(left.clone())})};
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void give_rows(LeftJoinOp& join) {
  if (!join.left || !join.right || optional_rows_source(*join.right)) return;
  const auto left_names = output_names(*join.left);
  const auto bound = pattern_names(*join.right);
  const NodeScanOp* first = subquery_first_scan(*join.right);
  if (!left_names || !bound || !first) return;
  const NameSet read = subquery_outer_names(*join.right);
  NameSet condition;
  if (join.condition) collect_variables(*join.condition, condition);
  std::vector<std::string> shared;     // bound on both sides: the join's keys
  std::vector<std::string> read_here;  // read by the optional side's own conditions
  std::vector<std::string> asked;      // read by the join's condition
  for (const auto& name : *left_names) {
    if (bound->contains(name)) {
      shared.push_back(name);
      continue;
    }
    if (read.contains(name)) read_here.push_back(name);
    if (condition.contains(name)) asked.push_back(name);
  }
  if (shared.empty()) return;
  const std::string start = first->variable;
  if (std::find(shared.begin(), shared.end(), start) != shared.end()) {
    // The first pattern starts from the rows' nodes; everything above sees
    // the names read from the left side.
    std::vector<std::string> names{start};
    for (const auto& name : read_here) add_once(names, name);
    for (const auto& name : asked) add_once(names, name);
    join.right = box(subquery_over_rows(*join.right, asked_rows(*join.left, names), names));
    return;
  }
  // Conditions inside the patterns would read the names before the rows join.
  if (!read_here.empty()) return;
  std::vector<std::string> names = shared;
  std::vector<JoinCondition> keys;
  for (const auto& name : shared) keys.push_back({E::variable(name), E::variable(name)});
  for (const auto& name : asked) add_once(names, name);
  LogicalOperator rows = asked_rows(*join.left, names);
  join.right = box(JoinOp{box(std::move(rows)), std::move(join.right), JoinType::Inner, std::move(keys)});
}

// Bottom-up; `counting`: the aggregation right above `op` through filters.
void rewrite(LogicalOperator& op, const AggregateOp* counting, const CountedOptional& counted) {
  const auto* aggregate = std::get_if<AggregateOp>(&op.data);
  const AggregateOp* below = aggregate ? aggregate : op.is(LogicalOperator::Kind::Filter) ? counting : nullptr;
  for_each_part(op, [&](LogicalOperator& child) { rewrite(child, below, counted); }, [](E&) {});
  auto* join = std::get_if<LeftJoinOp>(&op.data);
  if (!join || (counting && counted && counted(*counting))) return;
  give_rows(*join);
}

}  // namespace

LogicalOperator optional_over_rows(LogicalOperator root, const CountedOptional& counted) {
  rewrite(root, nullptr, counted);
  return root;
}

const LogicalOperator* optional_rows_source(const LogicalOperator& right) {
  std::vector<const LogicalOperator*> work{&right};
  while (!work.empty()) {
    const LogicalOperator* op = work.back();
    work.pop_back();
    if (const auto* d = std::get_if<DistinctOp>(&op->data); d && d->input) {
      const auto* p = std::get_if<ProjectOp>(&d->input->data);
      if (p && p->input && !p->projections.empty() &&
          std::all_of(p->projections.begin(), p->projections.end(), [](const Projection& item) {
            return !item.alias && item.expression.is(E::Kind::Variable);
          })) {
        return p->input.get();
      }
    }
    for_each_part(*op, [&](const LogicalOperator& child) { work.push_back(&child); }, [](const E&) {});
  }
  return nullptr;
}

}  // namespace velmora::query
