/*
 * Walks the expression tree through one child visitor, for_each_child, which knows the
 * sub-expressions of each node kind. reads_row, reads_graph and for_each_column pass it
 * `row_parts_only = true`, so they skip the filter and map of a list comprehension, which see only
 * the element. for_each_node and clone reach every part. Leaf nodes have no children and are
 * copied whole.
 */
#include "velmora/execution/expression/expression.h"

#include <type_traits>

namespace velmora::execution {

namespace {

// Calls f on every direct sub-expression (ListComprehension: its list only
// when `row_parts_only`, as the other parts never see the row).
template <class F>
void for_each_child(const Expression& e, bool row_parts_only, F&& f) {
  // Literal, Variable, Property, Id, Labels, Type, ExistsSubquery and LabelTest match no branch
  // below, so f is never called for them.
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        // Optional parts (Case operand and else, slice bounds, comprehension filter and map) may
        // be null and are skipped here.
        auto sub = [&](const Expression::Ptr& p) {
          if (p) f(*p);
        };
        if constexpr (std::is_same_v<N, Expression::Binary>) {
          sub(n.left);
          sub(n.right);
        } else if constexpr (std::is_same_v<N, Expression::Unary>) {
          sub(n.operand);
        } else if constexpr (std::is_same_v<N, Expression::FunctionCall>) {
          // Arguments, list items and map values are held by value and can never be null, so they
          // go to f directly.
          for (const auto& a : n.args) f(a);
        } else if constexpr (std::is_same_v<N, Expression::List>) {
          for (const auto& a : n.items) f(a);
        } else if constexpr (std::is_same_v<N, Expression::Map>) {
          for (const auto& entry : n.entries) f(entry.second);
        } else if constexpr (std::is_same_v<N, Expression::IndexAccess>) {
          sub(n.base);
          sub(n.index);
        } else if constexpr (std::is_same_v<N, Expression::SliceAccess>) {
          sub(n.base);
          sub(n.start);
          sub(n.end);
        } else if constexpr (std::is_same_v<N, Expression::Case>) {
          sub(n.operand);
          // Each WHEN is visited before its THEN, in clause order.
          for (const auto& wt : n.when_clauses) {
            f(wt.when);
            f(wt.then);
          }
          sub(n.else_clause);
        } else if constexpr (std::is_same_v<N, Expression::ListComprehension>) {
          sub(n.list_expr);
          if (!row_parts_only) {
            sub(n.filter_expr);
            sub(n.map_expr);
          }
        }
      },
      e.node);
}

// A null child stays null, so optional parts keep their absence in the copy.
Expression::Ptr clone_ptr(const Expression::Ptr& p) { return p ? Expression::box(p->clone()) : nullptr; }

}  // namespace

// Members initialise in declaration order, so `name` is already the moved-in member when
// function_named reads it; the function is looked up once, here.
Expression::FunctionCall::FunctionCall(std::string name_, std::vector<Expression> args_)
    : name(std::move(name_)), args(std::move(args_)), function(function_named(name)) {}

// Only a Variable bound to a column (column >= 0) counts: Expression::column(3) gives 3, an
// unbound Variable (-1) and every other kind give none.
std::optional<size_t> Expression::column_reference() const noexcept {
  const auto* v = std::get_if<Variable>(&node);
  if (!v || v->column < 0) return std::nullopt;
  return static_cast<size_t>(v->column);
}

// The listed kinds read their input column themselves; any other node reads the row only if some
// row part below it does, so a Literal, or a comprehension whose filter mentions only the element,
// gives false.
bool Expression::reads_row() const noexcept {
  switch (tag()) {
    case Tag::Variable:
    case Tag::Property:
    case Tag::Id:
    case Tag::Labels:
    case Tag::Type:
    case Tag::ExistsSubquery:
    case Tag::LabelTest: return true;
    default: break;
  }
  bool reads = false;
  // The || stops recursion into further children once one child has been found to read the row.
  for_each_child(*this, true, [&](const Expression& child) { reads = reads || child.reads_row(); });
  return reads;
}

