#pragma once

#include "velmora/query/logical_plan_enums.h"
#include "velmora/query/logical_plan_expression.h"
#include "velmora/query/logical_plan_items.h"
#include "velmora/query/logical_plan_operator.h"

namespace velmora::query {

// The result of translation: the root of the operator tree. Translation
// builds it, parameter substitution changes it in place, the binder and the
// planner read it, filter push-down takes it by value and returns it rewritten.
struct LogicalPlan {
  LogicalOperator root;
};

}  // namespace velmora::query
