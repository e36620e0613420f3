// Expressions of the syntax tree become expressions of the plan, one to one;
// calls are checked against the functions there are.
// The walk recurses over the expression tree, whose height the parser bounds;
// each kind has its own small function, so that a deep tree takes little
// stack. Subqueries do not nest the walk: their plans are translated after
// the expression that holds them, from a list.
#include <string>
#include <utility>

#include "velmora/execution/expression/function.h"
#include "velmora/query/gql_translator.h"
#include "velmora/query/logical_plan_names.h"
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

[[gnu::noinline]] void literal(const gql::AstLiteral& literal, E& out) {
  if (literal.kind() == gql::AstLiteral::Kind::String) {
    out.data.emplace<E::Literal>(common::Value::string(unescape_string_literal(literal.as_string())));
  } else {
    out.data.emplace<E::Literal>(literal.value());
  }
}

common::Error semantic(std::string message) {
  return common::Error::query(common::QueryError(common::QueryErrorKind::Semantic, std::move(message)));
}

// A call of a function that is not there, or with another number of
// arguments than it takes, would be no value on every row: the query is
// refused instead, naming the function as written.
Status check_call(const G::FunctionCall& f) {
  const auto function = execution::function_named(f.name);
  if (!function) return semantic("Unknown function '" + f.name + "'");
  const auto arity = execution::function_arity(*function);
  if (arity && *arity != f.args.size()) {
    return semantic("Function '" + f.name + "' takes " + std::to_string(*arity) +
                    (*arity == 1 ? " argument, got " : " arguments, got ") + std::to_string(f.args.size()));
  }
  return {};
}

}  // namespace

Result<E> GqlTranslator::translate_condition(const G& e) const {
  return translate_expression(e, "' is not allowed in WHERE");
}

Result<E> GqlTranslator::translate_expression(const G& e, std::string_view misplaced) const {
  const std::string_view outer = misplaced_aggregate_;
  misplaced_aggregate_ = misplaced;
  Result<E> result = translate_expression(e);
  misplaced_aggregate_ = outer;
  return result;
}

Result<E> GqlTranslator::translate_expression(const G& e) const {
  E out;
  Status status = expression(e, out);
  if (pending_ == &own_pending_) {  // the outermost translator completes them
    if (status.ok()) status = complete_subqueries();
    pending_->clear();
  }
  if (!status.ok()) return std::move(status).error();
  return out;
}

Status GqlTranslator::complete_subqueries() const {
  while (!pending_->empty()) {
    const PendingSubquery next = pending_->back();
    pending_->pop_back();
    GqlTranslator sub(names_, pending_);
    VELMORA_ASSIGN_OR_RETURN(*next.plan, sub.subquery_plan(*next.query));
  }
  return {};
}

Status GqlTranslator::expression(const G& e, E& out) const {
  switch (e.kind()) {
    case G::Kind::Literal:
      literal(std::get<gql::AstLiteral>(e.data), out);
      return {};
    case G::Kind::Variable:
      out.data.emplace<E::Variable>(std::get<G::Variable>(e.data).name);
      return {};
    case G::Kind::Parameter:
      out.data.emplace<E::Parameter>(std::get<G::Parameter>(e.data).name);
      return {};
    case G::Kind::Property: {
      const auto& p = std::get<G::Property>(e.data);
      // After a WITH that projected `n.name` but not `n`, `n.name` is that column.
      if (!scope_.contains(p.variable)) {
        std::string column = property_column_name(p.variable, p.property);
        if (scope_.contains(column)) {
          out.data.emplace<E::Variable>(std::move(column));
          return {};
        }
      }
      out.data.emplace<E::Property>(p.variable, p.property);
      return {};
    }
    case G::Kind::Binary: return binary(std::get<G::Binary>(e.data), out);
    case G::Kind::Unary: return unary(std::get<G::Unary>(e.data), out);
    case G::Kind::FunctionCall: return call(std::get<G::FunctionCall>(e.data), out);
    case G::Kind::List: return list(std::get<G::List>(e.data), out);
    case G::Kind::Case: return case_of(std::get<G::Case>(e.data), out);
    case G::Kind::Exists:
      exists(std::get<G::Exists>(e.data), out);
      return {};
  }
  return {};
}

[[gnu::noinline]] Status GqlTranslator::binary(const G::Binary& b, E& out) const {
  ExpressionPtr left = std::make_unique<E>();
  VELMORA_TRY(expression(*b.left, *left));
  ExpressionPtr right = std::make_unique<E>();
  VELMORA_TRY(expression(*b.right, *right));
  out.data.emplace<E::Binary>(std::move(left), binary_op_of(b.op), std::move(right));
  return {};
}

[[gnu::noinline]] Status GqlTranslator::unary(const G::Unary& u, E& out) const {
  ExpressionPtr operand = std::make_unique<E>();
  VELMORA_TRY(expression(*u.operand, *operand));
  out.data.emplace<E::Unary>(u.op == gql::AstUnaryOp::Not ? UnaryOp::Not : UnaryOp::Neg, std::move(operand));
  return {};
}

[[gnu::noinline]] Status GqlTranslator::call(const G::FunctionCall& f, E& out) const {
  // Aggregates are taken apart by RETURN and WITH where they are whole items
  // (or ORDER BY keys); one that reaches here stands where it cannot be computed.
  if (aggregate_function_named(f.name)) {
    return semantic("Aggregate '" + f.name + std::string(misplaced_aggregate_));
  }
  VELMORA_TRY(check_call(f));
  std::vector<E> args(f.args.size());
  for (size_t i = 0; i < args.size(); ++i) VELMORA_TRY(expression(f.args[i], args[i]));
  out.data.emplace<E::FunctionCall>(f.name, std::move(args));
  return {};
}

[[gnu::noinline]] Status GqlTranslator::list(const G::List& l, E& out) const {
  std::vector<E> items(l.items.size());
  for (size_t i = 0; i < items.size(); ++i) VELMORA_TRY(expression(l.items[i], items[i]));
  out.data.emplace<E::List>(std::move(items));
  return {};
}

[[gnu::noinline]] Status GqlTranslator::case_of(const G::Case& c, E& out) const {
  E::Case result;
  if (c.operand) {
    result.operand = std::make_unique<E>();
    VELMORA_TRY(expression(*c.operand, *result.operand));
  }
  result.when_clauses.resize(c.when_clauses.size());
  for (size_t i = 0; i < c.when_clauses.size(); ++i) {
    VELMORA_TRY(expression(c.when_clauses[i].first, result.when_clauses[i].first));
    VELMORA_TRY(expression(c.when_clauses[i].second, result.when_clauses[i].second));
  }
  if (c.else_clause) {
    result.else_clause = std::make_unique<E>();
    VELMORA_TRY(expression(*c.else_clause, *result.else_clause));
  }
  out.data.emplace<E::Case>(std::move(result));
  return {};
}

void GqlTranslator::exists(const G::Exists& e, E& out) const {
  OperatorPtr plan = box(LogicalOperator());
  pending_->push_back({e.query.get(), plan.get()});
  out.data.emplace<E::ExistsSubquery>(std::move(plan));
}

}  // namespace velmora::query
