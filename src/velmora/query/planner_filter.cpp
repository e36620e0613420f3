// Planning of filters, with the EXISTS subqueries of their conditions.
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/expression/expression_predicate.h"
#include "velmora/execution/operator/expand/exists_hop_operator.h"
#include "velmora/execution/operator/filter/filter_operator.h"
#include "velmora/execution/operator/set/distinct.h"
#include "velmora/execution/operator/share/shared_rows.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/exists_hop.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_expression.h"
#include "velmora/query/planner_support.h"
#include "velmora/query/subquery_outer_names.h"

namespace velmora::query {

namespace {

using execution::Expression;

// True when the subquery plan holds an expansion; "Unsupported EXISTS
// subquery pattern" when it holds anything but scans, expansions, filters and joins.
common::Result<bool> check_exists_plan(const LogicalOperator& root) {
  bool has_edge = false;
  std::vector<const LogicalOperator*> work{&root};
  while (!work.empty()) {
    const LogicalOperator* op = work.back();
    work.pop_back();
    switch (op->kind()) {
      case LogicalOperator::Kind::Expand: has_edge = true; [[fallthrough]];
      case LogicalOperator::Kind::NodeScan:
      case LogicalOperator::Kind::Filter:
      case LogicalOperator::Kind::Join:
      case LogicalOperator::Kind::LeftJoin:
        for_each_part(*op, [&](const LogicalOperator& child) { work.push_back(&child); },
                      [](const LogicalExpression&) {});
        break;
      default: return common::Error::internal("Unsupported EXISTS subquery pattern");
    }
  }
  return has_edge;
}

bool holds_exists(const LogicalExpression& e) {
  if (e.is(LogicalExpression::Kind::ExistsSubquery)) return true;
  bool found = false;
  for_each_part(e, [](const LogicalOperator&) {}, [&](const LogicalExpression& part) {
    found = found || holds_exists(part);
  });
  return found;
}

// In the plan of an EXISTS given its rows: the copy of the filter's input
// the distinct values of `names` are taken from (the input of a projection
// of exactly those names under a DISTINCT, below the conditions beside the
// EXISTS, which are tested again over the input's rows); null when there is
// none.
const LogicalOperator* given_rows_source(const LogicalOperator& plan, const std::vector<std::string>& names) {
  std::vector<const LogicalOperator*> work{&plan};
  while (!work.empty()) {
    const LogicalOperator* op = work.back();
    work.pop_back();
    if (const auto* d = std::get_if<DistinctOp>(&op->data); d && d->input) {
      const auto* p = std::get_if<ProjectOp>(&d->input->data);
      if (p && p->input && p->projections.size() == names.size() &&
          std::equal(names.begin(), names.end(), p->projections.begin(), [](const std::string& n, const Projection& item) {
            const auto* v = std::get_if<LogicalExpression::Variable>(&item.expression.data);
            return !item.alias && v && v->name == n;
          })) {
        const LogicalOperator* rows = p->input.get();
        // A filter without subqueries over rows that passed it already
        // lets them all through again.
        const auto* beside = std::get_if<FilterOp>(&rows->data);
        if (beside && beside->input && !holds_exists(beside->predicate)) rows = beside->input.get();
        return rows;
      }
    }
    for_each_part(*op, [&](const LogicalOperator& child) { work.push_back(&child); },
                  [](const LogicalExpression&) {});
  }
  return nullptr;
}

}  // namespace

// Answers each EXISTS of a filter's condition over the filter's input rows:
// a bare one-hop pattern from a node of the row is tested per row; anything
// richer (labels, property maps, a WHERE, several hops) is planned as the
// subquery's own rows, reduced to the distinct values of the variables it
// shares with the input and left-joined to the input with a marker column.
// A subquery whose conditions read variables of the input that its patterns
// do not bind runs over the distinct values of those (from `source`, a plan
// whose rows hold every row of the input), which then key the join as well.
class Planner::ExistsJoiner final : public ExistsPlanner {
 public:
  ExistsJoiner(Planner& planner, PhysicalPlan& input, const FilterSource& source)
      : planner_(planner), input_(input), source_(source) {}

