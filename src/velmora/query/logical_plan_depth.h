#pragma once

#include <cstddef>

#include "velmora/gql/parser.h"
#include "velmora/query/logical_plan_operator.h"

namespace velmora::query {

// The deepest plan translation builds, counted by operator_depth(): room for
// the parser's deepest nesting of subqueries (a few operators per level) and
// for long patterns, and a bound every recursive consumer of plans can rely on.
inline constexpr size_t kMaxPlanDepth = 2 * size_t{gql::kMaxNestingDepth};

// The most operators on one path from `root` down, counting on through the
// plans of subquery expressions (an operator holding EXISTS { ... } adds the
// subquery's operators below it). An Empty leaf counts as one. Iterative.
size_t operator_depth(const LogicalOperator& root);

}  // namespace velmora::query
