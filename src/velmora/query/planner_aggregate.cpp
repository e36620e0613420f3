// Planning of aggregation: grouping keys and aggregate functions, with the
// properties they read projected into columns first.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/expand/expand_count_operator.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/count_plan_memo.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_count.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

using execution::AggregateKind;

// count(x) counts the non-null values of x; count() counts rows.
AggregateKind aggregate_kind(AggregateFunction f, bool has_argument) {
  switch (f) {
    case AggregateFunction::Count: return has_argument ? AggregateKind::CountNonNull : AggregateKind::Count;
    case AggregateFunction::Sum: return AggregateKind::Sum;
    case AggregateFunction::Avg: return AggregateKind::Avg;
    case AggregateFunction::Min: return AggregateKind::Min;
    case AggregateFunction::Max: return AggregateKind::Max;
    case AggregateFunction::Collect: break;
  }
  return AggregateKind::Collect;
}

// The columns holding the properties that grouping keys and aggregates read,
// each (variable, property) once. They are found here, never by a name in
// the plan's columns, where a user's name could stand.
using PropertyColumns = absl::flat_hash_map<std::pair<std::string, std::string>, size_t>;

// The input column of a grouping key or an aggregate's argument.
common::Result<size_t> resolve_expression_to_column_with_properties(const LogicalExpression& e, const ColumnMap& map,
                                                                    const PropertyColumns& properties) {
  if (const auto* var = std::get_if<LogicalExpression::Variable>(&e.data)) {
    auto it = map.find(var->name);
    if (it == map.end()) return variable_not_found(var->name);
    return it->second;
  }
  if (const auto* prop = std::get_if<LogicalExpression::Property>(&e.data)) {
    auto it = properties.find(std::make_pair(prop->variable, prop->property));
    if (it == properties.end()) {
      return common::Error::internal("Property column not found for " + prop->variable + "." + prop->property);
    }
    return it->second;
  }
  return common::Error::internal("Cannot resolve expression to column: " + display(e));
}

}  // namespace

common::Result<PhysicalPlan> Planner::plan_aggregate(const AggregateOp& op) {
  if (options.count_from_walk) {
    auto estimate = [this](const std::vector<std::string>& labels) {
      double n = static_cast<double>(store->node_count());
      figures.push_back({ReadFigure::Kind::Nodes, {}, n});
      for (const auto& label : labels) {
        const double with = static_cast<double>(store->node_count_with_label(label));
        figures.push_back({ReadFigure::Kind::NodesWithLabel, label, with});
        n = std::min(n, with);
      }
      return n;
    };
    const bool lists_incoming = store->has_backward_adjacency();
    if (count_memo && count_memo->owns(op)) {
      const std::optional<CountPlan>* count = count_memo->find(op, estimate, lists_incoming);
      if (!count) {
        count = &count_memo->remember(op, estimate, lists_incoming, options.place_conjuncts,
                                      options.weighted_aggregates);
      }
      if (*count) return plan_counted_aggregate(op, **count);
    } else if (auto count = count_plan(op, estimate, lists_incoming, options.place_conjuncts,
                                       options.weighted_aggregates)) {
      return plan_counted_aggregate(op, *count);
    }
  }
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  return aggregate_rows(std::move(plan), op, std::nullopt);
}

common::Result<PhysicalPlan> Planner::plan_counted_aggregate(const AggregateOp& op, const CountPlan& count) {
  // Rows that start from every node but matter only through a hop counted
  // from it list only the nodes that can have such edges.
  const LogicalOperator* bottom = &count.rows;
  while (const auto* f = std::get_if<FilterOp>(&bottom->data)) bottom = f->input.get();
  const auto* scan = std::get_if<NodeScanOp>(&bottom->data);
  if (options.edge_end_scans && !count.optional && scan && !scan->label && !scan->input) {
    for (const CountedHop& hop : count.hops) {
      if (hop.from != scan->variable || hop.direction == ExpandDirection::Both) continue;
      edge_end_scan_ = EdgeEndScan{hop.from, hop.edge_type, hop.direction == ExpandDirection::Incoming};
      break;
    }
  }
  auto planned = plan_operator(count.rows);
  edge_end_scan_.reset();
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, std::move(planned));
  for (const CountedHop& hop : count.hops) {
    auto source = plan.find(hop.from);
    if (!source && !count.optional) {
      return common::Error::internal("Source variable '" + hop.from + "' not found in input columns");
    }
    if (!source || !plan.types()[*source].is(common::LogicalType::Kind::Node)) {
      // A value of earlier rows in a node's place (it matches no node), or
      // a left join on no node of the left side: the rows decide.
      VELMORA_ASSIGN_OR_RETURN(PhysicalPlan rows, plan_operator(*op.input));
      return aggregate_rows(std::move(rows), op, std::nullopt);
    }
  }
  std::vector<execution::HopCount> hops;
  for (const CountedHop& hop : count.hops) {
    const size_t source = *plan.find(hop.from);
    hops.push_back(
        {source, edge_direction(hop.direction), hop.edge_type, hop.target_labels, hop.edge_types, hop.source_labels});
    // The hop's edge column, had it been made, would have taken a number.
    if (hop.anonymous_edge) ++anon_edge_counter;
  }
  plan.op = std::make_unique<execution::ExpandCountOperator>(std::move(plan.op), store, std::move(hops), tx,
                                                             viewing_epoch, count.optional);
  plan.columns.emplace_back(kHiddenColumn);
  const size_t counts = plan.width() - 1;
  return aggregate_rows(std::move(plan), op, counts, count.one_row_per_group, count.weighted);
}

