#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/parameters.h"
#include "velmora/query/planner_count.h"

namespace velmora::query {

// The count plans a planner found for the aggregations of one kept plan (see
// StatementCache), so that a later call of the same plan skips the search. A
// count plan depends on the aggregation, the planning switches (fixed for a
// kept plan), whether the store walks edges from their targets, and node
// estimates; it is used again while those estimates stay within a factor of
// two. Only aggregations of the kept plan itself are remembered: their
// addresses stay valid as long as it is kept.
class CountPlanMemo {
 public:
  // Takes note of the aggregations of `root`, the only ones remembered.
  explicit CountPlanMemo(const LogicalOperator& root);

  // The count plan remembered for `op` (none: the rows are needed), or null
  // when there is none or it was chosen from other figures.
  const std::optional<CountPlan>* find(const AggregateOp& op, const NodeEstimate& estimate,
                                       bool lists_incoming) const;
  // Whether `op` belongs to the kept plan.
  bool owns(const AggregateOp& op) const;
  // Finds the count plan of `op` (which the kept plan owns) with
  // `count_plan`, remembers it and returns it. What was returned before stays
  // valid: planning a remembered plan may remember others.
  const std::optional<CountPlan>& remember(const AggregateOp& op, const NodeEstimate& estimate,
                                           bool lists_incoming, bool place, bool weighted, bool summed);

  // Puts a call's values into the parameter slots of the remembered plans
  // (as the call does for the kept plan).
  void refill(std::span<const common::Value* const> values);

 private:
  struct Entry {
    const AggregateOp* op;
    bool lists_incoming;
    std::vector<std::pair<std::vector<std::string>, double>> estimates;
    std::optional<CountPlan> plan;
    // The parameter slots of `plan`'s rows.
    ParameterTargets targets;
  };

  std::vector<const AggregateOp*> owned_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace velmora::query
