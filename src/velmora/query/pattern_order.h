#pragma once

#include "velmora/query/graph_figures.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Chooses for every pattern of a plan where it starts and the order its
// edges are walked in, and rewrites the pattern's scans, expansions, filters
// and joins accordingly; the rows stay the same, only their order may change.
//
// A pattern here is a region of scans, one-hop expansions, filters and inner
// joins on shared names: the patterns of one MATCH clause, and those of later
// clauses that continue it, count as one. The rows of an earlier clause that
// the region continues (through WITH or OPTIONAL MATCH) are matched first,
// and the pattern goes on from the nodes they hold by expansions, not by a
// join with a second scan. Otherwise the start is the node with the fewest
// estimated rows, and each edge is walked from whichever end makes fewer
// rows, against its written direction where that is cheaper (a store that
// lists no incoming edges walks every edge as written). Patterns joined by
// nothing become cross products of their parts, in the order written.
//
// The rewritten region is a chain: a scan of the start (its label the
// rarest of its labels) or the earlier rows, then one expansion per edge;
// every condition part sits directly above the operator that binds the last
// name it reads, label tests of a reached node first (so that the planner
// tests them inside the walk); a node reached a second time is reached under
// a fresh name and tested for being the same. Under an aggregation that only
// counts, the order that ends with a hop the planner can count from the walk
// is preferred. A region left as written keeps its operators untouched: a
// chain whose chosen order is the written one, or not clearly cheaper. The
// optional side of a left join and the plans of subqueries keep their order.
//
// `count_from_walk`: the planner counts last hops from the walk (its option
// of the same name). `close_by_adjacency`: the planner looks an edge between
// two bound nodes up in the adjacency of its source (its option of the same
// name); such an edge is then walked from the end bound first.
LogicalOperator order_patterns(LogicalOperator root, const GraphFigures& figures, bool count_from_walk,
                               bool close_by_adjacency = false);

}  // namespace velmora::query
