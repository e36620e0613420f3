/*
 * Walks a logical plan's operator tree depth first and answers true at the first mutation operator
 * it finds, false when none is.
 */
#include "velmora/engine/statement_writes.h"

#include "absl/container/inlined_vector.h"

#include "velmora/query/logical_plan_parts.h"

namespace velmora::engine {

bool writes_graph(const query::LogicalOperator& root) {
  using Kind = query::LogicalOperator::Kind;
  // A work stack instead of recursion; 16 pointers stay inline before it allocates.
  absl::InlinedVector<const query::LogicalOperator*, 16> work{&root};
  while (!work.empty()) {
    const query::LogicalOperator& op = *work.back();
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
    // Expressions are skipped, so their subqueries are never searched.
    query::for_each_part(
        op, [&work](const query::LogicalOperator& child) { work.push_back(&child); },
        [](const query::LogicalExpression&) {});
  }
  return false;
}

}  // namespace velmora::engine
