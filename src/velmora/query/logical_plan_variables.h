#pragma once

#include <string>

#include "absl/container/flat_hash_set.h"
#include "velmora/query/logical_plan_operator.h"

namespace velmora::query {

using NameSet = absl::flat_hash_set<std::string>;

// Adds the variables an expression reads: Variable names, the variable of a
// Property, Labels, Type and Id, through every subexpression (the variable of
// a list comprehension stays in). A subquery adds every variable named
// anywhere in its plan, which over-approximates the outer variables it uses.
void collect_variables(const LogicalExpression& e, NameSet& out);

// Adds every variable named anywhere in a subtree: the variables operators
// bind or use, and those of every expression (subquery plans included).
void collect_all_variables(const LogicalOperator& op, NameSet& out);

}  // namespace velmora::query