// Variable and Id are absent here: they read the row but not the store, while type(), labels() and
// hasLabel() calls do read it whatever their arguments are.
bool Expression::reads_graph() const noexcept {
  switch (tag()) {
    case Tag::Property:
    case Tag::Labels:
    case Tag::Type:
    case Tag::ExistsSubquery:
    case Tag::LabelTest: return true;
    case Tag::FunctionCall: {
      const auto& f = std::get<FunctionCall>(node);
      if (f.function == Function::Type || f.function == Function::Labels || f.function == Function::HasLabel)
        return true;
      break;
    }
    default: break;
  }
  bool reads = false;
  for_each_child(*this, true, [&](const Expression& child) { reads = reads || child.reads_graph(); });
  return reads;
}

// Nodes are picked by shape: any node with both `variable` and `column` members (Property, Id,
// Labels, Type, ExistsSubquery, LabelTest) is reported like a Variable, unbound ones as -1 and
// position-built ones with an empty name.
void Expression::for_each_column(const std::function<void(const std::string&, Column)>& f) const {
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Variable>) {
          f(n.name, n.column);
        } else if constexpr (requires { n.variable; n.column; }) {
          f(n.variable, n.column);
        }
      },
      node);
  for_each_child(*this, true, [&](const Expression& child) { child.for_each_column(f); });
}

// Pre-order: f sees a node before its children, and a change f makes to a node's children is what
// the walk then descends into.
void Expression::for_each_node(const std::function<void(Expression&)>& f) {
  f(*this);
  // The children are this node's own: changing them changes nothing shared.
  for_each_child(*this, false, [&](const Expression& child) { const_cast<Expression&>(child).for_each_node(f); });
}

// Pointer children are copied through clone_ptr; a FunctionCall is rebuilt through its
// constructor, so its function is looked up again from the name.
Expression Expression::clone() const {
  return std::visit(
      [](const auto& n) -> Expression {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Binary>) {
          return {Binary{clone_ptr(n.left), clone_ptr(n.right), n.op}};
        } else if constexpr (std::is_same_v<N, Unary>) {
          return {Unary{clone_ptr(n.operand), n.op}};
        } else if constexpr (std::is_same_v<N, FunctionCall>) {
          std::vector<Expression> args;
          for (const auto& a : n.args) args.push_back(a.clone());
          return {FunctionCall(n.name, std::move(args))};
        } else if constexpr (std::is_same_v<N, List>) {
          std::vector<Expression> items;
          for (const auto& a : n.items) items.push_back(a.clone());
          return {List{std::move(items)}};
        } else if constexpr (std::is_same_v<N, Map>) {
          std::vector<std::pair<std::string, Expression>> entries;
          for (const auto& [k, v] : n.entries) entries.emplace_back(k, v.clone());
          return {Map{std::move(entries)}};
        } else if constexpr (std::is_same_v<N, IndexAccess>) {
          return {IndexAccess{clone_ptr(n.base), clone_ptr(n.index)}};
        } else if constexpr (std::is_same_v<N, SliceAccess>) {
          return {SliceAccess{clone_ptr(n.base), clone_ptr(n.start), clone_ptr(n.end)}};
        } else if constexpr (std::is_same_v<N, Case>) {
          std::vector<WhenThen> whens;
          for (const auto& wt : n.when_clauses) whens.push_back({wt.when.clone(), wt.then.clone()});
          return {Case{clone_ptr(n.operand), std::move(whens), clone_ptr(n.else_clause)}};
        } else if constexpr (std::is_same_v<N, ListComprehension>) {
          return {ListComprehension{n.variable, clone_ptr(n.list_expr), clone_ptr(n.filter_expr),
                                    clone_ptr(n.map_expr)}};
        } else {
          // Leaves keep their bound column, label id and parameter slot.
          return {n};  // leaves: copied as they are
        }
      },
      node);
}

}  // namespace velmora::execution
