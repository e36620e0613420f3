#pragma once

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Gives every EXISTS of a filter's condition that shares names with the
// filter's input the rows it is asked about, so that it runs once for all of
// them, as a semi-join, never once per row or over the whole graph.
//
// The names shared are those the subquery reads from the query around it and
// those its patterns bind that the input holds too (the nodes it is asked
// about). Its plan becomes its patterns matched from the distinct values of
// those names in a copy of the input: joined on the node its first pattern
// starts from (every row, when that node is not shared), or, when it reads
// nothing of the input but nodes of its own patterns, joined on those. The
// pattern orderer then starts it from those rows and walks the edges from
// the nodes they hold; the planner joins its distinct answers back to the
// filter's rows on the shared names, keeping each row at most once.
//
// Left as translated: an EXISTS that shares nothing (it runs once on its
// own), a bare one-hop pattern from a node of the input (tested row by row
// from the adjacency walk, stopping at the first edge), with `walk_hops` one
// hop from a node of the input whose far end and edge only carry labels and
// conditions of their own (see exists_hop_shape; `lists_incoming`: the
// store lists incoming edges), an input whose names are not known here, and
// EXISTS inside subqueries.
//
// Runs after conjunct placement: each filter then stands where its rows are.
LogicalOperator exists_over_rows(LogicalOperator root, bool walk_hops = false, bool lists_incoming = true);

}  // namespace velmora::query
