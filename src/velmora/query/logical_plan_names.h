#pragma once

#include <string>

#include "velmora/query/logical_plan_enums.h"
#include "velmora/query/logical_plan_expression.h"

namespace velmora::query {

// The name of a result column whose item has no alias: a literal's value in
// its debug form ("Int64(1)", "String(\"a\")", "Null"), a variable's name, a
// property access "n.age", a function call "name(...)" with the name as
// written, anything else "expr".
std::string default_column_name(const LogicalExpression& e);

// The name of an aggregate column without alias: "count(...)", "sum(...)",
// "avg(...)", "min(...)", "max(...)", "collect(...)".
std::string aggregate_column_name(AggregateFunction function);

}  // namespace velmora::query
