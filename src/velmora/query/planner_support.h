#pragma once

// Helpers shared by the planner's cases; not part of the planner's interface.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/result.h"
#include "velmora/execution/expression/expression.h"
#include "velmora/execution/operator/join/hash_join.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/physical_plan.h"

namespace velmora::query {

// The key pairs of two sides that share column names: for each right column
// in order, the first left column of the same name.
void shared_keys(const PhysicalPlan& left, const PhysicalPlan& right, std::vector<size_t>& left_keys,
                 std::vector<size_t>& right_keys);

// The hash join of two planned sides: left's columns, then right's with its
// key columns unnamed (a joined variable is found in the left side's column,
// which also holds it for rows without a match). Semi and Anti keep the left
// columns only.
// With `null_keys_match` a Null key cell matches a Null one.
PhysicalPlan hash_join(PhysicalPlan left, PhysicalPlan right, std::vector<size_t> left_keys,
                       std::vector<size_t> right_keys, execution::JoinType type, bool null_keys_match = false);

// One column a projection appends to a plan.
struct ExtraColumn {
  execution::Expression item;
  std::string name;
};

// The store's direction of an expansion direction.
common::EdgeDirection edge_direction(ExpandDirection d) noexcept;

// "Variable 'x' not found{suffix}" as an internal error.
common::Error variable_not_found(const std::string& name, std::string_view suffix = {});

}  // namespace velmora::query
