// Planning of edges that close a cycle: an expansion whose other end must be
// a node the rows already hold is checked against the adjacency of a bound
// end, and where an aggregation only counts, the hop to the cycle's last new
// node and the closing edge are counted together without making rows.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/expand/closing_count_operator.h"
#include "velmora/execution/operator/expand/closing_edge_operator.h"
#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/expand/run_expand_operator.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/logical_plan_enums.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_support.h"
#include "velmora/query/weighed_rows.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// The other name of a condition `reached = other` (either way round).
std::optional<std::string> same_node(const E& part, const std::string& reached) {
  const auto* b = std::get_if<E::Binary>(&part.data);
  if (!b || b->op != BinaryOp::Eq || !b->left || !b->right) return std::nullopt;
  const auto* l = std::get_if<E::Variable>(&b->left->data);
  const auto* r = std::get_if<E::Variable>(&b->right->data);
  if (!l || !r || l->name == r->name) return std::nullopt;
  if (l->name == reached) return r->name;
  if (r->name == reached) return l->name;
  return std::nullopt;
}

bool one_hop(const ExpandOp& e) { return e.min_hops == 1 && e.max_hops == 1 && e.input; }

}  // namespace

void Planner::expand_over(PhysicalPlan& plan, size_t source, const ExpandOp& op,
                          const std::vector<std::string>& target_labels) {
  if (std::find(run_hops_.begin(), run_hops_.end(), &op) != run_hops_.end() &&
      plan.types()[source].is(common::LogicalType::Kind::Node)) {
    const auto weight = plan.find(kRunWeightColumn);
    plan.op = std::make_unique<execution::RunExpandOperator>(std::move(plan.op), store, source,
                                                             edge_direction(op.direction), op.edge_type,
                                                             target_labels, weight, tx, viewing_epoch);
    name_hop_columns(plan, op);
    if (!weight) plan.columns.emplace_back(kRunWeightColumn);
    return;
  }
  auto expand = std::make_unique<execution::ExpandOperator>(std::move(plan.op), store, source,
                                                           edge_direction(op.direction), op.edge_type, tx, viewing_epoch);
  if (!target_labels.empty()) expand->require_target_labels(target_labels);
  plan.op = std::move(expand);
  name_hop_columns(plan, op);
}

void Planner::name_hop_columns(PhysicalPlan& plan, const ExpandOp& op) {
  if (op.edge_variable) {
    plan.columns.push_back(*op.edge_variable);
  } else {
    plan.columns.push_back("_anon_edge_" + std::to_string(anon_edge_counter++));
  }
  plan.columns.push_back(op.to_variable);
}

std::optional<common::Result<PhysicalPlan>> Planner::plan_closing_edge(const FilterOp& op) {
  if (!options.close_by_adjacency) return std::nullopt;
  const auto* expand = std::get_if<ExpandOp>(&op.input->data);
  if (!expand || !one_hop(*expand)) return std::nullopt;
  Conjuncts rest;
  std::optional<std::string> bound;
  for (const E* part : conjuncts_of(op.predicate)) {
    if (!bound) {
      bound = same_node(*part, expand->to_variable);
      if (bound) continue;
    }
    rest.push_back(part);
  }
  if (!bound) return std::nullopt;
  auto planned = plan_operator(*expand->input);
  if (!planned.ok()) return planned;
  PhysicalPlan plan = std::move(planned).value();
  auto from = plan.find(expand->from_variable);
  if (!from) {
    return common::Result<PhysicalPlan>(
        common::Error::internal("Source variable '" + expand->from_variable + "' not found in input columns"));
  }
  auto to = plan.find(*bound);
  auto source = [&] { return op.input->clone(); };
  if (!to || !plan.types()[*to].is(common::LogicalType::Kind::Node)) {
    // Not a node of the rows (a value of earlier rows, say): walked and
    // tested row by row.
    expand_over(plan, *from, *expand, {});
    if (auto status = add_filter(plan, op.predicate, source); !status.ok()) {
      return common::Result<PhysicalPlan>(std::move(status).error());
    }
    return common::Result<PhysicalPlan>(std::move(plan));
  }
  plan.op = std::make_unique<execution::ClosingEdgeOperator>(std::move(plan.op), store, *from, *to,
                                                             edge_direction(expand->direction), expand->edge_type, tx,
                                                             viewing_epoch);
  name_hop_columns(plan, *expand);
  if (!rest.empty()) {
    if (auto status = add_filter(plan, rest, source); !status.ok()) {
      return common::Result<PhysicalPlan>(std::move(status).error());
    }
  }
  return common::Result<PhysicalPlan>(std::move(plan));
}

