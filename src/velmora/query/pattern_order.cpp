#include "velmora/query/pattern_order.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/optional_rows.h"
#include "velmora/query/pattern_graph.h"
#include "velmora/query/pattern_search.h"
#include "velmora/query/translator.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;
using Kind = LogicalOperator::Kind;

// The names an aggregation reads when every aggregate is a plain count of
// rows or of a variable; none otherwise.
std::optional<CountedNames> counted_names(const AggregateOp& op) {
  CountedNames out;
  for (const auto& a : op.aggregates) {
    if (a.function != AggregateFunction::Count || a.distinct) return std::nullopt;
    if (!a.expression) continue;
    const auto* v = std::get_if<E::Variable>(&a.expression->data);
    if (!v) return std::nullopt;
    out.arguments.insert(v->name);
  }
  for (const auto& key : op.group_by) collect_variables(key, out.keys);
  return out;
}

// Builds the region anew in a chosen order, moving its conditions and input
// out of the old operators.
class Builder {
 public:
  Builder(PatternGraph& g, const GraphFigures& figures) : g_(g), figures_(figures) {
    // Labels written on scans become label tests, unless a condition tests them already.
    for (uint32_t n = 0; n < g.nodes.size(); ++n) {
      for (const auto& label : g.nodes[n].scan_labels) {
        const bool tested = std::any_of(g.conditions.begin(), g.conditions.end(), [&](const PatternCondition& c) {
          return c.kind == ConditionKind::Label && c.nodes[0] == n && c.label == label;
        });
        if (tested) continue;
        NameSet names;
        names.insert(g.nodes[n].name);
        pending_.push_back({label_test(g.nodes[n].name, label), std::move(names), n, label});
      }
    }
    for (auto& c : g.conditions) {
      const bool is_label = c.kind == ConditionKind::Label;
      pending_.push_back({std::move(*c.expression), std::move(c.names), is_label ? c.nodes[0] : kNoNode,
                          is_label ? c.label : std::string()});
    }
  }

  LogicalOperator build(const PatternOrder& order) {
    LogicalOperator tree;
    NameSet bound;
    bool first = true;
    for (const PatternPart& part : order.parts) {
      NameSet local;
      LogicalOperator sub = start(part, local);
      place(sub, local);
      for (const PatternStep& step : part.steps) {
        walk(sub, step, local);
        place(sub, local);
      }
      if (first) {
        tree = std::move(sub);
        bound = std::move(local);
        first = false;
        continue;
      }
      tree = JoinOp{box(std::move(tree)), box(std::move(sub)), JoinType::Cross, {}};
      for (const auto& name : local) bound.insert(name);
      place(tree, bound);
    }
    // What reads a name bound elsewhere (a subquery's own nodes) goes on top.
    std::vector<E> rest;
    for (auto& c : pending_) {
      if (!c.placed) rest.push_back(std::move(c.expression));
    }
    if (!rest.empty()) tree = FilterOp{conjunction(std::move(rest)), box(std::move(tree))};
    return tree;
  }

 private:
  static constexpr uint32_t kNoNode = ~uint32_t{0};

  struct Pending {
    E expression;
    NameSet names;
    uint32_t label_of = kNoNode;  // a label test of this node
    std::string label;
    bool placed = false;
  };

  LogicalOperator start(const PatternPart& part, NameSet& local) {
    if (!part.start) {
      local = g_.input_names;
      return std::move(*g_.input);
    }
    const PatternNode& node = g_.nodes[*part.start];
    local.insert(node.name);
    // The scan lists the rarest label's nodes; its test is then done.
    std::optional<std::string> label;
    for (const auto& l : node.labels) {
      if (!label || figures_.nodes_with_label(l) < figures_.nodes_with_label(*label)) label = l;
    }
    if (label) {
      for (auto& c : pending_) {
        if (!c.placed && c.label_of == *part.start && c.label == *label) {
          c.placed = true;
          break;
        }
      }
    }
    return NodeScanOp{node.name, std::move(label), nullptr};
  }

  void walk(LogicalOperator& sub, const PatternStep& step, NameSet& local) {
    const PatternEdge& e = g_.edges[step.edge];
    const std::string& from = g_.nodes[step.reversed ? e.to : e.from].name;
    const std::string& to = g_.nodes[step.reversed ? e.from : e.to].name;
    std::string reached = to;
    if (local.contains(to)) {
      // The node again: reached under a fresh name that must be the same node.
      reached = rand_id::next_name();
      NameSet names;
      names.insert(reached);
      names.insert(to);
      pending_.insert(pending_.begin(), Pending{E::binary(E::variable(reached), BinaryOp::Eq, E::variable(to)),
                                                std::move(names), kNoNode, {}, false});
    }
    local.insert(reached);
    if (e.variable) local.insert(*e.variable);
    sub = ExpandOp{from, reached, e.variable, step.reversed ? reversed(e.direction) : e.direction, e.type, 1, 1,
                   box(std::move(sub))};
  }

