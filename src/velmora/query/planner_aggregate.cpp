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
#include "velmora/execution/operator/expand/expand_sum_operator.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/count_plan_memo.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner_expression.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_count.h"
#include "velmora/query/planner_support.h"
#include "velmora/query/recorded_figures.h"
#include "velmora/query/row_estimate.h"
#include "velmora/query/weighed_rows.h"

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

// A grouping worth taking by node first needs this many rows per node.
constexpr double kRowsPerNode = 2;

// How the aggregates of a first grouping by node are merged by value.
std::optional<AggregateKind> merged_kind(const execution::AggregateExpr& a) {
  switch (a.function) {
    case AggregateKind::Count:
    case AggregateKind::CountNonNull:
      if (a.distinct) return std::nullopt;
      [[fallthrough]];
    case AggregateKind::SumOfCounts: return AggregateKind::SumOfCounts;
    case AggregateKind::Sum:
      if (a.distinct) return std::nullopt;
      return AggregateKind::SumOfSums;
    case AggregateKind::Min: return AggregateKind::Min;
    case AggregateKind::Max: return AggregateKind::Max;
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<std::optional<size_t>> Planner::node_grouped_keys(const PhysicalPlan& plan, const LogicalOperator& rows,
                                                              const AggregateOp& op, double& groups) {
  if (!options.group_by_node) return {};
  const ColumnMap map = plan.column_map();
  std::vector<std::optional<size_t>> keys(op.group_by.size());
  std::vector<std::string> nodes;
  for (size_t k = 0; k < op.group_by.size(); ++k) {
    const auto* prop = std::get_if<LogicalExpression::Property>(&op.group_by[k].data);
    if (!prop) continue;
    auto column = map.find(prop->variable);
    if (column == map.end() || !plan.types()[column->second].is(common::LogicalType::Kind::Node)) continue;
    keys[k] = column->second;
    if (std::find(nodes.begin(), nodes.end(), prop->variable) == nodes.end()) nodes.push_back(prop->variable);
  }
  if (nodes.empty()) return {};
  for (const auto& a : op.aggregates) {
    if (a.distinct && a.function != AggregateFunction::Min && a.function != AggregateFunction::Max) return {};
    if (a.function == AggregateFunction::Avg || a.function == AggregateFunction::Collect) return {};
  }
  // It pays where a node stands in several rows: its property is then read
  // once instead of once per row, and the rows are grouped by a number.
  // The figures read are noted: a kept tree is planned again when they move.
  const StoreFigures store_figures(*store);
  RecordedFigures recorded(store_figures);
  auto estimate = estimate_rows(rows, recorded);
  bool pays = false;
  if (estimate) {
    groups = 1;
    for (const auto& name : nodes) groups *= estimate->nodes_of(name);
    pays = estimate->rows >= kRowsPerNode * std::max(1.0, groups);
  }
  for (auto& read : std::move(recorded).take()) figures.push_back(std::move(read));
  if (!pays) return {};
  return keys;
}

common::Result<PhysicalPlan> Planner::group_by_node(PhysicalPlan plan, const AggregateOp& op,
                                                    const std::vector<std::optional<size_t>>& by_node,
                                                    const std::vector<size_t>& group_columns,
                                                    std::vector<execution::AggregateExpr> aggregates,
                                                    std::vector<std::string> names, double node_groups) {
  // First by the nodes (and the other keys): each node's properties are
  // read once, for its group.
  std::vector<size_t> first_keys;
  std::vector<size_t> key_at;
  for (size_t column : group_columns) {
    auto it = std::find(first_keys.begin(), first_keys.end(), column);
    key_at.push_back(static_cast<size_t>(it - first_keys.begin()));
    if (it == first_keys.end()) first_keys.push_back(column);
  }
  std::vector<execution::AggregateExpr> merged;
  for (const auto& a : aggregates) {
    execution::AggregateExpr m;
    m.function = *merged_kind(a);
    m.column = first_keys.size() + merged.size();
    m.alias = a.alias;
    merged.push_back(std::move(m));
  }
  const size_t width = first_keys.size();
  std::vector<execution::Expression> items;
  // A group's keys are its node's when every node is a key of its own.
  bool nodes_are_keys = true;
  for (size_t k = 0; k < op.group_by.size(); ++k) {
    if (!by_node[k]) {
      items.push_back(execution::Expression::column(key_at[k]));
      continue;
    }
    const auto& prop = std::get<LogicalExpression::Property>(op.group_by[k].data);
    items.push_back(execution::Expression::property_of(key_at[k], prop.property));
    bool keyed = false;
    for (size_t j = 0; j < op.group_by.size(); ++j) keyed = keyed || (!by_node[j] && group_columns[j] == *by_node[k]);
    nodes_are_keys = nodes_are_keys && keyed;
  }
  if (!nodes_are_keys) {
    // A node's sum is a part of its group's: handed on exactly, so that the
    // group's total is that of its rows, whatever the parts.
    for (auto& a : aggregates) {
      if (a.function == AggregateKind::Sum) a.function = AggregateKind::PartialSum;
    }
  }
  PhysicalPlan grouped;
  auto by_nodes = std::make_unique<execution::HashAggregateOperator>(std::move(plan.op), std::move(first_keys),
                                                                    std::move(aggregates));
  // Merged again by value below: a node's rows may come in several parts.
  if (!nodes_are_keys) by_nodes->regrouped();
  execution::HashAggregateOperator& first = *by_nodes;
  grouped.op = std::move(by_nodes);
  grouped.columns.assign(width + merged.size(), std::string(kHiddenColumn));
  for (size_t a = 0; a < merged.size(); ++a) items.push_back(execution::Expression::column(width + a));
  project(grouped, std::move(items));
  if (nodes_are_keys) {
    grouped.columns = std::move(names);
    return grouped;
  }
  // Then by the values: two nodes may have the same.
  std::vector<size_t> keys(op.group_by.size());
  for (size_t k = 0; k < keys.size(); ++k) keys[k] = k;
  for (size_t a = 0; a < merged.size(); ++a) merged[a].column = keys.size() + a;
  auto by_values = std::make_unique<execution::HashAggregateOperator>(std::move(grouped.op), std::move(keys),
                                                                     std::move(merged));
  // Copies on several threads merge by node, then group by value once,
  // where the nodes are few enough for one thread to group.
  if (options.merge_by_node && node_groups < static_cast<double>(execution::HashAggregateOperator::kFewGroups)) {
    by_values->merges_below(first);
  }
  PhysicalPlan out;
  out.op = std::move(by_values);
  out.columns = std::move(names);
  return out;
}

common::Result<PhysicalPlan> Planner::plan_aggregate(const AggregateOp& op) {
  if (auto closing = plan_closing_count(op)) return std::move(*closing);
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
                                      options.weighted_aggregates, options.summed_hops);
      }
      if (*count) return plan_counted_aggregate(op, **count);
    } else if (auto count = count_plan(op, estimate, lists_incoming, options.place_conjuncts,
                                       options.weighted_aggregates, options.summed_hops)) {
      return plan_counted_aggregate(op, *count);
    }
  }
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  return aggregate_rows(std::move(plan), *op.input, op, std::nullopt);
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
  // Where the rows' edges are parallel, a row per run of them, weighed.
  if (!count.optional && count.summed.empty()) run_hops_ = weighable_hops(count.rows);
  auto planned = plan_operator(count.rows);
  run_hops_.clear();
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
      return aggregate_rows(std::move(rows), *op.input, op, std::nullopt);
    }
  }
  if (!count.summed.empty()) return plan_summed_aggregate(op, count, std::move(plan));
  std::vector<execution::HopCount> hops;
  for (const CountedHop& hop : count.hops) {
    const size_t source = *plan.find(hop.from);
    hops.push_back(
        {source, edge_direction(hop.direction), hop.edge_type, hop.target_labels, hop.edge_types, hop.source_labels});
    // The hop's edge column, had it been made, would have taken a number.
    if (hop.anonymous_edge) ++anon_edge_counter;
  }
  plan.op = std::make_unique<execution::ExpandCountOperator>(std::move(plan.op), store, std::move(hops), tx,
                                                             viewing_epoch, count.optional,
                                                             plan.find(kRunWeightColumn));
  plan.columns.emplace_back(kHiddenColumn);
  const size_t counts = plan.width() - 1;
  return aggregate_rows(std::move(plan), count.rows, op, counts, count.one_row_per_group, count.weighted);
}