  common::Result<Expression> plan_exists(const LogicalExpression::ExistsSubquery& e) override {
    // A plan given its rows already (see exists_over_rows) was checked then
    // and runs as it is.
    const bool given_rows = !e.outer.empty();
    if (!given_rows) {
      VELMORA_ASSIGN_OR_RETURN(bool has_edge, check_exists_plan(*e.plan));
      if (!has_edge) return common::Error::internal("EXISTS subquery must contain an edge pattern");
      if (one_hop_from_input(*e.plan)) return convert_exists(*e.plan);
      if (planner_.options.exists_walk) {
        if (auto walk = walk_hop(*e.plan)) return std::move(*walk);
      }
    }
    for (const auto& name : e.outer) {
      if (!input_.find(name)) return common::Error::internal("EXISTS subquery reads variables it cannot be given here");
    }
    std::vector<std::string> outer;
    if (!given_rows) {
      for (const auto& name : subquery_outer_names(*e.plan)) {
        if (input_.find(name)) outer.push_back(name);
      }
    }
    std::optional<LogicalOperator> over_rows;
    if (!outer.empty()) {
      if (!source_) return common::Error::internal("EXISTS subquery reads variables it cannot be given here");
      // The first scan of the subquery starts from the input's node where
      // the input has it.
      const NodeScanOp* first = subquery_first_scan(*e.plan);
      if (first && input_.find(first->variable)) outer.push_back(first->variable);
      std::vector<Projection> items;
      for (const auto& name : outer) items.push_back({LogicalExpression::variable(name), std::nullopt});
      LogicalOperator rows = DistinctOp{box(ProjectOp{std::move(items), box(source_())})};
      over_rows = subquery_over_rows(*e.plan, std::move(rows), outer);
    }

    // Given rows are the input's own: read once, for the subquery and for the
    // filter alike.
    const LogicalOperator* source = given_rows ? given_rows_source(*e.plan, e.outer) : nullptr;
    if (source && planner_.options.share_exists_rows) {
      auto rows = std::make_shared<execution::SharedRows>(std::move(input_.op));
      input_.op = std::make_unique<execution::SharedRowsReader>(rows);
      planner_.shared_input_ = SharedInput{source, std::move(rows), input_.columns};
    }
    // A subquery on its own has its conditions placed as the query's are
    // (so that a scan of a node sought by its id or a value seeks it).
    std::optional<LogicalOperator> placed;
    if (!over_rows && !given_rows && planner_.options.place_conjuncts) placed = place_conjuncts(e.plan->clone());
    auto planned = planner_.plan_operator(over_rows ? *over_rows : placed ? *placed : *e.plan);
    planner_.shared_input_.reset();
    VELMORA_ASSIGN_OR_RETURN(PhysicalPlan sub, std::move(planned));
    std::vector<size_t> input_keys;
    std::vector<size_t> sub_keys;
    shared_keys(input_, sub, input_keys, sub_keys);
    // The subquery's distinct key values, each with a true marker.
    std::vector<Expression> items;
    std::vector<std::string> names;
    for (size_t k = 0; k < sub_keys.size(); ++k) {
      items.push_back(Expression::column(sub_keys[k]));
      names.push_back(sub.columns[sub_keys[k]]);
      sub_keys[k] = k;
    }
    items.push_back(Expression::literal(common::Value::boolean(true)));
    std::string marker = "#exists" + std::to_string(planner_.exists_counter_++);
    names.push_back(marker);
    planner_.project(sub, std::move(items));
    sub.columns = std::move(names);
    sub.op = std::make_unique<execution::DistinctOperator>(std::move(sub.op));
    // The values of outer variables are the rows' own, a null among them.
    input_ = hash_join(std::move(input_), std::move(sub), std::move(input_keys), std::move(sub_keys),
                       execution::JoinType::Left, over_rows.has_value() || given_rows);
    return Expression::unary(execution::UnaryOp::IsNotNull, Expression::variable(marker));
  }

 private:
  // One hop from a node of the input to a node of the subquery's own with
  // labels and conditions of that node and the edge only: a walk of each
  // row's edges, answered in a marker column; none for another plan.
  std::optional<common::Result<Expression>> walk_hop(const LogicalOperator& plan) {
    auto is_node = [&](const std::string& name) {
      auto column = input_.find(name);
      return column && input_.types()[*column].is(common::LogicalType::Kind::Node);
    };
    auto is_name = [&](const std::string& name) { return input_.find(name).has_value(); };
    auto shape = exists_hop_shape(plan, is_node, is_name, planner_.store->has_backward_adjacency());
    if (!shape) return std::nullopt;
    execution::ExistsHop hop;
    hop.source_column = *input_.find(shape->source);
    hop.direction = edge_direction(shape->direction);
    hop.edge_type = shape->edge_type;
    hop.source_labels = std::move(shape->source_labels);
    hop.target_labels = std::move(shape->target_labels);
    if (!shape->conditions.empty()) {
      std::vector<LogicalExpression> parts;
      for (const LogicalExpression* part : shape->conditions) parts.push_back(part->clone());
      LogicalExpression condition = conjunction(std::move(parts));
      auto converted = convert_expression(condition, nullptr, planner_.options.label_ids);
      if (!converted.ok()) return common::Result<Expression>(std::move(converted).error());
      hop.condition = std::move(converted).value();
      hop.edge_name = shape->edge.value_or(std::string());
      hop.target_name = shape->target;
    }
    input_.op = std::make_unique<execution::ExistsHopOperator>(std::move(input_.op), planner_.store, std::move(hop),
                                                               planner_.tx, planner_.viewing_epoch);
    std::string marker = "#exists" + std::to_string(planner_.exists_counter_++);
    input_.columns.push_back(marker);
    return common::Result<Expression>(Expression::variable(std::move(marker)));
  }

