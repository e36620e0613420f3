#pragma once

#include <optional>
#include <string>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The node (or edge) a call id(v) reads: `v`, for a call of id (in any case)
// on one variable, or the Id expression of v; null for anything else.
const std::string* id_argument(const LogicalExpression& e);

// A condition id(v) = x, either way round: with x a value (a literal, a
// parameter, a constant expression), what a seek of one id answers.
struct IdEquality {
  const std::string* variable;
  const LogicalExpression* value;
};
std::optional<IdEquality> id_equality(const LogicalExpression& condition);

}  // namespace velmora::query
