#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/query/logical_plan_enums.h"
#include "velmora/query/logical_plan_expression.h"

namespace velmora::query {

// The item records of the logical plan's operators.

// (property name, value) pairs in source order; duplicate names stay.
using PropertyList = std::vector<std::pair<std::string, LogicalExpression>>;

// One item of a Project.
struct Projection {
  LogicalExpression expression;
  std::optional<std::string> alias;
};

// One item of a Return (the same shape as Projection, a distinct type).
struct ReturnItem {
  LogicalExpression expression;
  std::optional<std::string> alias;
};

struct SortKey {
  LogicalExpression expression;
  SortOrder order = SortOrder::Ascending;
};

// One aggregate of an Aggregate. `expression` is absent for a call without
// argument (count()), which is not the same as the argument null.
struct AggregateExpr {
  AggregateFunction function = AggregateFunction::Count;
  std::optional<LogicalExpression> expression;
  bool distinct = false;
  std::optional<std::string> alias;
};

// An equality between a left-side and a right-side expression of a join.
struct JoinCondition {
  LogicalExpression left;
  LogicalExpression right;
};

// A component of a triple pattern: a variable name, an IRI or a literal value.
struct TripleComponent {
  enum class Kind : uint8_t { Variable, Iri, Literal };
  struct Variable {
    std::string name;
  };
  struct Iri {
    std::string iri;
  };
  struct Literal {
    common::Value value;
  };

  std::variant<Variable, Iri, Literal> data;

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
};

// The number of rows a Skip or a Limit names: a plain number, or, when the
// query gives a parameter, the expression that yields it: a Parameter until
// substitution replaces it by the Literal of its value. Resolved to a number
// by resolve_row_count() when the plan is turned into operators.
using RowCount = std::variant<uint64_t, LogicalExpression>;

}  // namespace velmora::query
