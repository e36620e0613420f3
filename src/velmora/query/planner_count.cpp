// Planning of aggregations that count the rows of one hop: the hop's input is
// planned as usual, the hop becomes a count per input row taken from the
// adjacency walk, and the aggregation adds the counts up.
#include "velmora/query/planner_count.h"

#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/operator/expand/expand_count_operator.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// The names of the hop's own row: the node it reaches and its edge.
bool names_hop(const E& e, const ExpandOp& hop) {
  NameSet names;
  collect_variables(e, names);
  return names.contains(hop.to_variable) || (hop.edge_variable && names.contains(*hop.edge_variable));
}

// Sorts the conjuncts of the filters between the aggregation and the hop:
// label tests of the reached node go to the walk, conditions on other names
// to the input. False when a conjunct reads the hop's row otherwise.
bool sort_conditions(const std::vector<const E*>& filters, bool labels_allowed, CountedHop& hop) {
  for (const E* filter : filters) {
    for (const E* c : conjuncts_of(*filter)) {
      if (!names_hop(*c, *hop.expand)) {
        hop.conditions.push_back(c);
        continue;
      }
      auto label = labels_allowed ? pattern_label(*c) : std::nullopt;
      if (!label || label->variable != hop.expand->to_variable) return false;
      hop.target_labels.push_back(std::move(label->label));
    }
  }
  return true;
}

// The filters on top of `op` (outermost first) and the operator below them.
const LogicalOperator* below_filters(const LogicalOperator* op, std::vector<const E*>& filters) {
  while (const auto* f = std::get_if<FilterOp>(&op->data)) {
    filters.push_back(&f->predicate);
    op = f->input.get();
  }
  return op;
}

bool single_hop(const ExpandOp& e) { return e.input && e.min_hops == 1 && e.max_hops == 1; }

}  // namespace

std::optional<CountedHop> counted_hop(const AggregateOp& op) {
  if (op.aggregates.empty() || !op.input) return std::nullopt;
  CountedHop hop;
  std::vector<const E*> above;
  const LogicalOperator* below = below_filters(op.input.get(), above);

  if (const auto* expand = std::get_if<ExpandOp>(&below->data)) {
    if (!single_hop(*expand)) return std::nullopt;
    hop.expand = expand;
    hop.input = expand->input.get();
    if (!sort_conditions(above, true, hop)) return std::nullopt;
  } else if (const auto* join = std::get_if<LeftJoinOp>(&below->data)) {
    // OPTIONAL MATCH (a)-[..]->(b) of a bound a: the right side is a scan of
    // every node and the hop, keyed on a.
    if (join->condition || !join->left || !join->right) return std::nullopt;
    std::vector<const E*> inside;
    const LogicalOperator* right = below_filters(join->right.get(), inside);
    const auto* expand = std::get_if<ExpandOp>(&right->data);
    if (!expand || !single_hop(*expand)) return std::nullopt;
    const auto* scan = std::get_if<NodeScanOp>(&expand->input->data);
    if (!scan || scan->label || scan->input || scan->variable != expand->from_variable) return std::nullopt;
    hop.expand = expand;
    hop.input = join->left.get();
    hop.optional = true;
    // Above the join a label test would drop the rows without a match.
    if (!sort_conditions(above, false, hop)) return std::nullopt;
    const size_t outside = hop.conditions.size();
    if (!sort_conditions(inside, true, hop) || hop.conditions.size() != outside) return std::nullopt;
  } else {
    return std::nullopt;
  }

  const ExpandOp& expand = *hop.expand;
  // The hop's names must be its own: a name bound below would join on it.
  NameSet bound;
  collect_all_variables(*hop.input, bound);
  if (bound.contains(expand.to_variable) || (expand.edge_variable && bound.contains(*expand.edge_variable))) {
    return std::nullopt;
  }
  if (expand.edge_variable && *expand.edge_variable == expand.to_variable) return std::nullopt;

  for (const auto& key : op.group_by) {
    if (names_hop(key, expand)) return std::nullopt;
  }
  for (const auto& a : op.aggregates) {
    if (a.function != AggregateFunction::Count || a.distinct) return std::nullopt;
    if (!a.expression) {
      if (hop.optional) return std::nullopt;  // the row without a match counts too
      continue;
    }
    const auto* v = std::get_if<E::Variable>(&a.expression->data);
    if (!v || (v->name != expand.to_variable && v->name != expand.edge_variable)) return std::nullopt;
  }
  return hop;
}

common::Result<PhysicalPlan> Planner::plan_counted_aggregate(const AggregateOp& op, const CountedHop& hop) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*hop.input));
  const ExpandOp& expand = *hop.expand;
  auto source = plan.find(expand.from_variable);
  if (hop.optional && (!source || !plan.types()[*source].is(common::LogicalType::Kind::Node))) {
    // Not a join on a node of the left side: the rows decide.
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan rows, plan_operator(*op.input));
    return aggregate_rows(std::move(rows), op, std::nullopt);
  }
  if (!source) {
    return common::Error::internal("Source variable '" + expand.from_variable + "' not found in input columns");
  }
  for (const E* c : hop.conditions) VELMORA_TRY(add_filter(plan, *c, [&] { return hop.input->clone(); }));
  plan.op = std::make_unique<execution::ExpandCountOperator>(std::move(plan.op), store, *source,
                                                             edge_direction(expand.direction), expand.edge_type,
                                                             hop.target_labels, tx, viewing_epoch, hop.optional);
  // The hop's edge column, had it been made, would have taken this number.
  if (!expand.edge_variable) ++anon_edge_counter;
  plan.columns.emplace_back(kHiddenColumn);
  const size_t counts = plan.width() - 1;
  return aggregate_rows(std::move(plan), op, counts);
}

}  // namespace velmora::query
