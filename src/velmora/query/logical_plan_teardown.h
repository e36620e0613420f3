#pragma once

namespace velmora::query {

struct LogicalExpression;
struct LogicalOperator;

// Take the parts of a node out one at a time onto a work list, so that a tree
// of any depth is destroyed in constant stack depth. Afterwards the node holds
// no parts and its own destruction is shallow.
void dismantle(LogicalExpression& e) noexcept;
void dismantle(LogicalOperator& op) noexcept;

// Destroys the contents of a node: by plain recursion while the destructions
// under way on this thread are few, through dismantle() beyond that, so that
// small trees go quickly and deep ones safely.
void destroy_contents(LogicalExpression& e) noexcept;
void destroy_contents(LogicalOperator& op) noexcept;

}  // namespace velmora::query
