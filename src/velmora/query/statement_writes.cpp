/*
 * Decides whether a logical plan can change the graph. It walks every operator with an explicit
 * stack rather than recursion and stops at the first mutation kind it meets.
 */
#include "velmora/query/statement_writes.h"

#include "absl/container/inlined_vector.h"

#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

bool writes_graph(const LogicalOperator& root) {
  using Kind = LogicalOperator::Kind;
  absl::InlinedVector<const LogicalOperator*, 16> work{&root};
  while (!work.empty()) {
    const LogicalOperator& op = *work.back();
    work.pop_back();
    switch (op.kind()) {
      case Kind::CreateNode:
      case Kind::CreateEdge:
      case Kind::DeleteNode:
      case Kind::DeleteEdge:
      case Kind::SetProperty:
      case Kind::AddLabel:
      case Kind::RemoveLabel:
      case Kind::Merge: return true;
      default: break;
    }
    // Only child operators are queued; expressions get an empty callback, so subquery plans inside
    // them are never searched.
    for_each_part(
        op, [&work](const LogicalOperator& child) { work.push_back(&child); },
        [](const LogicalExpression&) {});
  }
  return false;
}

}  // namespace velmora::query