common::Result<PhysicalPlan> Planner::plan_summed_aggregate(const AggregateOp& op, const CountPlan& count,
                                                            PhysicalPlan plan) {
  const CountedHop& hop = count.hops.front();
  const ColumnMap columns = plan.column_map();
  std::vector<execution::HopSum> sums;
  for (const auto& summed : count.summed) {
    if (!summed) continue;
    execution::HopSum sum{summed->property, std::nullopt, summed->factor_left};
    if (summed->factor) {
      auto factor = convert_computable(*summed->factor);
      if (!factor.ok()) {
        // A factor only rows can compute: the rows decide.
        VELMORA_ASSIGN_OR_RETURN(PhysicalPlan rows, plan_operator(*op.input));
        return aggregate_rows(std::move(rows), *op.input, op, std::nullopt);
      }
      sum.factor = std::move(factor).value();
    }
    sums.push_back(std::move(sum));
  }
  execution::HopCount walked{*plan.find(hop.from), edge_direction(hop.direction), hop.edge_type, hop.target_labels,
                             {}, {}};
  const size_t sum_count = sums.size();
  plan.op = std::make_unique<execution::ExpandSumOperator>(std::move(plan.op), store, std::move(walked),
                                                           std::move(sums), columns, tx, viewing_epoch);
  const size_t counts = plan.width();
  std::vector<std::optional<size_t>> sum_columns;
  for (size_t i = 0, next = counts + 1; i < count.summed.size(); ++i) {
    sum_columns.push_back(count.summed[i] ? std::optional<size_t>(next++) : std::nullopt);
  }
  for (size_t i = 0; i <= sum_count; ++i) plan.columns.emplace_back(kHiddenColumn);
  return aggregate_rows(std::move(plan), count.rows, op, counts, false, count.weighted, sum_columns);
}

