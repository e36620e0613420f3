#pragma once

#include "velmora/query/logical_plan.h"

namespace velmora::engine {

// Whether running the plan can change the graph: whether it holds a mutation
// operator (subqueries of expressions only read).
bool writes_graph(const query::LogicalOperator& root);

}  // namespace velmora::engine
