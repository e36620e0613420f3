#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/value.h"
#include "velmora/execution/expression/filter_value_ops.h"

namespace velmora::execution {

// The physical expression tree of a filter condition. Nodes that refer to a
// variable carry `column`: the variable's input column, filled in once when a
// predicate binds the tree to its columns (-1: not bound / no such variable).
struct FilterExpression {
  using Ptr = std::unique_ptr<FilterExpression>;

  // Variant order is the expression's tag.
  enum class Tag : uint8_t {
    Literal = 0, Variable, Property, Binary, Unary, FunctionCall, List, Map, IndexAccess,
    SliceAccess, Case, Id, Labels, Type, ListComprehension, ExistsSubquery
  };

  struct Literal { common::Value value; };
  struct Variable { std::string name; int64_t column = -1; };
  struct Property { std::string variable; std::string property; int64_t column = -1; };
  struct Binary { Ptr left; Ptr right; BinaryFilterOp op = BinaryFilterOp::Eq; };
  struct Unary { Ptr operand; UnaryFilterOp op = UnaryFilterOp::Not; };
  // `function`: the function the name selects, filled in at binding (see FilterFunction).
  struct FunctionCall { std::string name; std::vector<FilterExpression> args; uint8_t function = 0; };
  struct List { std::vector<FilterExpression> items; };
  struct Map { std::vector<std::pair<std::string, FilterExpression>> entries; };
  struct IndexAccess { Ptr base; Ptr index; };
  struct SliceAccess { Ptr base; Ptr start; Ptr end; };  // start and end may be null
  struct WhenThen;
  struct Case { Ptr operand; std::vector<WhenThen> when_clauses; Ptr else_clause; };  // operand, else may be null
  struct Id { std::string variable; int64_t column = -1; };
  struct Labels { std::string variable; int64_t column = -1; };
  struct Type { std::string variable; int64_t column = -1; };
  struct ListComprehension { std::string variable; Ptr list_expr; Ptr filter_expr; Ptr map_expr; };  // filter may be null
  struct ExistsSubquery {
    std::string variable;
    std::optional<std::string> edge_type;
    common::EdgeDirection direction = common::EdgeDirection::Outgoing;
    int64_t column = -1;
  };

  using Node = std::variant<Literal, Variable, Property, Binary, Unary, FunctionCall, List, Map,
                            IndexAccess, SliceAccess, Case, Id, Labels, Type, ListComprehension,
                            ExistsSubquery>;
  Node node;

  Tag tag() const noexcept { return static_cast<Tag>(node.index()); }

  // Builders for the common shapes.
  static FilterExpression literal(common::Value v) { return {Literal{std::move(v)}}; }
  static FilterExpression variable(std::string name) { return {Variable{std::move(name)}}; }
  static FilterExpression property(std::string var, std::string prop) {
    return {Property{std::move(var), std::move(prop)}};
  }
  static FilterExpression binary(FilterExpression l, BinaryFilterOp op, FilterExpression r) {
    return {Binary{box(std::move(l)), box(std::move(r)), op}};
  }
  static FilterExpression unary(UnaryFilterOp op, FilterExpression e) { return {Unary{box(std::move(e)), op}}; }
  static FilterExpression call(std::string name, std::vector<FilterExpression> args) {
    return {FunctionCall{std::move(name), std::move(args)}};
  }
  static Ptr box(FilterExpression e) { return std::make_unique<FilterExpression>(std::move(e)); }
};

struct FilterExpression::WhenThen {
  FilterExpression when;
  FilterExpression then;
};

}  // namespace velmora::execution
