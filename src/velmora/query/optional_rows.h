#pragma once

#include <functional>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Gives the optional side of every left join (OPTIONAL MATCH) the rows it is
// asked about, so that its patterns are matched from the nodes those rows
// hold, as a MATCH continuing them would be, never over the whole graph.
//
// The optional side becomes its patterns matched from the distinct values,
// in a copy of the join's left side, of the names it needs from there: the
// node its first pattern starts from, when the left side binds it (the scan
// of it then joins those rows), together with the names its conditions and
// the join's condition read from the left side; or, when its first pattern
// starts elsewhere, the names it shares with the left side, joined to its
// patterns on them (the pattern orderer then starts it from those rows). The
// planner reads the left side's rows once for both (see
// optional_rows_source) and joins the optional side's rows back on the
// names the two share, keeping a row with nulls where nothing matched.
//
// Left as translated: an optional side sharing no name with its left side
// (matched once on its own), one whose left side's names are not known
// here, one whose conditions read names of the left side while its first
// pattern starts from a node of its own, and the left joins an aggregation
// right above them (through filters) counts as they are: those for which
// `counted` holds (the one-hop optional sides counted per row from the walk).
using CountedOptional = std::function<bool(const AggregateOp&)>;
LogicalOperator optional_over_rows(LogicalOperator root, const CountedOptional& counted = {});

// In an optional side given rows by optional_over_rows: the copy of the left
// side its rows are taken from; null when it was not given rows.
const LogicalOperator* optional_rows_source(const LogicalOperator& right);

}  // namespace velmora::query