common::Result<PhysicalPlan> Planner::aggregate_rows(PhysicalPlan plan, const AggregateOp& op,
                                                     std::optional<size_t> counts, bool one_row_per_group,
                                                     const std::vector<bool>& weighted) {
  const ColumnMap map = plan.column_map();
  // With counts, whether aggregate i adds them up (else it reads its
  // argument, each row weighing its count).
  auto adds_counts = [&](size_t i) { return counts && (i >= weighted.size() || !weighted[i]); };

  // Every property a key or an aggregate reads becomes one unnamed column
  // appended to the input's.
  PropertyColumns properties;
  std::vector<ExtraColumn> extra;
  auto collect = [&](const LogicalExpression& e) -> common::Status {
    const auto* prop = std::get_if<LogicalExpression::Property>(&e.data);
    if (!prop) return {};
    auto source = map.find(prop->variable);
    if (source == map.end()) return variable_not_found(prop->variable, " for property projection");
    auto [slot, added] = properties.try_emplace(std::make_pair(prop->variable, prop->property), 0);
    if (!added) return {};
    slot->second = plan.width() + extra.size();
    extra.push_back({execution::Expression::property_of(source->second, prop->property), std::string(kHiddenColumn)});
    return {};
  };
  for (const auto& e : op.group_by) VELMORA_TRY(collect(e));
  for (size_t i = 0; i < op.aggregates.size(); ++i) {
    const auto& a = op.aggregates[i];
    if (a.expression && !adds_counts(i)) VELMORA_TRY(collect(*a.expression));
  }
  if (!extra.empty()) append_columns(plan, std::move(extra));

  PhysicalPlan out;
  std::vector<size_t> group_columns;
  for (const auto& e : op.group_by) {
    VELMORA_ASSIGN_OR_RETURN(size_t column, resolve_expression_to_column_with_properties(e, map, properties));
    group_columns.push_back(column);
    out.columns.push_back(default_column_name(e));
  }
  std::vector<execution::AggregateExpr> aggregates;
  for (size_t i = 0; i < op.aggregates.size(); ++i) {
    const auto& a = op.aggregates[i];
    execution::AggregateExpr agg;
    if (adds_counts(i)) {
      agg.column = *counts;
      agg.function = AggregateKind::SumOfCounts;
    } else {
      agg.weight = counts;
      if (a.expression) {
        VELMORA_ASSIGN_OR_RETURN(size_t column,
                                 resolve_expression_to_column_with_properties(*a.expression, map, properties));
        agg.column = column;
      }
      agg.function = aggregate_kind(a.function, a.expression.has_value());
      agg.distinct = a.distinct;
    }
    agg.alias = a.alias;
    aggregates.push_back(std::move(agg));
    out.columns.push_back(a.alias ? *a.alias : aggregate_column_name(a.function));
  }
  if (counts && one_row_per_group && !group_columns.empty()) {
    // Each row is its group: its keys and its count, as they stand.
    std::vector<execution::Expression> items;
    for (size_t c : group_columns) items.push_back(execution::Expression::column(c));
    for (size_t a = 0; a < aggregates.size(); ++a) items.push_back(execution::Expression::column(*counts));
    project(plan, std::move(items));
    plan.columns = std::move(out.columns);
    return plan;
  }
  if (group_columns.empty()) {
    out.op = std::make_unique<execution::SimpleAggregateOperator>(std::move(plan.op), std::move(aggregates));
  } else {
    out.op = std::make_unique<execution::HashAggregateOperator>(std::move(plan.op), std::move(group_columns),
                                                                std::move(aggregates));
  }
  return out;
}

}  // namespace velmora::query
