#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/gql/literal.h"

namespace velmora::gql {

struct QueryStatement;

// Binary operators of the syntax tree, in this fixed order.
enum class AstBinaryOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, And, Or, Add, Sub, Mul, Div, Mod };

enum class AstUnaryOp : uint8_t { Not, Neg };

// An expression of the syntax tree: exactly one of ten variants, in this order.
// Children are owned; the tree is moved, never copied.
struct Expression {
  enum class Kind : uint8_t {
    Literal, Variable, Parameter, Property, Binary, Unary, FunctionCall, List, Case, Exists
  };

  struct Variable {
    std::string name;
  };
  // A parameter, named without its dollar sign.
  struct Parameter {
    std::string name;
  };
  // One property access `variable.property`.
  struct Property {
    std::string variable;
    std::string property;
  };
  struct Binary {
    AstBinaryOp op = AstBinaryOp::Eq;
    std::unique_ptr<Expression> left;
    std::unique_ptr<Expression> right;
  };
  struct Unary {
    AstUnaryOp op = AstUnaryOp::Not;
    std::unique_ptr<Expression> operand;
  };
  // A call by name, the name's case kept.
  struct FunctionCall {
    std::string name;
    std::vector<Expression> args;
  };
  struct List {
    std::vector<Expression> items;
  };
  // CASE [operand] WHEN condition THEN result ... [ELSE result] END; the
  // parser never builds one.
  struct Case {
    std::unique_ptr<Expression> operand;
    std::vector<std::pair<Expression, Expression>> when_clauses;
    std::unique_ptr<Expression> else_clause;
  };
  // EXISTS { MATCH ... [WHERE ...] }: the subquery's MATCH clauses and WHERE.
  struct Exists {
    std::unique_ptr<QueryStatement> query;

    explicit Exists(std::unique_ptr<QueryStatement> q) noexcept;
    Exists(Exists&&) noexcept;
    Exists& operator=(Exists&&) noexcept;
    ~Exists();
  };

  using Data = std::variant<AstLiteral, Variable, Parameter, Property, Binary, Unary, FunctionCall,
                            List, Case, Exists>;

  Data data;

  Expression() noexcept = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Data, T&&> &&
                                             !std::is_same_v<std::decay_t<T>, Expression>>>
  Expression(T&& alternative) : data(std::forward<T>(alternative)) {}  // NOLINT

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
};

// Boxes an expression as a child of another.
inline std::unique_ptr<Expression> box(Expression e) {
  return std::make_unique<Expression>(std::move(e));
}

}  // namespace velmora::gql