  // An expansion straight from a scanned node of the input, whose other end
  // and edge are the subquery's own: what the per-row test answers.
  bool one_hop_from_input(const LogicalOperator& plan) const {
    const auto* expand = std::get_if<ExpandOp>(&plan.data);
    if (!expand || !expand->input) return false;
    const auto* scan = std::get_if<NodeScanOp>(&expand->input->data);
    if (!scan || scan->label || scan->input || scan->variable != expand->from_variable) return false;
    auto source = input_.find(scan->variable);
    if (!source || !input_.types()[*source].is(common::LogicalType::Kind::Node)) return false;
    if (input_.find(expand->to_variable)) return false;
    return !expand->edge_variable || !input_.find(*expand->edge_variable);
  }

  Planner& planner_;
  PhysicalPlan& input_;
  const FilterSource& source_;
};

common::Result<PhysicalPlan> Planner::plan_filter(const FilterOp& op) {
  if (auto seek = plan_seek(op)) return std::move(*seek);
  if (auto closing = plan_closing_edge(op)) return std::move(*closing);
  if (const auto* expand = std::get_if<ExpandOp>(&op.input->data); expand && options.label_ids) {
    // Labels of the node an expansion reaches are tested in the expansion,
    // before any row is built for an edge that leads elsewhere.
    std::vector<std::string> labels;
    Conjuncts rest;
    for (const LogicalExpression* part : conjuncts_of(op.predicate)) {
      auto test = pattern_label(*part);
      if (test && test->variable == expand->to_variable) {
        labels.push_back(std::move(test->label));
      } else {
        rest.push_back(part);
      }
    }
    if (!labels.empty()) {
      VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_expand(*expand, labels));
      if (!rest.empty()) VELMORA_TRY(add_filter(plan, rest, [&] { return op.input->clone(); }));
      return plan;
    }
  }
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*op.input));
  VELMORA_TRY(add_filter(plan, op.predicate, [&] { return op.input->clone(); }));
  return plan;
}

common::Status Planner::add_filter(PhysicalPlan& plan, const LogicalExpression& predicate,
                                   const FilterSource& source) {
  const LogicalExpression* parts[] = {&predicate};
  return add_filter(plan, parts, source);
}

common::Status Planner::add_filter(PhysicalPlan& plan, std::span<const LogicalExpression* const> parts,
                                   const FilterSource& source) {
  if (options.exists_walk && parts.size() > 1) {
    // The parts without EXISTS first: the EXISTS are asked only about the
    // rows that pass them.
    std::vector<const LogicalExpression*> plain, asking;
    for (const LogicalExpression* part : parts) (holds_exists(*part) ? asking : plain).push_back(part);
    if (!plain.empty() && !asking.empty()) {
      VELMORA_TRY(add_filter(plan, plain, source));
      return add_filter(plan, asking, source);
    }
  }
  ExistsJoiner exists(*this, plan, source);
  common::Result<Expression> condition = [&]() -> common::Result<Expression> {
    if (parts.size() == 1) return convert_expression(*parts.front(), &exists, options.label_ids);
    std::vector<Expression> converted;
    converted.reserve(parts.size());
    for (const LogicalExpression* part : parts) {
      VELMORA_ASSIGN_OR_RETURN(Expression e, convert_expression(*part, &exists, options.label_ids));
      converted.push_back(std::move(e));
    }
    // A balanced AND, evaluated in the parts' order.
    while (converted.size() > 1) {
      std::vector<Expression> next;
      next.reserve((converted.size() + 1) / 2);
      for (size_t i = 0; i + 1 < converted.size(); i += 2) {
        next.push_back(
            Expression::binary(std::move(converted[i]), execution::BinaryOp::And, std::move(converted[i + 1])));
      }
      if (converted.size() % 2) next.push_back(std::move(converted.back()));
      converted = std::move(next);
    }
    return std::move(converted.front());
  }();
  if (!condition.ok()) return std::move(condition).error();
  auto filter = std::make_unique<execution::ExpressionPredicate>(std::move(condition).value(), plan.column_map(),
                                                                 store, viewing_epoch, tx);
  plan.op = std::make_unique<execution::FilterOperator>(std::move(plan.op), std::move(filter));
  return {};
}

}  // namespace velmora::query
