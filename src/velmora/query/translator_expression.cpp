// Expressions of the syntax tree become expressions of the plan, one to one.
// The walk recurses over the expression tree, whose height the parser bounds;
// each kind has its own small function, so that a deep tree takes little
// stack. Subqueries do not nest the walk: their plans are translated after
// the expression that holds them, from a list.
#include <utility>

#include "velmora/query/gql_translator.h"
#include "velmora/query/translator.h"

namespace velmora::query {

using common::Result;
using common::Status;
using E = LogicalExpression;
using G = gql::Expression;

namespace {

BinaryOp binary_op_of(gql::AstBinaryOp op) {
  switch (op) {
    case gql::AstBinaryOp::Eq: return BinaryOp::Eq;
    case gql::AstBinaryOp::Ne: return BinaryOp::Ne;
    case gql::AstBinaryOp::Lt: return BinaryOp::Lt;
    case gql::AstBinaryOp::Le: return BinaryOp::Le;
    case gql::AstBinaryOp::Gt: return BinaryOp::Gt;
    case gql::AstBinaryOp::Ge: return BinaryOp::Ge;
    case gql::AstBinaryOp::And: return BinaryOp::And;
    case gql::AstBinaryOp::Or: return BinaryOp::Or;
    case gql::AstBinaryOp::Add: return BinaryOp::Add;
    case gql::AstBinaryOp::Sub: return BinaryOp::Sub;
    case gql::AstBinaryOp::Mul: return BinaryOp::Mul;
    case gql::AstBinaryOp::Div: return BinaryOp::Div;
    case gql::AstBinaryOp::Mod: return BinaryOp::Mod;
  }
  return BinaryOp::Eq;
}

[[gnu::noinline]] E literal(const gql::AstLiteral& literal) {
  if (literal.kind() == gql::AstLiteral::Kind::String) {
    return E::literal(common::Value::string(unescape_string_literal(literal.as_string())));
  }
  return E::literal(literal.value());
}

}  // namespace

Result<E> GqlTranslator::translate_expression(const G& e) const {
  auto result = expression(e);
  if (pending_ != &own_pending_) return result;  // the outermost translator completes them
  Status completed = result.ok() ? complete_subqueries() : Status();
  pending_->clear();
  if (!completed.ok()) return std::move(completed).error();
  return result;
}

Status GqlTranslator::complete_subqueries() const {
  while (!pending_->empty()) {
    const PendingSubquery next = pending_->back();
    pending_->pop_back();
    GqlTranslator sub(pending_);
    VELMORA_ASSIGN_OR_RETURN(*next.plan, sub.subquery_plan(*next.query));
  }
  return {};
}

Result<E> GqlTranslator::expression(const G& e) const {
  switch (e.kind()) {
    case G::Kind::Literal: return literal(std::get<gql::AstLiteral>(e.data));
    case G::Kind::Variable: return E::variable(std::get<G::Variable>(e.data).name);
    case G::Kind::Parameter: return E::parameter(std::get<G::Parameter>(e.data).name);
    case G::Kind::Property: {
      const auto& p = std::get<G::Property>(e.data);
      // After a WITH that projected `n.name` but not `n`, `n.name` is that column.
      if (!scope_.contains(p.variable) && scope_.contains(p.variable + "." + p.property)) {
        return E::variable(p.variable + "." + p.property);
      }
      return E::property(p.variable, p.property);
    }
    case G::Kind::Binary: return binary(std::get<G::Binary>(e.data));
    case G::Kind::Unary: return unary(std::get<G::Unary>(e.data));
    case G::Kind::FunctionCall: return call(std::get<G::FunctionCall>(e.data));
    case G::Kind::List: return list(std::get<G::List>(e.data));
    case G::Kind::Case: return case_of(std::get<G::Case>(e.data));
    case G::Kind::Exists: return exists(std::get<G::Exists>(e.data));
  }
  return E();
}

[[gnu::noinline]] Result<E> GqlTranslator::binary(const G::Binary& b) const {
  VELMORA_ASSIGN_OR_RETURN(E left, expression(*b.left));
  VELMORA_ASSIGN_OR_RETURN(E right, expression(*b.right));
  return E::binary(std::move(left), binary_op_of(b.op), std::move(right));
}

[[gnu::noinline]] Result<E> GqlTranslator::unary(const G::Unary& u) const {
  VELMORA_ASSIGN_OR_RETURN(E operand, expression(*u.operand));
  return E::unary(u.op == gql::AstUnaryOp::Not ? UnaryOp::Not : UnaryOp::Neg, std::move(operand));
}

[[gnu::noinline]] Result<E> GqlTranslator::call(const G::FunctionCall& f) const {
  std::vector<E> args;
  args.reserve(f.args.size());
  for (const auto& a : f.args) {
    VELMORA_ASSIGN_OR_RETURN(E arg, expression(a));
    args.push_back(std::move(arg));
  }
  return E::call(f.name, std::move(args));
}

[[gnu::noinline]] Result<E> GqlTranslator::list(const G::List& l) const {
  E::List out;
  out.items.reserve(l.items.size());
  for (const auto& item : l.items) {
    VELMORA_ASSIGN_OR_RETURN(E x, expression(item));
    out.items.push_back(std::move(x));
  }
  return E(std::move(out));
}

[[gnu::noinline]] Result<E> GqlTranslator::case_of(const G::Case& c) const {
  E::Case out;
  if (c.operand) {
    VELMORA_ASSIGN_OR_RETURN(E operand, expression(*c.operand));
    out.operand = box(std::move(operand));
  }
  for (const auto& [when, then] : c.when_clauses) {
    VELMORA_ASSIGN_OR_RETURN(E w, expression(when));
    VELMORA_ASSIGN_OR_RETURN(E t, expression(then));
    out.when_clauses.emplace_back(std::move(w), std::move(t));
  }
  if (c.else_clause) {
    VELMORA_ASSIGN_OR_RETURN(E otherwise, expression(*c.else_clause));
    out.else_clause = box(std::move(otherwise));
  }
  return E(std::move(out));
}

E GqlTranslator::exists(const G::Exists& e) const {
  OperatorPtr plan = box(LogicalOperator());
  pending_->push_back({e.query.get(), plan.get()});
  return E::exists(std::move(plan));
}

}  // namespace velmora::query
