#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/value.h"
#include "velmora/execution/expression/function.h"
#include "velmora/execution/expression/value_ops.h"

namespace velmora::execution {

// The expression tree the operators evaluate: filter conditions, projected
// values, sort keys and the values written by mutations.
//
// Nodes that read an input column (Variable, Property, Id, Labels, Type,
// ExistsSubquery, LabelTest) name a variable; an evaluator binds each name to a column
// position once, through its name -> position map. A node built with an empty
// name and a position reads that position directly.
struct Expression {
  using Ptr = std::unique_ptr<Expression>;

  // Variant order is the expression's tag.
  enum class Tag : uint8_t {
    Literal = 0, Variable, Property, Binary, Unary, FunctionCall, List, Map, IndexAccess,
    SliceAccess, Case, Id, Labels, Type, ListComprehension, ExistsSubquery, LabelTest
  };

  // The input column a node reads; -1 when unbound (no such variable).
  using Column = int64_t;
  static constexpr Column kUnbound = -1;

  // `parameter_slot`: the parameter slot the value came from (1-based), 0 for
  // a value of the text; a kept tree takes each run's value there (Operator::rearm).
  struct Literal { common::Value value; uint32_t parameter_slot; };
  struct Variable { std::string name; Column column = kUnbound; };
  struct Property { std::string variable; std::string property; Column column = kUnbound; };
  struct Binary { Ptr left; Ptr right; BinaryOp op = BinaryOp::Eq; };
  struct Unary { Ptr operand; UnaryOp op = UnaryOp::Not; };
  // `function` is the function `name` selects (matched without regard to
  // case); none for a name no function has, which evaluates to no value.
  struct FunctionCall {
    FunctionCall(std::string name, std::vector<Expression> args);
    std::string name;
    std::vector<Expression> args;
    std::optional<Function> function;
  };
  struct List { std::vector<Expression> items; };
  struct Map { std::vector<std::pair<std::string, Expression>> entries; };
  struct IndexAccess { Ptr base; Ptr index; };
  struct SliceAccess { Ptr base; Ptr start; Ptr end; };  // start and end may be null
  struct WhenThen;
  struct Case { Ptr operand; std::vector<WhenThen> when_clauses; Ptr else_clause; };  // operand, else may be null
  struct Id { std::string variable; Column column = kUnbound; };
  struct Labels { std::string variable; Column column = kUnbound; };
  struct Type { std::string variable; Column column = kUnbound; };
  // The list, filter and map parts see only the element (as `variable`).
  struct ListComprehension { std::string variable; Ptr list_expr; Ptr filter_expr; Ptr map_expr; };  // filter, map may be null
  // Whether the node in `variable` has an edge in `direction` (of `edge_type`
  // when given) visible to the query, leading to a visible node; false for a
  // null node.
  struct ExistsSubquery {
    std::string variable;
    std::optional<std::string> edge_type;
    common::EdgeDirection direction = common::EdgeDirection::Outgoing;
    Column column = kUnbound;
  };
  // Whether the node in `variable` carries `label`: the value of
  // `label IN labels(variable)` (none for a null or invisible node), read
  // by label id without building the list. The evaluator looks the id up
  // once, when it binds the expression; a label never interned has none.
  struct LabelTest {
    std::string variable;
    std::string label;
    Column column = kUnbound;
    std::optional<uint32_t> label_id;
  };

  using Node = std::variant<Literal, Variable, Property, Binary, Unary, FunctionCall, List, Map,
                            IndexAccess, SliceAccess, Case, Id, Labels, Type, ListComprehension,
                            ExistsSubquery, LabelTest>;
  Node node;

  Tag tag() const noexcept { return static_cast<Tag>(node.index()); }

  // Builders.
  static Expression literal(common::Value v, uint32_t parameter_slot = 0) {
    return {Literal{std::move(v), parameter_slot}};
  }
  static Expression variable(std::string name) { return {Variable{std::move(name)}}; }
  // The cell of input column `position`.
  static Expression column(size_t position) { return {Variable{{}, static_cast<Column>(position)}}; }
  static Expression property(std::string variable, std::string property) {
    return {Property{std::move(variable), std::move(property)}};
  }
  // The property of the node or edge whose id input column `position` holds.
  static Expression property_of(size_t position, std::string property) {
    return {Property{{}, std::move(property), static_cast<Column>(position)}};
  }
  static Expression binary(Expression l, BinaryOp op, Expression r) {
    return {Binary{box(std::move(l)), box(std::move(r)), op}};
  }
  static Expression unary(UnaryOp op, Expression e) { return {Unary{box(std::move(e)), op}}; }
  static Expression call(std::string name, std::vector<Expression> args) {
    return {FunctionCall(std::move(name), std::move(args))};
  }
  static Expression list(std::vector<Expression> items) { return {List{std::move(items)}}; }
  static Expression label_test(std::string variable, std::string label) {
    return {LabelTest{std::move(variable), std::move(label), kUnbound, std::nullopt}};
  }
  static Ptr box(Expression e) { return std::make_unique<Expression>(std::move(e)); }

  // The input column a bare column reference (a Variable) reads; none for any
  // other expression or an unbound variable.
  std::optional<size_t> column_reference() const noexcept;
  // Whether evaluating the expression reads an input row or the graph (if
  // not, it evaluates to the same value everywhere).
  bool reads_row() const noexcept;
  // Whether evaluating the expression reads the graph store.
  bool reads_graph() const noexcept;
  // Calls f(name, column) for every column the expression reads from the row
  // (of a list comprehension only its list: the rest sees the element alone).
  void for_each_column(const std::function<void(const std::string&, Column)>& f) const;
  // A deep copy.
  Expression clone() const;
  // Calls f on this node and then on every node below it, the parts a list
  // comprehension evaluates per element included.
  void for_each_node(const std::function<void(Expression&)>& f);
};

struct Expression::WhenThen {
  Expression when;
  Expression then;
};

}  // namespace velmora::execution
