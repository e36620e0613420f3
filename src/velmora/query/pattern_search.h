#pragma once

// Where a pattern starts and the order its edges are walked in, chosen by
// the estimated work of each order: the rows every step makes, from the
// store's exact figures (nodes per label, edges per type, hence average
// degrees) and fixed shares for conditions (an equality keeps far fewer rows
// than a range, a range fewer than any other condition).

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/query/graph_figures.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/pattern_graph.h"

namespace velmora::query {

struct PatternStep {
  uint32_t edge = 0;
  bool reversed = false;  // walked from the edge's written `to` end, against its direction
};

// One connected part of the pattern: where it starts, then every edge of it.
struct PatternPart {
  std::optional<uint32_t> start;  // the node scanned first; none: the input's rows
  std::vector<PatternStep> steps;
};

struct PatternOrder {
  // The part holding the input's nodes first (when there is an input), then
  // the others in the order they were written; each joins the rows before it.
  std::vector<PatternPart> parts;
  double cost = 0;  // estimated work, in rows
};

// An aggregation over the pattern's rows whose every aggregate is a count:
// its last hop is counted from the walk, without rows, when nothing but the
// counts reads the node it reaches or its edge.
struct CountedNames {
  NameSet keys;       // the names the grouping keys read
  NameSet arguments;  // the variables the counts count (count() counts rows)
};

// The order to match the pattern in, when it should change: the cheapest
// order found (every order of a small pattern, the most promising ones first
// for a large one), unless the pattern is one chain whose written order is
// that order or about as cheap. None, to leave the pattern as written, also
// when some edge cannot be walked in any other order (a store that lists no
// incoming edges) or the pattern is too large to search.
// `closing`: an edge between two bound nodes is looked up in the adjacency
// of the end it is walked from, kept for the rows that hold that end; it is
// walked from the end bound first, and costs a lookup per row.
std::optional<PatternOrder> better_order(const PatternGraph& graph, const GraphFigures& figures,
                                         const CountedNames* counting, bool closing = false);

}  // namespace velmora::query
