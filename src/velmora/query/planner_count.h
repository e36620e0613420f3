#pragma once

// Counting the rows of one hop from the adjacency walk: the shapes of
// aggregation that need only the number of edges a hop finds per input row.

#include <optional>
#include <string>
#include <vector>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The hop an aggregation counts. Its rows are not needed: every aggregate is
// count() or count(v) of a variable that no row of the hop leaves null, and
// nothing above the hop reads the node it reaches or its edge except label
// tests of that node. The counts are then the number of edges the walk keeps
// per input row, and the aggregation adds them up per group.
struct CountedHop {
  const ExpandOp* expand = nullptr;
  // What the hop starts from, planned as usual (the left side of a left join).
  const LogicalOperator* input = nullptr;
  // Conditions on the input's rows that sat above the hop; applied to the
  // input before counting (they name neither the reached node nor the edge).
  std::vector<const LogicalExpression*> conditions;
  // Labels the reached node must carry.
  std::vector<std::string> target_labels;
  // The hop is the optional side of a left join: a row without edges stays,
  // with the count 0 (the aggregates count the reached node or the edge,
  // which such a row leaves null).
  bool optional = false;
};

// The hop `op` counts, or none when the aggregation needs the hop's rows.
std::optional<CountedHop> counted_hop(const AggregateOp& op);

}  // namespace velmora::query
