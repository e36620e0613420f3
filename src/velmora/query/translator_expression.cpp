// Expressions of the syntax tree become expressions of the plan, one to one.
#include <utility>

#include "velmora/query/gql_translator.h"
#include "velmora/query/translator.h"

namespace velmora::query {

using common::Result;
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

}  // namespace

// Recursive over the syntax tree, whose height the parser bounds.
Result<E> GqlTranslator::translate_expression(const G& e) const {
  switch (e.kind()) {
    case G::Kind::Literal: {
      const auto& literal = std::get<gql::AstLiteral>(e.data);
      if (literal.kind() == gql::AstLiteral::Kind::String) {
        return E::literal(common::Value::string(unescape_string_literal(literal.as_string())));
      }
      return E::literal(literal.value());
    }
    case G::Kind::Variable:
      return E::variable(std::get<G::Variable>(e.data).name);
    case G::Kind::Parameter:
      return E::parameter(std::get<G::Parameter>(e.data).name);
    case G::Kind::Property: {
      const auto& p = std::get<G::Property>(e.data);
      // After a WITH that projected `n.name` but not `n`, `n.name` is that column.
      if (!scope_.contains(p.variable)) {
        std::string column = p.variable + "." + p.property;
        if (scope_.contains(column)) return E::variable(std::move(column));
      }
      return E::property(p.variable, p.property);
    }
    case G::Kind::Binary: {
      const auto& b = std::get<G::Binary>(e.data);
      VELMORA_ASSIGN_OR_RETURN(E left, translate_expression(*b.left));
      VELMORA_ASSIGN_OR_RETURN(E right, translate_expression(*b.right));
      return E::binary(std::move(left), binary_op_of(b.op), std::move(right));
    }
    case G::Kind::Unary: {
      const auto& u = std::get<G::Unary>(e.data);
      VELMORA_ASSIGN_OR_RETURN(E operand, translate_expression(*u.operand));
      return E::unary(u.op == gql::AstUnaryOp::Not ? UnaryOp::Not : UnaryOp::Neg, std::move(operand));
    }
    case G::Kind::FunctionCall: {
      const auto& f = std::get<G::FunctionCall>(e.data);
      std::vector<E> args;
      args.reserve(f.args.size());
      for (const auto& a : f.args) {
        VELMORA_ASSIGN_OR_RETURN(E arg, translate_expression(a));
        args.push_back(std::move(arg));
      }
      return E::call(f.name, std::move(args));
    }
    case G::Kind::List: {
      E::List list;
      const auto& items = std::get<G::List>(e.data).items;
      list.items.reserve(items.size());
      for (const auto& item : items) {
        VELMORA_ASSIGN_OR_RETURN(E x, translate_expression(item));
        list.items.push_back(std::move(x));
      }
      return E(std::move(list));
    }
    case G::Kind::Case: {
      const auto& c = std::get<G::Case>(e.data);
      E::Case out;
      if (c.operand) {
        VELMORA_ASSIGN_OR_RETURN(E operand, translate_expression(*c.operand));
        out.operand = box(std::move(operand));
      }
      for (const auto& [when, then] : c.when_clauses) {
        VELMORA_ASSIGN_OR_RETURN(E w, translate_expression(when));
        VELMORA_ASSIGN_OR_RETURN(E t, translate_expression(then));
        out.when_clauses.emplace_back(std::move(w), std::move(t));
      }
      if (c.else_clause) {
        VELMORA_ASSIGN_OR_RETURN(E otherwise, translate_expression(*c.else_clause));
        out.else_clause = box(std::move(otherwise));
      }
      return E(std::move(out));
    }
    case G::Kind::Exists: {
      VELMORA_ASSIGN_OR_RETURN(LogicalOperator plan,
                               translate_subquery_to_operator(*std::get<G::Exists>(e.data).query));
      return E::exists(box(std::move(plan)));
    }
  }
  return E();
}

}  // namespace velmora::query
