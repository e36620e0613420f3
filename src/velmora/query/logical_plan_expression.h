#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/query/logical_plan_enums.h"

namespace velmora::query {

struct LogicalOperator;
struct LogicalExpression;

using OperatorPtr = std::unique_ptr<LogicalOperator>;
using ExpressionPtr = std::unique_ptr<LogicalExpression>;

// An expression of the logical plan: exactly one of eighteen variants, in this
// order. Subexpressions and subquery plans are owned; names refer to variables
// by text and are linked to nothing. Move-only. Destroying an expression never
// recurses, however deep it is.
struct LogicalExpression {
  enum class Kind : uint8_t {
    Literal, Variable, Property, Binary, Unary, FunctionCall, List, Map, IndexAccess, SliceAccess,
    Case, Parameter, Labels, Type, Id, ListComprehension, ExistsSubquery, CountSubquery
  };

  struct Literal {
    common::Value value;
    // Where substitution put the value of a parameter: its 1-based slot in the
    // list substitution was asked to keep (0 for every other literal), so that
    // a prepared plan can take the values of another call. (No default member
    // initializer: brace and value initialization give 0.)
    uint32_t parameter_slot;
  };
  struct Variable {
    std::string name;
  };
  // The named property of the node or edge bound to `variable`.
  struct Property {
    std::string variable;
    std::string property;
  };
  struct Binary {
    ExpressionPtr left;
    BinaryOp op = BinaryOp::Eq;
    ExpressionPtr right;
  };
  struct Unary {
    UnaryOp op = UnaryOp::Not;
    ExpressionPtr operand;
  };
  // A call by name, the name's case kept.
  struct FunctionCall {
    std::string name;
    std::vector<LogicalExpression> args;
  };
  struct List {
    std::vector<LogicalExpression> items;
  };
  struct Map {
    std::vector<std::pair<std::string, LogicalExpression>> entries;
  };
  struct IndexAccess {
    ExpressionPtr base;
    ExpressionPtr index;
  };
  // `start` and `end` may be absent (null).
  struct SliceAccess {
    ExpressionPtr base;
    ExpressionPtr start;
    ExpressionPtr end;
  };
  // `operand` and `else_clause` may be absent (null).
  struct Case {
    ExpressionPtr operand;
    std::vector<std::pair<LogicalExpression, LogicalExpression>> when_clauses;
    ExpressionPtr else_clause;
  };
  // A parameter, named without its dollar sign.
  struct Parameter {
    std::string name;
  };
  struct Labels {
    std::string variable;
  };
  struct Type {
    std::string variable;
  };
  struct Id {
    std::string variable;
  };
  // `filter_expr` may be absent (null).
  struct ListComprehension {
    std::string variable;
    ExpressionPtr list_expr;
    ExpressionPtr filter_expr;
    ExpressionPtr map_expr;
  };
  // Holds the subquery's plan (never null once built).
  struct ExistsSubquery {
    OperatorPtr plan;
    // Empty as translated. Otherwise the plan runs over given rows of the
    // query around it (see exists_over_rows): these names, the distinct
    // values of which those rows hold and which its rows are matched on.
    std::vector<std::string> outer;

    explicit ExistsSubquery(OperatorPtr p) noexcept;
    ExistsSubquery(ExistsSubquery&&) noexcept;
    ExistsSubquery& operator=(ExistsSubquery&&) noexcept;
    ~ExistsSubquery();
  };
  struct CountSubquery {
    OperatorPtr plan;

    explicit CountSubquery(OperatorPtr p) noexcept;
    CountSubquery(CountSubquery&&) noexcept;
    CountSubquery& operator=(CountSubquery&&) noexcept;
    ~CountSubquery();
  };

  using Data = std::variant<Literal, Variable, Property, Binary, Unary, FunctionCall, List, Map,
                            IndexAccess, SliceAccess, Case, Parameter, Labels, Type, Id,
                            ListComprehension, ExistsSubquery, CountSubquery>;

  Data data;

  LogicalExpression() noexcept;  // Literal(Null)
  template <class T, class = std::enable_if_t<std::is_constructible_v<Data, T&&> &&
                                             !std::is_same_v<std::decay_t<T>, LogicalExpression>>>
  LogicalExpression(T&& alternative) : data(std::forward<T>(alternative)) {}  // NOLINT
  LogicalExpression(LogicalExpression&&) noexcept;
  LogicalExpression& operator=(LogicalExpression&&) noexcept;
  LogicalExpression(const LogicalExpression&) = delete;
  LogicalExpression& operator=(const LogicalExpression&) = delete;
  ~LogicalExpression();

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
  bool is(Kind k) const noexcept { return kind() == k; }

  // Builders for the common shapes.
  static LogicalExpression literal(common::Value value) { return Literal{std::move(value), 0}; }
  static LogicalExpression variable(std::string name) { return Variable{std::move(name)}; }
  static LogicalExpression property(std::string variable, std::string property) {
    return Property{std::move(variable), std::move(property)};
  }
  static LogicalExpression parameter(std::string name) { return Parameter{std::move(name)}; }
  static LogicalExpression binary(LogicalExpression left, BinaryOp op, LogicalExpression right);
  static LogicalExpression unary(UnaryOp op, LogicalExpression operand);
  static LogicalExpression call(std::string name, std::vector<LogicalExpression> args);
  static LogicalExpression exists(OperatorPtr plan);

  // A deep copy (subquery plans included).
  LogicalExpression clone() const;
};

// Boxes an expression as the child of another.
ExpressionPtr box(LogicalExpression e);

}  // namespace velmora::query