  // One filter over `op` of the conditions every name of which `names` binds.
  void place(LogicalOperator& op, const NameSet& names) {
    std::vector<E> here;
    for (auto& c : pending_) {
      if (c.placed) continue;
      bool ready = true;
      for (const auto& n : c.names) ready = ready && names.contains(n);
      if (!ready) continue;
      here.push_back(std::move(c.expression));
      c.placed = true;
    }
    if (!here.empty()) op = FilterOp{conjunction(std::move(here)), box(std::move(op))};
  }

  PatternGraph& g_;
  const GraphFigures& figures_;
  std::vector<Pending> pending_;  // label tests first, then the conditions bottom-up
};

class Orderer {
 public:
  Orderer(const GraphFigures& figures, bool count_from_walk, bool closing)
      : figures_(figures), counts_(count_from_walk), closing_(closing) {}

  void visit(LogicalOperator& op, const CountedNames* counting) {
    if (is_pattern_operator(op)) {
      region(op, counting);
      return;
    }
    if (auto* a = std::get_if<AggregateOp>(&op.data)) {
      if (!a->input) return;
      auto names = counts_ ? counted_names(*a) : std::nullopt;
      visit(*a->input, names ? &*names : nullptr);
      return;
    }
    if (auto* j = std::get_if<LeftJoinOp>(&op.data)) {
      // The optional side is matched on its own and joined; its plan is
      // left as written (the planner counts its usual form), unless it was
      // given the rows it is asked about (optional_over_rows): then it
      // starts from them.
      if (j->left) visit(*j->left, nullptr);
      if (j->right && optional_rows_source(*j->right)) visit(*j->right, nullptr);
      return;
    }
    for_each_part(op, [&](LogicalOperator& child) { visit(child, nullptr); }, [](E&) {});
  }

 private:
  void region(LogicalOperator& root, const CountedNames* counting) {
    PatternRegion r = read_pattern(root);
    for (LogicalOperator* below : r.below) visit(*below, nullptr);
    if (!r.graph || r.graph->edges.empty()) return;
    PatternGraph& g = *r.graph;
    auto better = better_order(g, figures_, counting, closing_);
    if (!better) return;
    LogicalOperator rebuilt = Builder(g, figures_).build(*better);
    root = std::move(rebuilt);
  }

  const GraphFigures& figures_;
  bool counts_;
  bool closing_;
};

// Whether the plan expands anywhere (outside subqueries): most small plans do
// not and have nothing to order.
bool expands(const LogicalOperator& root) {
  absl::InlinedVector<const LogicalOperator*, 16> work{&root};
  while (!work.empty()) {
    const LogicalOperator* op = work.back();
    work.pop_back();
    if (op->is(Kind::Expand)) return true;
    for_each_part(*op, [&](const LogicalOperator& child) { work.push_back(&child); }, [](const E&) {});
  }
  return false;
}

// Orders the plans of the EXISTS subqueries that run over given rows (see
// exists_over_rows), nested ones first: they start from those rows.
void order_subqueries(LogicalOperator& root, const GraphFigures& figures, bool count_from_walk, bool closing) {
  std::vector<LogicalOperator*> plans;
  absl::InlinedVector<LogicalOperator*, 16> work{&root};
  absl::InlinedVector<E*, 16> expressions;
  while (!work.empty() || !expressions.empty()) {
    if (!expressions.empty()) {
      E* e = expressions.back();
      expressions.pop_back();
      auto* exists = std::get_if<E::ExistsSubquery>(&e->data);
      for_each_part(
          *e,
          [&](LogicalOperator& plan) {
            if (exists && !exists->outer.empty()) plans.push_back(&plan);
            work.push_back(&plan);
          },
          [&](E& part) { expressions.push_back(&part); });
      continue;
    }
    LogicalOperator* op = work.back();
    work.pop_back();
    for_each_part(*op, [&](LogicalOperator& child) { work.push_back(&child); },
                  [&](E& e) { expressions.push_back(&e); });
  }
  // Found outside in: the innermost first.
  for (auto it = plans.rbegin(); it != plans.rend(); ++it) {
    if (expands(**it)) Orderer(figures, count_from_walk, closing).visit(**it, nullptr);
  }
}

}  // namespace

LogicalOperator order_patterns(LogicalOperator root, const GraphFigures& figures, bool count_from_walk,
                               bool close_by_adjacency) {
  order_subqueries(root, figures, count_from_walk, close_by_adjacency);
  if (expands(root)) Orderer(figures, count_from_walk, close_by_adjacency).visit(root, nullptr);
  return root;
}

}  // namespace velmora::query
