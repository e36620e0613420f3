/*
 * Builds, moves, destroys and deep-copies logical plan expressions, each of which holds one
 * variant alternative in data. Builders box operands into owned children, move assignment detaches
 * the old tree before taking the new one, and clone walks the variant to copy each owned child and
 * subquery plan. The subquery alternatives define their special members here, where
 * LogicalOperator is a complete type, because destroying their owned plan pointer needs that type.
 */
#include "velmora/query/logical_plan_expression.h"

#include "velmora/query/logical_plan_operator.h"
#include "velmora/query/logical_plan_teardown.h"

namespace velmora::query {

using E = LogicalExpression;

E::ExistsSubquery::ExistsSubquery(OperatorPtr p) noexcept : plan(std::move(p)) {}
E::ExistsSubquery::ExistsSubquery(ExistsSubquery&&) noexcept = default;
E::ExistsSubquery& E::ExistsSubquery::operator=(ExistsSubquery&&) noexcept = default;
E::ExistsSubquery::~ExistsSubquery() = default;

E::CountSubquery::CountSubquery(OperatorPtr p) noexcept : plan(std::move(p)) {}
E::CountSubquery::CountSubquery(CountSubquery&&) noexcept = default;
E::CountSubquery& E::CountSubquery::operator=(CountSubquery&&) noexcept = default;
E::CountSubquery::~CountSubquery() = default;

// Value-initializing Literal gives a default common::Value and parameter_slot 0, so a fresh
// expression is not a parameter slot.
LogicalExpression::LogicalExpression() noexcept : data(Literal{}) {}
LogicalExpression::LogicalExpression(LogicalExpression&&) noexcept = default;

LogicalExpression& LogicalExpression::operator=(LogicalExpression&& other) noexcept {
  // Self-move is skipped: moving data into old first would otherwise also empty other, which is
  // the same object.
  if (this != &other) {
    // `other` may live inside this tree: the old tree goes only after it is taken.
    Data old(std::move(data));
    data = std::move(other.data);
  }
  return *this;
}

// The body runs before data's own destructor, so destroy_contents sees the whole tree while it is
// still intact.
LogicalExpression::~LogicalExpression() { destroy_contents(*this); }

LogicalExpression LogicalExpression::binary(LogicalExpression left, BinaryOp op,
                                            LogicalExpression right) {
  // Each operand is moved into a new heap node; the arguments are taken by value, so callers pass
  // temporaries or std::move.
  return Binary{box(std::move(left)), op, box(std::move(right))};
}

LogicalExpression LogicalExpression::unary(UnaryOp op, LogicalExpression operand) {
  return Unary{op, box(std::move(operand))};
}

LogicalExpression LogicalExpression::call(std::string name, std::vector<LogicalExpression> args) {
  return FunctionCall{std::move(name), std::move(args)};
}

LogicalExpression LogicalExpression::exists(OperatorPtr plan) {
  // The outer names start empty, as translation leaves them.
  return ExistsSubquery(std::move(plan));
}

ExpressionPtr box(LogicalExpression e) { return std::make_unique<LogicalExpression>(std::move(e)); }

namespace {

// A null child, such as an absent slice bound or else clause, stays null in the copy.
ExpressionPtr clone_ptr(const ExpressionPtr& p) { return p ? box(p->clone()) : nullptr; }

std::vector<LogicalExpression> clone_list(const std::vector<LogicalExpression>& items) {
  std::vector<LogicalExpression> out;
  out.reserve(items.size());
  for (const auto& e : items) out.push_back(e.clone());
  return out;
}

OperatorPtr clone_plan(const OperatorPtr& p) { return p ? box(p->clone()) : nullptr; }

}  // namespace

// Recursive: expressions come from the parser, whose depth bound keeps this shallow.
LogicalExpression LogicalExpression::clone() const {
  return std::visit(
      [](const auto& v) -> LogicalExpression {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Binary>) {
          return Binary{clone_ptr(v.left), v.op, clone_ptr(v.right)};
        } else if constexpr (std::is_same_v<T, Unary>) {
          return Unary{v.op, clone_ptr(v.operand)};
        } else if constexpr (std::is_same_v<T, FunctionCall>) {
          return FunctionCall{v.name, clone_list(v.args)};
        } else if constexpr (std::is_same_v<T, List>) {
          return List{clone_list(v.items)};
        } else if constexpr (std::is_same_v<T, Map>) {
          Map out;
          out.entries.reserve(v.entries.size());
          // Keys are copied and kept in their order, duplicates included.
          for (const auto& [k, e] : v.entries) out.entries.emplace_back(k, e.clone());
          return out;
        } else if constexpr (std::is_same_v<T, IndexAccess>) {
          return IndexAccess{clone_ptr(v.base), clone_ptr(v.index)};
        } else if constexpr (std::is_same_v<T, SliceAccess>) {
          return SliceAccess{clone_ptr(v.base), clone_ptr(v.start), clone_ptr(v.end)};
        } else if constexpr (std::is_same_v<T, Case>) {
          Case out{clone_ptr(v.operand), {}, clone_ptr(v.else_clause)};
          out.when_clauses.reserve(v.when_clauses.size());
          for (const auto& [w, t] : v.when_clauses) out.when_clauses.emplace_back(w.clone(), t.clone());
          return out;
        } else if constexpr (std::is_same_v<T, ListComprehension>) {
          return ListComprehension{v.variable, clone_ptr(v.list_expr), clone_ptr(v.filter_expr),
                                   clone_ptr(v.map_expr)};
        } else if constexpr (std::is_same_v<T, ExistsSubquery>) {
          ExistsSubquery copy(clone_plan(v.plan));
          // The outer names are copied too, so a copy of a subquery already set to run over outer
          // rows keeps matching on the same names.
          copy.outer = v.outer;
          return copy;
        } else if constexpr (std::is_same_v<T, CountSubquery>) {
          return CountSubquery(clone_plan(v.plan));
        } else {
          // Literal, Variable, Property, Parameter, Labels, Type and Id reach here; a Literal's
          // parameter_slot is copied along with its value.
          return T(v);  // no parts: a plain copy
        }
      },
      data);
}

}  // namespace velmora::query