std::optional<common::Result<PhysicalPlan>> Planner::plan_closing_count(const AggregateOp& op) {
  if (!options.close_by_adjacency || !op.input) return std::nullopt;
  // The rows: a filter naming the node an expansion reaches as a node bound
  // before (the closing edge), over label tests of the node a hop reached
  // just before it (the middle), over that hop.
  const auto* closing_filter = std::get_if<FilterOp>(&op.input->data);
  if (!closing_filter) return std::nullopt;
  const auto* closing = std::get_if<ExpandOp>(&closing_filter->input->data);
  if (!closing || !one_hop(*closing)) return std::nullopt;
  const LogicalOperator* below = closing->input.get();
  std::vector<const E*> middle_tests;
  while (const auto* f = std::get_if<FilterOp>(&below->data)) {
    for (const E* part : conjuncts_of(f->predicate)) middle_tests.push_back(part);
    below = f->input.get();
  }
  const auto* hop = std::get_if<ExpandOp>(&below->data);
  if (!hop || !one_hop(*hop)) return std::nullopt;
  const std::string& middle = hop->to_variable;
  const std::string& reached = closing->to_variable;

  std::optional<std::string> bound;
  for (const E* part : conjuncts_of(closing_filter->predicate)) {
    if (!bound) {
      bound = same_node(*part, reached);
      if (bound) continue;
    }
    middle_tests.push_back(part);
  }
  if (!bound) return std::nullopt;
  // The closing edge joins the middle node to `other`; walked from `other`
  // it goes in `direction`.
  std::string other;
  ExpandDirection direction;
  bool reached_is_middle = false;
  if (closing->from_variable == middle && *bound != middle) {
    other = *bound;
    direction = reversed(closing->direction);
    // Walked from the middle node, it reached `other`: from `other` it is
    // walked from the other end, which only a store listing incoming edges has.
    if (!store->has_backward_adjacency()) return std::nullopt;
  } else if (*bound == middle && closing->from_variable != middle) {
    other = closing->from_variable;
    direction = closing->direction;
    reached_is_middle = true;
  } else {
    return std::nullopt;
  }
  auto is_middle = [&](const std::string& name) { return name == middle || (reached_is_middle && name == reached); };
  std::vector<std::string> labels;
  for (const E* part : middle_tests) {
    auto test = pattern_label(*part);
    if (!test || !is_middle(test->variable)) return std::nullopt;
    labels.push_back(std::move(test->label));
  }
  // Nothing but the counts reads what the counted part binds.
  auto counted_name = [&](const std::string& name) {
    return name == middle || name == reached || (hop->edge_variable && name == *hop->edge_variable) ||
           (closing->edge_variable && name == *closing->edge_variable);
  };
  NameSet key_names;
  for (const auto& key : op.group_by) collect_variables(key, key_names);
  NameSet read = key_names;
  for (const auto& a : op.aggregates) {
    if (a.expression) collect_variables(*a.expression, read);
  }
  // The closing edge reaches `other` again under a name of its own: keys
  // reading that name read `other`'s column under it, where nothing here
  // reads `other` by its own name.
  const bool keyed_by_reached = !reached_is_middle && key_names.contains(reached) && !read.contains(other);
  for (const auto& name : key_names) {
    if (counted_name(name) && !(keyed_by_reached && name == reached)) return std::nullopt;
  }
  std::vector<bool> weighted;
  for (const auto& a : op.aggregates) {
    if (a.function != AggregateFunction::Count || a.distinct) return std::nullopt;
    if (!a.expression) {
      weighted.push_back(false);
      continue;
    }
    const auto* v = std::get_if<E::Variable>(&a.expression->data);
    if (!v) return std::nullopt;
    // A node or edge the counted part binds is never null: its count is
    // the rows'. A name of the rows is counted where it is not null.
    weighted.push_back(!counted_name(v->name));
  }

  // Where the rows' edges are parallel, a row per run of them, weighed.
  run_hops_ = weighable_hops(*hop->input);
  auto planned = plan_operator(*hop->input);
  run_hops_.clear();
  if (!planned.ok()) return planned;
  PhysicalPlan plan = std::move(planned).value();
  auto walk_column = plan.find(hop->from_variable);
  auto other_column = plan.find(other);
  const auto node = common::LogicalType::Kind::Node;
  const bool fits = walk_column && other_column && plan.types()[*walk_column].is(node) &&
                    plan.types()[*other_column].is(node) && !plan.find(middle) && !plan.find(reached);
  if (!fits) {
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan rows, plan_operator(*op.input));
    return aggregate_rows(std::move(rows), *op.input, op, std::nullopt);
  }
  // The hop's and the closing edge's columns, had they been made, would
  // have taken a number each.
  if (!hop->edge_variable) ++anon_edge_counter;
  if (!closing->edge_variable) ++anon_edge_counter;
  execution::ClosingLeg hop_leg{*walk_column, edge_direction(hop->direction), hop->edge_type};
  execution::ClosingLeg closing_leg{*other_column, edge_direction(direction), closing->edge_type};
  // The node bound first changes least often from row to row: its
  // adjacency is the one kept and looked up.
  const bool probe_closing = *other_column <= *walk_column;
  plan.op = std::make_unique<execution::ClosingCountOperator>(
      std::move(plan.op), store, probe_closing ? std::move(closing_leg) : std::move(hop_leg),
      probe_closing ? std::move(hop_leg) : std::move(closing_leg), std::move(labels), tx, viewing_epoch,
      plan.find(kRunWeightColumn));
  if (keyed_by_reached) plan.columns[*other_column] = reached;
  plan.columns.emplace_back(kHiddenColumn);
  const size_t counts = plan.width() - 1;
  return aggregate_rows(std::move(plan), *hop->input, op, counts, false, weighted);
}

}  // namespace velmora::query
