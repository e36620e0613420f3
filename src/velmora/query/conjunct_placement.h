#pragma once

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Places filter conditions part by part: every condition is split at AND,
// and each part goes down from where its filter stood to directly above the
// first operator it may not pass. The parts resting at one place form one
// filter, in the order they were met from the bottom up (a lower filter's
// parts first, each filter's parts left to right).
//
// A part passes an operator only where that leaves every row's value of the
// part unchanged and keeps or drops the same rows:
// - an expansion, when it names neither the edge nor the node reached;
// - a WITH projection, when every name it reads is passed on unrenamed;
// - DISTINCT;
// - an inner or cross join, into the side that binds its names (a name bound
//   on both sides is read from the left one; a part naming nothing goes left);
// - a left join (OPTIONAL MATCH), into the left side only, when it reads none
//   of the names only the optional side binds;
// - a scan that extends earlier rows, into those rows, when it does not name
//   the scanned node.
// Aggregation, sorting, SKIP, LIMIT, RETURN, unions, unwinding and the
// operators that change the graph are never passed. The names of a part are
// those collect_variables finds, subqueries included: a part with EXISTS
// stays above every operator that binds a name its subquery uses.
//
// The condition of a left join is split likewise: the parts that read no
// name bound only on its left side filter the optional side itself and sink
// into it; the others stay the join's condition.
LogicalOperator place_conjuncts(LogicalOperator root);

}  // namespace velmora::query
