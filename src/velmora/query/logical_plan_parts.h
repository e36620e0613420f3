/*
 * Lists the immediate child operators and expressions of a plan node. for_each_part visits the
 * node's variant and hands the payload to operator_parts or expression_parts, which pass each
 * owned operator to the first callback and each owned expression to the second, skipping null
 * pointers and absent optionals. Subquery plans reach the operator callback even when the node is
 * an expression. holds_subquery is one walk built on top of these helpers.
 */
#pragma once

#include <type_traits>
#include <variant>

#include "velmora/query/logical_plan_operator.h"

namespace velmora::query {

// Calls `on_operator(child)` for every operator and `on_expression(e)` for
// every expression that `node` holds directly (not their own parts), in
// declaration order, skipping absent optional parts. `node` may be const or
// not; the callbacks receive references of the same constness. Subquery
// plans are the operator parts of ExistsSubquery and CountSubquery. These
// are the building blocks of the walks that must not recurse.
template <class Node, class OnOperator, class OnExpression>
void for_each_part(Node& node, OnOperator&& on_operator, OnExpression&& on_expression);

namespace parts_detail {

// Strips const so one branch matches both a const and a mutable payload.
template <class T, class U>
inline constexpr bool is = std::is_same_v<std::remove_const_t<T>, U>;

template <class Ptr, class F>
void child(Ptr& p, F& f) {
  // Absent children, stored as null, are skipped rather than passed on.
  if (p) f(*p);
}

template <class List, class G>
void pair_values(List& list, G& g) {
  // Only the values reach the callback; the names of a property list or map are not parts.
  for (auto& entry : list) g(entry.second);
}

template <class P, class F, class G>
void expression_parts(P& e, F& f, G& g) {
  using E = LogicalExpression;
  if constexpr (is<P, E::Binary>) {
    child(e.left, g);
    child(e.right, g);
  } else if constexpr (is<P, E::Unary>) {
    child(e.operand, g);
  } else if constexpr (is<P, E::FunctionCall>) {
    for (auto& a : e.args) g(a);
  } else if constexpr (is<P, E::List>) {
    for (auto& a : e.items) g(a);
  } else if constexpr (is<P, E::Map>) {
    pair_values(e.entries, g);
  } else if constexpr (is<P, E::IndexAccess>) {
    child(e.base, g);
    child(e.index, g);
  } else if constexpr (is<P, E::SliceAccess>) {
    child(e.base, g);
    child(e.start, g);
    child(e.end, g);
  } else if constexpr (is<P, E::Case>) {
    child(e.operand, g);
    for (auto& [when, then] : e.when_clauses) {
      g(when);
      g(then);
    }
    child(e.else_clause, g);
  } else if constexpr (is<P, E::ListComprehension>) {
    child(e.list_expr, g);
    child(e.filter_expr, g);
    child(e.map_expr, g);
  } else if constexpr (is<P, E::ExistsSubquery> || is<P, E::CountSubquery>) {
    // A subquery's plan goes to the operator callback; its outer names are strings and are not
    // visited.
    child(e.plan, f);
  }
}

template <class P, class F, class G>
void operator_parts(P& p, F& f, G& g) {
  // Their only part is the input operator; names, labels, hop bounds and triple components are not
  // visited.
  if constexpr (is<P, NodeScanOp> || is<P, EdgeScanOp> || is<P, ExpandOp> || is<P, DistinctOp> ||
                is<P, DeleteNodeOp> || is<P, DeleteEdgeOp> || is<P, AddLabelOp> ||
                is<P, RemoveLabelOp> || is<P, TripleScanOp>) {
    child(p.input, f);
  } else if constexpr (is<P, FilterOp>) {
    g(p.predicate);
    child(p.input, f);
  } else if constexpr (is<P, ProjectOp>) {
    for (auto& item : p.projections) g(item.expression);
    child(p.input, f);
  } else if constexpr (is<P, JoinOp>) {
    // Both children come before the conditions, following JoinOp's field order.
    child(p.left, f);
    child(p.right, f);
    for (auto& c : p.conditions) {
      g(c.left);
      g(c.right);
    }
  } else if constexpr (is<P, AggregateOp>) {
    for (auto& e : p.group_by) g(e);
    for (auto& a : p.aggregates) {
      // An aggregate without argument, such as count(), contributes no expression.
      if (a.expression) g(*a.expression);
    }
    child(p.input, f);
  } else if constexpr (is<P, LimitOp> || is<P, SkipOp>) {
    // A count that is already a number has no expression part.
    if (auto* e = std::get_if<LogicalExpression>(&p.count)) g(*e);
    child(p.input, f);
  } else if constexpr (is<P, SortOp>) {
    for (auto& k : p.keys) g(k.expression);
    child(p.input, f);
  } else if constexpr (is<P, CreateNodeOp>) {
    for (auto& n : p.nodes) pair_values(n.properties, g);
    child(p.input, f);
  } else if constexpr (is<P, CreateEdgeOp> || is<P, SetPropertyOp>) {
    pair_values(p.properties, g);
    child(p.input, f);
  } else if constexpr (is<P, ReturnOp>) {
    for (auto& item : p.items) g(item.expression);
    child(p.input, f);
  } else if constexpr (is<P, UnionOp>) {
    // Union inputs are held directly, so each is passed as it is, with no null to skip.
    for (auto& op : p.inputs) f(op);
  } else if constexpr (is<P, LeftJoinOp>) {
    child(p.left, f);
    child(p.right, f);
    if (p.condition) g(*p.condition);
  } else if constexpr (is<P, AntiJoinOp>) {
    child(p.left, f);
    child(p.right, f);
  } else if constexpr (is<P, BindOp> || is<P, UnwindOp>) {
    g(p.expression);
    child(p.input, f);
  } else if constexpr (is<P, MergeOp>) {
    pair_values(p.match_properties, g);
    pair_values(p.on_create, g);
    pair_values(p.on_match, g);
    child(p.input, f);
  }
}

}  // namespace parts_detail

template <class Node, class OnOperator, class OnExpression>
void for_each_part(Node& node, OnOperator&& on_operator, OnExpression&& on_expression) {
  // Any other node type fails to compile here rather than visiting nothing.
  static_assert(parts_detail::is<Node, LogicalOperator> || parts_detail::is<Node, LogicalExpression>);
  std::visit(
      [&](auto& payload) {
        if constexpr (parts_detail::is<Node, LogicalOperator>) {
          // Empty operators and expression kinds without children, such as Literal or Variable,
          // match no branch and yield nothing.
          parts_detail::operator_parts(payload, on_operator, on_expression);
        } else {
          parts_detail::expression_parts(payload, on_operator, on_expression);
        }
      },
      node.data);
}

// Whether `e` holds an EXISTS or COUNT subquery anywhere in it.
inline bool holds_subquery(const LogicalExpression& e) {
  using E = LogicalExpression;
  if (e.is(E::Kind::ExistsSubquery) || e.is(E::Kind::CountSubquery)) return true;
  bool found = false;
  // Once found is true, the short-circuit skips the recursive call on the remaining parts.
  // Operator parts are ignored because a subquery is already caught by its own kind. For example,
  // in a Binary And whose right side is an ExistsSubquery, the left operand gives false and the
  // right gives true.
  for_each_part(e, [](const LogicalOperator&) {}, [&](const E& part) { found = found || holds_subquery(part); });
  return found;
}

}  // namespace velmora::query
