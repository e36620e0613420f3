#pragma once

namespace velmora::query {

struct LogicalExpression;
struct LogicalOperator;

// Take the parts of a node out one at a time onto a work list, so that a tree
// of any depth is destroyed in constant stack depth. Afterwards the node holds
// no parts and its own destruction is shallow.
void dismantle(LogicalExpression& e) noexcept;
void dismantle(LogicalOperator& op) noexcept;

}  // namespace velmora::query
