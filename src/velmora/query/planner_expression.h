#pragma once

// Conversion of logical expressions into the expressions the operators
// evaluate, and folding of constant expressions.

#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/execution/expression/expression.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The operator of a binary logical operator; Concat and Like have none
// ("Binary operator Concat not yet supported in filters").
common::Result<execution::BinaryOp> convert_binary_op(BinaryOp op);
execution::UnaryOp convert_unary_op(UnaryOp op) noexcept;

// Decides how the EXISTS subqueries of an expression are evaluated; called
// in conversion order.
class ExistsPlanner {
 public:
  virtual ~ExistsPlanner() = default;
  virtual common::Result<execution::Expression> plan_exists(const LogicalExpression::ExistsSubquery& e) = 0;
};

// The expression tree of `e`, variables by name. EXISTS subqueries go to
// `exists`; without one, an EXISTS is the one-hop test of a node's edges that
// its plan's first expansion describes. Failures (internal errors): a
// parameter ("Parameters not yet supported in filters"), a COUNT subquery,
// Concat and Like, and subquery plans without an edge pattern; the first
// failure in conversion order wins. `label_ids`: a label test as patterns
// write it, 'L' IN labels(v), becomes the label test by id.
common::Result<execution::Expression> convert_expression(const LogicalExpression& e, ExistsPlanner* exists = nullptr,
                                                         bool label_ids = false);

// The one-hop test an EXISTS plan describes: its first expansion, reached
// through the scans and filters above it ("EXISTS subquery must contain an
// edge pattern", "Unsupported EXISTS subquery pattern").
common::Result<execution::Expression> convert_exists(const LogicalOperator& plan);

// The expression of a value computed per row (an ORDER BY key, a WITH item):
// fails for what has no value to compute: a parameter, a subquery, a call of
// an unknown function (an aggregate among them).
common::Result<execution::Expression> convert_computable(const LogicalExpression& e);

// The value of a constant expression: literals and operators, lists and
// function calls over them. Anything that reads a row fails with "Unsupported
// expression type for property source: {e}", a computation without a value
// (a division by zero, an overflow) with "Cannot evaluate property value: {e}".
common::Result<common::Value> fold_constant(const LogicalExpression& e);

}  // namespace velmora::query
