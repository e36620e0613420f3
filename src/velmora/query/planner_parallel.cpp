// Planning of copies of a pipeline that run on several threads, each over
// the morsels of the driving scan's nodes it takes.
#include <algorithm>
#include <optional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velmora/execution/operator/join/hash_join.h"
#include "velmora/execution/operator/scan/node_morsels.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/execution/parallel/gather_operator.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/execution/parallel/partial_input.h"
#include "velmora/query/planner.h"
#include "velmora/query/recorded_figures.h"
#include "velmora/query/row_estimate.h"

namespace velmora::query {

namespace {

// The operator of `plan` whose copies are merged, when it is one.
execution::PartialInput* merged_part(const PhysicalPlan& plan) {
  execution::PartialInput* part = plan.op->partial_input();
  if (!part || !part->can_merge() || !part->input_scan()) return nullptr;
  return part;
}

// Has each join of a copy read its build rows from the same join of the
// first copy: a build side does not depend on the rows probed, so it is made
// once for all copies instead of once by each. The joins of both are listed
// in the order made, the same for plans made alike; lists that differ
// share nothing. A join's own build input (and the joins in it, listed
// before it) goes once its build is shared.
void share_builds(const std::vector<execution::HashJoinOperator*>& first,
                  std::vector<execution::HashJoinOperator*> copy) {  // the joins dropped leave the list made
  if (first.size() != copy.size()) return;
  for (size_t i = 0; i < copy.size(); ++i) (void)copy[i]->share_build(*first[i]);
}

// Larger morsels than a chunk would make larger chunks.
constexpr size_t kLargestMorsel = execution::DataChunk::kStandardSize;

}  // namespace

bool Planner::split_pays(const PhysicalPlan& plan, const LogicalOperator* input, size_t threads) {
  const execution::ScanOperator* scan = merged_part(plan)->input_scan();
  // The rows the driving scan makes, not those the plan above it may make:
  // a hop counted per node, a closing count or a filter make few or none,
  // and a scan of few nodes ends before copies on other threads would start.
  // A scan of fewer nodes splits when the rows it leads to are estimated
  // many (hops of many edges from each node), in morsels of fewer nodes.
  // The figures read are noted: a kept tree is planned again when they move.
  const StoreFigures store_figures(*store);
  RecordedFigures recorded(store_figures);
  const double rows = scan->label() ? recorded.nodes_with_label(*scan->label()) : recorded.nodes();
  bool pays = rows >= options.parallel_rows;
  if (!pays && input && rows >= static_cast<double>(threads)) {
    const std::optional<RowEstimate> estimate = estimate_rows(*input, recorded);
    pays = estimate && estimate->rows >= options.parallel_work;
  }
  for (auto& read : std::move(recorded).take()) figures.push_back(std::move(read));
  return pays;
}

common::Result<PhysicalPlan> Planner::plan_split(const PlanStep& step, const LogicalOperator* input) {
  const size_t threads = may_split_ && !shared_input_ ? split_threads_ : 1;
  if (threads <= 1) return as_planned(step(*this));
  const Planner before = *this;
  // Planned first as it would be alone: parts of it may split on their own
  // (an aggregation under a sort), and then it does not.
  std::optional<execution::JoinsMade> joins_made(std::in_place);
  common::Result<PhysicalPlan> first = step(*this);
  const std::vector<execution::HashJoinOperator*> first_joins = joins_made->joins();
  joins_made.reset();
  if (!first.ok() || !merged_part(*first)) return as_planned(std::move(first));
  met_split_point_ = true;
  if (!split_pays(*first, input, threads)) return as_planned(std::move(first));

  // Each copy planned from the same start: the same operators, columns and names.
  std::vector<execution::OperatorPtr> copies;
  for (size_t i = 1; i < threads; ++i) {
    Planner again = before;
    again.may_split_ = false;
    execution::JoinsMade joins;
    common::Result<PhysicalPlan> copy = step(again);
    if (!copy.ok() || copy->columns != first->columns || !merged_part(*copy)) return as_planned(std::move(first));
    share_builds(first_joins, joins.joins());
    copies.push_back(std::move(copy->op));
  }
  auto morsels = std::make_shared<execution::NodeMorsels>(std::min(options.morsel_size, kLargestMorsel), threads);
  copies.insert(copies.begin(), std::move(first->op));
  for (execution::OperatorPtr& copy : copies) {
    copy->partial_input()->input_scan()->share_morsels(morsels);
  }
  split_ = true;
  first->op = std::make_unique<execution::ParallelOperator>(std::move(copies), std::move(morsels),
                                                              options.parallel_after);
  return first;
}

common::Result<PhysicalPlan> Planner::gathered(const LogicalOperator& root) {
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(root));
  if (plan.op->morsel_scan()) plan.op = std::make_unique<execution::GatherOperator>(std::move(plan.op));
  return plan;
}

common::Result<PhysicalPlan> Planner::as_planned(common::Result<PhysicalPlan> plan) {
  if (!plan.ok()) return plan;
  if (plan->op->partial_input() && typeid(*plan->op) == typeid(execution::GatherOperator)) {
    plan->op = std::move(static_cast<execution::GatherOperator&>(*plan->op)).release_child();
  }
  return plan;
}

}  // namespace velmora::query
