#pragma once

#include "velmora/query/logical_plan.h"
#include "velmora/query/logical_plan_variables.h"

namespace velmora::query {

// Filter push-down: the one rewrite between binding and planning. Every
// Filter the walk reaches moves down as far as its predicate allows, as one
// unit and only downwards; nothing else changes. The walk enters Filter,
// Expand, Project, Aggregate, Limit, Skip, Sort, Distinct, Return and Join,
// and leaves every other operator untouched, children included. A predicate
// passes an Expand when it names nothing but the expansion's source, a Project
// when it names none of its aliases, a Return always, and goes into the one
// side of a Join whose names it shares (when it shares none with the other).
// Names of subqueries and of unlisted operators over-approximate, so a filter
// never sinks below the operator that binds one of its variables. Iterative:
// any depth is safe.
class Optimizer {
 public:
  bool enable_filter_pushdown = true;

  LogicalPlan optimize(LogicalPlan plan) const;
  LogicalOperator push_filters_down(LogicalOperator root) const;

  // Places `predicate` into `op` (whose own filters are already placed) in
  // one new Filter, as deep as the rules let it sink.
  OperatorPtr try_push_filter_into(LogicalExpression predicate, OperatorPtr op) const;
};

// The names the rows of a subtree carry, for the Join rule: scans their
// variable, Expand its target and edge and its input's, Project its aliases and
// its input's, Join both sides', Aggregate its grouping keys' and aggregate
// aliases; the pass-through operators their input's. Any other operator, and a
// scan's input, report every variable named in their subtree.
void collect_output_variables_recursive(const LogicalOperator& op, NameSet& out);

}  // namespace velmora::query
