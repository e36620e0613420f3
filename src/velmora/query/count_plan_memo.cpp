/*
 * Keeps, for each aggregation of one plan, the count plan last found for it, along with the node
 * estimates the search read. The constructor records which AggregateOp addresses belong to the
 * plan. remember runs count_plan through a wrapper that logs each estimate it asks for. find
 * reuses an entry only while figure_holds accepts every logged estimate against the current one.
 * refill writes a call's parameter values into each stored plan's slots.
 */
#include "velmora/query/count_plan_memo.h"

#include <algorithm>

#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/parameters.h"
#include "velmora/query/recorded_figures.h"

namespace velmora::query {

using E = LogicalExpression;

CountPlanMemo::CountPlanMemo(const LogicalOperator& root) {
  // A walk with its own work lists: plans may be deep.
  std::vector<const LogicalOperator*> operators{&root};
  std::vector<const E*> expressions;
  auto on_operator = [&](const LogicalOperator& child) { operators.push_back(&child); };
  auto on_expression = [&](const E& e) { expressions.push_back(&e); };
  // Expressions are drained before operators, and operators inside expressions are queued too, so
  // aggregations in subquery plans are owned as well.
  while (!operators.empty() || !expressions.empty()) {
    if (!expressions.empty()) {
      const E& e = *expressions.back();
      expressions.pop_back();
      for_each_part(e, on_operator, on_expression);
      continue;
    }
    const LogicalOperator& op = *operators.back();
    operators.pop_back();
    if (const auto* a = std::get_if<AggregateOp>(&op.data)) owned_.push_back(a);
    for_each_part(op, on_operator, on_expression);
  }
}

const std::optional<CountPlan>* CountPlanMemo::find(const AggregateOp& op, const NodeEstimate& estimate,
                                                    bool lists_incoming) const {
  for (const auto& e : entries_) {
    if (e->op != &op) continue;
    // remember keeps at most one entry per op, so a mismatch here ends the search instead of
    // looking further.
    if (e->lists_incoming != lists_incoming) return nullptr;
    for (const auto& [labels, then] : e->estimates) {
      if (!figure_holds(then, estimate(labels))) return nullptr;
    }
    return &e->plan;
  }
  return nullptr;
}

bool CountPlanMemo::owns(const AggregateOp& op) const {
  return std::find(owned_.begin(), owned_.end(), &op) != owned_.end();
}

const std::optional<CountPlan>& CountPlanMemo::remember(const AggregateOp& op, const NodeEstimate& estimate,
                                                        bool lists_incoming, bool place, bool weighted,
                                                        bool summed) {
  auto entry = std::make_unique<Entry>(Entry{&op, lists_incoming, {}, std::nullopt, {}});
  // Each estimate count_plan asks for is logged with its labels, so find can later check that the
  // same figures still hold.
  NodeEstimate noting = [&](const std::vector<std::string>& labels) {
    const double v = estimate(labels);
    entry->estimates.emplace_back(labels, v);
    return v;
  };
  entry->plan = count_plan(op, noting, lists_incoming, place, weighted, summed);
  // Slots are gathered only when a plan was found; an entry without one keeps empty targets.
  if (entry->plan) entry->targets = parameter_targets(entry->plan->rows);
  // An entry of `op` chosen from other figures goes; nothing holds it now,
  // as `op` is not planned inside its own planning.
  std::erase_if(entries_, [&](const auto& e) { return e->op == &op; });
  entries_.push_back(std::move(entry));
  return entries_.back()->plan;
}

void CountPlanMemo::refill(std::span<const common::Value* const> values) {
  for (auto& e : entries_) fill_parameters(e->targets, values);
}

}  // namespace velmora::query
