#pragma once

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Whether running the plan can change the graph: whether it holds a mutation
// operator (subqueries of expressions only read).
bool writes_graph(const LogicalOperator& root);

}  // namespace velmora::query
