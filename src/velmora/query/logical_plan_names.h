#pragma once

#include <string>
#include <string_view>

#include "velmora/query/logical_plan_enums.h"
#include "velmora/query/logical_plan_expression.h"

namespace velmora::query {

// The name of a result column whose item has no alias: a literal's value in
// its debug form ("Int64(1)", "String(\"a\")", "Null"), a variable's name, a
// property access as a query writes it (property_column_name), a function
// call "name(...)" with the name as written, anything else "expr".
std::string default_column_name(const LogicalExpression& e);

// The column of a property access without alias: "n.age", the names in
// backquotes where a query must quote them ("n.`Café`", "`order`.total";
// a keyword after the point stands as it is: "n.type").
std::string property_column_name(std::string_view variable, std::string_view property);

// The name of an aggregate column without alias: "count(...)", "sum(...)",
// "avg(...)", "min(...)", "max(...)", "collect(...)".
std::string aggregate_column_name(AggregateFunction function);

}  // namespace velmora::query
