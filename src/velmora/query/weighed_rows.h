#pragma once

// Rows of a count that stand for several rows each: where the rows' own
// expansions walk parallel edges that nothing reads, each run of them (the
// entries to one node, listed together) is made once as a row weighed by its
// length (see RunExpandOperator), and the count multiplies the weights in.

#include <string_view>
#include <vector>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The column of the rows' weights: a name no query can give a column.
inline constexpr std::string_view kRunWeightColumn = "\x01weight";

// The expansions of `rows` whose edges nothing can read (written without a
// variable), where `rows` is a chain of one-hop expansions and filters
// without subqueries over a scan, so that every operator planned from it
// hands its input's columns on; none for rows of any other form.
std::vector<const ExpandOp*> weighable_hops(const LogicalOperator& rows);

}  // namespace velmora::query
