#pragma once

#include <string>
#include <vector>

#include "velmora/query/logical_plan.h"
#include "velmora/query/logical_plan_variables.h"

namespace velmora::query {

// The names an EXISTS subquery plan reads without binding them: what its
// conditions (a WHERE, a property map, a nested subquery) take from the rows
// of the query around it. Its own scans and expansions bind the rest.
NameSet subquery_outer_names(const LogicalOperator& plan);

// The subquery plan run against given rows of the query around it: `rows`
// (each of `names` once) joined to the scan its first pattern starts from,
// on that scan's variable when `names` holds it, else to every scanned node.
// Everything above that scan then sees `names`.
LogicalOperator subquery_over_rows(const LogicalOperator& plan, LogicalOperator rows,
                                   const std::vector<std::string>& names);

// The first scan of a subquery plan: reached through filters, expansions and
// the left sides of joins. Null when the plan starts elsewhere.
const NodeScanOp* subquery_first_scan(const LogicalOperator& plan);

}  // namespace velmora::query
