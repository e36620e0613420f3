#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Parameter values by name (without the dollar sign, case-sensitive).
using ParameterMap = absl::flat_hash_map<std::string, common::Value>;

// Replaces, in place, every Parameter the walk reaches by a Literal holding a
// copy of the map's value. The walk is depth-first: an operator's own
// expressions first (a Skip's or Limit's count among them), then its
// children, except that joins visit their children before their conditions;
// an expression before its parts, left to right; a subquery's plan where its
// expression stands. The first parameter the map lacks ends the walk with
// "Missing parameter: $name" ("Missing parameter for LIMIT: $name" for a
// count); replacements made before it stay. Values are not checked. The walk
// keeps its own work list, so any depth is safe.
common::Status substitute_in_operator(LogicalOperator& op, const ParameterMap& params);
common::Status substitute_in_expression(LogicalExpression& e, const ParameterMap& params);

inline common::Status substitute_parameters(LogicalPlan& plan, const ParameterMap& params) {
  return substitute_in_operator(plan.root, params);
}

// The same, and every literal made is marked with its parameter's slot: the
// 1-based position of the name in `*slots`, where names are appended as they
// are first met.
common::Status substitute_parameters(LogicalPlan& plan, const ParameterMap& params,
                                     std::vector<std::string>* slots);

// Where a call's values go in a plan made with slots: each literal that
// substitution marked, with its slot. The addresses stay valid while the plan
// is neither moved nor changed.
struct ParameterTarget {
  common::Value* value;
  uint32_t slot;
};
using ParameterTargets = std::vector<ParameterTarget>;

// The marked literals of `op`; the walk reaches what substitution reaches.
ParameterTargets parameter_targets(LogicalOperator& op);
// Gives every target the value of its slot: `values[slot - 1]`, which the
// caller keeps alive and in range.
void fill_parameters(std::span<const ParameterTarget> targets, std::span<const common::Value* const> values);

}  // namespace velmora::query