common::Result<PhysicalPlan> Planner::aggregate_rows(PhysicalPlan plan, const LogicalOperator& rows,
                                                     const AggregateOp& op, std::optional<size_t> counts,
                                                     bool one_row_per_group, const std::vector<bool>& weighted,
                                                     const std::vector<std::optional<size_t>>& summed) {
  const ColumnMap map = plan.column_map();
  auto summed_at = [&](size_t i) { return i < summed.size() ? summed[i] : std::nullopt; };
  // With counts, whether aggregate i adds them up (else it reads its
  // argument, each row weighing its count).
  auto adds_counts = [&](size_t i) { return counts && !summed_at(i) && (i >= weighted.size() || !weighted[i]); };
  // Rows of sums along a hop hold a node each already.
  double node_groups = 0;
  const std::vector<std::optional<size_t>> by_node = one_row_per_group || !summed.empty()
                                                         ? std::vector<std::optional<size_t>>()
                                                         : node_grouped_keys(plan, rows, op, node_groups);

  // Every property a key or an aggregate reads becomes one unnamed column
  // appended to the input's (a key read per group is not read per row).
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
  for (size_t k = 0; k < op.group_by.size(); ++k) {
    if (by_node.empty() || !by_node[k]) VELMORA_TRY(collect(op.group_by[k]));
  }
  for (size_t i = 0; i < op.aggregates.size(); ++i) {
    const auto& a = op.aggregates[i];
    if (a.expression && !adds_counts(i) && !summed_at(i)) VELMORA_TRY(collect(*a.expression));
  }
  if (!extra.empty()) append_columns(plan, std::move(extra));

  PhysicalPlan out;
  std::vector<size_t> group_columns;
  for (size_t k = 0; k < op.group_by.size(); ++k) {
    const auto& e = op.group_by[k];
    if (!by_node.empty() && by_node[k]) {
      group_columns.push_back(*by_node[k]);
    } else {
      VELMORA_ASSIGN_OR_RETURN(size_t column, resolve_expression_to_column_with_properties(e, map, properties));
      group_columns.push_back(column);
    }
    out.columns.push_back(default_column_name(e));
  }
  std::vector<execution::AggregateExpr> aggregates;
  for (size_t i = 0; i < op.aggregates.size(); ++i) {
    const auto& a = op.aggregates[i];
    execution::AggregateExpr agg;
    if (adds_counts(i)) {
      agg.column = *counts;
      agg.function = AggregateKind::SumOfCounts;
    } else if (auto column = summed_at(i)) {
      // The row's sum along its hop stands for the sum of its rows.
      agg.column = *column;
      agg.function = AggregateKind::SumOfSums;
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
  if (!by_node.empty()) return group_by_node(std::move(plan), op, by_node, group_columns, std::move(aggregates),
                                             std::move(out.columns), node_groups);
  if (group_columns.empty()) {
    out.op = std::make_unique<execution::SimpleAggregateOperator>(std::move(plan.op), std::move(aggregates));
  } else {
    out.op = std::make_unique<execution::HashAggregateOperator>(std::move(plan.op), std::move(group_columns),
                                                                std::move(aggregates));
  }
  return out;
}

}  // namespace velmora::query
