/*
 * Walks filters and one-hop expansions down to a scan with no input, collecting expansions that
 * have no edge variable, topmost first; any other operator yields an empty list.
 */
#include "velmora/query/weighed_rows.h"

#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

std::vector<const ExpandOp*> weighable_hops(const LogicalOperator& rows) {
  std::vector<const ExpandOp*> hops;
  for (const LogicalOperator* op = &rows;;) {
    if (const auto* f = std::get_if<FilterOp>(&op->data)) {
      if (!f->input || holds_subquery(f->predicate)) return {};
      op = f->input.get();
    } else if (const auto* e = std::get_if<ExpandOp>(&op->data)) {
      // A variable-length or ranged expansion ends the walk with no hops.
      if (!e->input || e->min_hops != 1 || e->max_hops != 1) return {};
      if (!e->edge_variable) hops.push_back(e);
      op = e->input.get();
    } else if (const auto* scan = std::get_if<NodeScanOp>(&op->data)) {
      if (scan->input) return {};
      return hops;
    } else {
      return {};
    }
  }
}

}  // namespace velmora::query
