#pragma once

// Helpers shared by the planner's cases; not part of the planner's interface.

#include <memory>
#include <string>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/result.h"
#include "velmora/execution/operator/join/hash_join.h"
#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/physical_plan.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::query {

// The key pairs of two sides that share column names: for each right column
// in order, the first left column of the same name.
void shared_keys(const PhysicalPlan& left, const PhysicalPlan& right, std::vector<size_t>& left_keys,
                 std::vector<size_t>& right_keys);

// The hash join of two planned sides: left's columns, then right's with its
// key columns unnamed (a joined variable is found in the left side's column,
// which also holds it for rows without a match). Semi and Anti keep the left
// columns only.
PhysicalPlan hash_join(PhysicalPlan left, PhysicalPlan right, std::vector<size_t> left_keys,
                       std::vector<size_t> right_keys, execution::JoinCode type);

// One column a projection appends to a plan.
struct ExtraColumn {
  execution::ProjectExpr item;
  std::string name;
  common::LogicalType type;
};

// Puts a projection over `plan` that keeps every column and appends `extra`.
common::Status append_columns(PhysicalPlan& plan, std::vector<ExtraColumn> extra,
                              const std::shared_ptr<core::LpgStore>& store);

// The store's direction of an expansion direction.
common::EdgeDirection edge_direction(ExpandDirection d) noexcept;

// "Variable 'x' not found{suffix}" as an internal error.
common::Error variable_not_found(const std::string& name, std::string_view suffix = {});

}  // namespace velmora::query
