#pragma once

// Conversion of logical expressions into the expressions the operators
// evaluate, and folding of constant expressions.

#include <string>

#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/execution/expression/filter_expression.h"
#include "velmora/execution/expression/filter_value_ops.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The operator code of a binary operator; Concat and Like have none.
common::Result<execution::BinaryFilterOp> convert_binary_op(BinaryOp op);
execution::UnaryFilterOp convert_unary_op(UnaryOp op) noexcept;

// Decides how the EXISTS subqueries of an expression are evaluated; called
// in conversion order.
class ExistsPlanner {
 public:
  virtual ~ExistsPlanner() = default;
  virtual common::Result<execution::FilterExpression> plan_exists(const LogicalExpression::ExistsSubquery& e) = 0;
};

// The expression tree of `e`, variables by name. EXISTS subqueries go to
// `exists`; without one, an EXISTS is the one-hop test of a node's edges that
// its plan's first expansion describes. Failures (internal errors): a
// parameter ("Parameters not yet supported in filters"), a COUNT subquery,
// Concat and Like, and subquery plans without an edge pattern; the first
// failure in conversion order wins.
common::Result<execution::FilterExpression> convert_expression(const LogicalExpression& e,
                                                               ExistsPlanner* exists = nullptr);

// The one-hop test an EXISTS plan describes: its first expansion, reached
// through the scans and filters above it ("EXISTS subquery must contain an
// edge pattern", "Unsupported EXISTS subquery pattern").
common::Result<execution::FilterExpression> convert_exists(const LogicalOperator& plan);

// The value of a constant expression: literals, unary and binary operators and
// lists over them. Anything that reads a row fails with "Unsupported
// expression type for property source: {e}", a computation without a value
// (a division by zero, an overflow) with "Cannot evaluate property value: {e}".
common::Result<common::Value> fold_constant(const LogicalExpression& e);

}  // namespace velmora::query
