/*
 * Gathers variable names from logical plans into a NameSet: the names an expression reads, every
 * name in an operator subtree, and the columns a subtree's rows carry. The two collectors use an
 * explicit stack that adds each node's own names (operator fields or expression fields) and
 * reaches children through for_each_part, so deep trees do not deepen the call stack. output_names
 * instead recurses over inputs and returns nullopt for any operator it does not model.
 */
#include "velmora/query/logical_plan_variables.h"

#include "absl/container/inlined_vector.h"
#include <variant>
#include <vector>

#include "velmora/query/logical_plan_names.h"
#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// Two overloads, so that an absent optional name (an edge variable or an alias) adds nothing,
// while a plain string is always inserted.
void add(NameSet& out, const std::string& name) { out.insert(name); }
void add(NameSet& out, const std::optional<std::string>& name) {
  if (name) out.insert(*name);
}

// The variables an operator names in its own fields (not in its expressions).
void operator_names(const LogicalOperator& op, NameSet& out) {
  // Types with no explicit branch but with a `variable` member fall to the requires branch; others
  // add nothing here, though the caller still walks their expressions and children.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ExpandOp>) {
          add(out, p.from_variable);
          add(out, p.to_variable);
          add(out, p.edge_variable);
        } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
          for (const auto& n : p.nodes) add(out, n.variable);
        } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
          add(out, p.variable);
          add(out, p.from_variable);
          add(out, p.to_variable);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          for (const auto& item : p.projections) add(out, item.alias);
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          for (const auto& item : p.items) add(out, item.alias);
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          for (const auto& a : p.aggregates) add(out, a.alias);
        } else if constexpr (std::is_same_v<T, TripleScanOp>) {
          // Only components that are variables contribute; constant subject, predicate or object
          // terms are skipped, and the optional graph component is checked on its own.
          for (const TripleComponent* c : {&p.subject, &p.predicate, &p.object}) {
            if (const auto* v = std::get_if<TripleComponent::Variable>(&c->data)) add(out, v->name);
          }
          if (p.graph) {
            if (const auto* v = std::get_if<TripleComponent::Variable>(&p.graph->data)) add(out, v->name);
          }
        } else if constexpr (requires { p.variable; }) {
          add(out, p.variable);
        }
      },
      op.data);
}

// Only kinds that name a variable in their own fields add it; every other kind contributes through
// its subexpressions, which the walk visits.
void expression_names(const E& e, NameSet& out) {
  switch (e.kind()) {
    case E::Kind::Variable: add(out, std::get<E::Variable>(e.data).name); break;
    case E::Kind::Property: add(out, std::get<E::Property>(e.data).variable); break;
    case E::Kind::Labels: add(out, std::get<E::Labels>(e.data).variable); break;
    case E::Kind::Type: add(out, std::get<E::Type>(e.data).variable); break;
    case E::Kind::Id: add(out, std::get<E::Id>(e.data).variable); break;
    case E::Kind::ListComprehension: add(out, std::get<E::ListComprehension>(e.data).variable); break;
    default: break;
  }
}

// Walks every operator and expression below `start`, adding their names.
template <class Start>
void walk(const Start& start, NameSet& out) {
  using Node = std::variant<const LogicalOperator*, const E*>;
  // Mixed stack of operators and expressions: for_each_part pushes children of both kinds, so a
  // subquery plan inside an expression is walked too.
  absl::InlinedVector<Node, 32> work{&start};
  while (!work.empty()) {
    Node node = work.back();
    work.pop_back();
    auto on_operator = [&](const LogicalOperator& op) { work.emplace_back(&op); };
    auto on_expression = [&](const E& e) { work.emplace_back(&e); };
    if (const auto* op = std::get_if<const LogicalOperator*>(&node)) {
      operator_names(**op, out);
      for_each_part(**op, on_operator, on_expression);
    } else {
      const E& e = *std::get<const E*>(node);
      expression_names(e, out);
      for_each_part(e, on_operator, on_expression);
    }
  }
}

}  // namespace

// Binary nodes push right before left, so left is popped first and names keep left-to-right order;
// for example a.x = b.y adds a, then b.
void collect_variables(const LogicalExpression& root, NameSet& out) {
  // Conditions are mostly made of these kinds: they are walked here, the
  // rest (subqueries, lists, calls) by the general walk.
  absl::InlinedVector<const E*, 8> work{&root};
  while (!work.empty()) {
    const E& e = *work.back();
    work.pop_back();
    switch (e.kind()) {
      case E::Kind::Literal:
      case E::Kind::Parameter: break;
      case E::Kind::Variable:
      case E::Kind::Property:
      case E::Kind::Labels: expression_names(e, out); break;
      case E::Kind::Binary: {
        const auto& b = std::get<E::Binary>(e.data);
        if (b.right) work.push_back(b.right.get());
        if (b.left) work.push_back(b.left.get());
        break;
      }
      case E::Kind::Unary:
        if (const auto& operand = std::get<E::Unary>(e.data).operand) work.push_back(operand.get());
        break;
      // Any other kind hands its whole subtree to walk, which also reaches the names inside
      // subqueries and list comprehensions.
      default: walk(e, out); break;
    }
  }
}

void collect_all_variables(const LogicalOperator& op, NameSet& out) { walk(op, out); }

// Returns nullopt as soon as any input's columns are unknown, so a partial set is never reported.
std::optional<NameSet> output_names(const LogicalOperator& op) {
  using Kind = LogicalOperator::Kind;
  switch (op.kind()) {
    case Kind::NodeScan: {
      const auto& s = std::get<NodeScanOp>(op.data);
      NameSet out;
      if (s.input) {
        auto input = output_names(*s.input);
        if (!input) return std::nullopt;
        out = std::move(*input);
      }
      out.insert(s.variable);
      return out;
    }
    case Kind::Expand: {
      const auto& e = std::get<ExpandOp>(op.data);
      auto out = output_names(*e.input);
      if (!out) return std::nullopt;
      if (e.edge_variable) out->insert(*e.edge_variable);
      out->insert(e.to_variable);
      return out;
    }
    case Kind::Filter: return output_names(*std::get<FilterOp>(op.data).input);
    case Kind::Distinct: return output_names(*std::get<DistinctOp>(op.data).input);
    case Kind::Project: {
      NameSet out;
      for (const auto& p : std::get<ProjectOp>(op.data).projections) {
        // An unaliased projection takes the planner's default column name for its expression;
        // input columns are not carried past a Project.
        out.insert(p.alias ? *p.alias : default_column_name(p.expression));
      }
      return out;
    }
    case Kind::Join: {
      const auto& j = std::get<JoinOp>(op.data);
      // Only inner and cross joins are modelled; any other join type gives no known columns.
      if (j.join_type != JoinType::Inner && j.join_type != JoinType::Cross) return std::nullopt;
      auto out = output_names(*j.left);
      auto right = output_names(*j.right);
      if (!out || !right) return std::nullopt;
      for (const auto& name : *right) out->insert(name);
      return out;
    }
    case Kind::LeftJoin: {
      const auto& j = std::get<LeftJoinOp>(op.data);
      auto out = output_names(*j.left);
      auto right = output_names(*j.right);
      if (!out || !right) return std::nullopt;
      for (const auto& name : *right) out->insert(name);
      return out;
    }
    default: return std::nullopt;
  }
}

}  // namespace velmora::query
