#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/common/result.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/join/hash_join.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/expression/expression.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/physical_plan.h"
#include "velmora/query/plan_options.h"
#include "velmora/query/recorded_figures.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::execution {
class SharedRows;
}

namespace velmora::query {

struct ExtraColumn;
struct CountPlan;
class CountPlanMemo;

// Turns a logical plan into a tree of physical operators bound to the store,
// the query's transaction and its viewing epoch, and names and types every
// column they produce. One planner serves one query.
//
// Every read the operators make (scans, expansions, EXISTS tests) happens at
// `viewing_epoch` as transaction `tx`; every write looks through that same
// view, is made at that epoch by `tx` (else the system transaction) and goes
// through `recorder`, without which a statement that writes does not plan.
class Planner {
 public:
  Planner(std::optional<common::TxId> tx, std::shared_ptr<core::LpgStore> store,
          common::EpochId viewing_epoch, execution::ChangeRecorder* recorder = nullptr);

  // Plans `op` and, recursively, its inputs. Failures are internal errors.
  common::Result<PhysicalPlan> plan_operator(const LogicalOperator& op);
  // Plans a statement's root: as plan_operator, and only the named columns
  // reach the result.
  common::Result<PhysicalPlan> plan_statement(const LogicalOperator& root);
  // The same, for a caller that knows whether the statement writes the graph
  // (writes_graph) and how many threads a statement may split over now
  // (execution::worker_threads, read once per statement).
  common::Result<PhysicalPlan> plan_statement(const LogicalOperator& root, bool writes, size_t threads);
  // Whether planning a statement that may split met a step whose copies
  // could share its scan's nodes: without one, no call of it ever splits.
  bool met_split_point() const noexcept { return met_split_point_; }
  // Whether the plan runs copies on several threads.
  bool split() const noexcept { return split_; }

  std::optional<common::TxId> tx;
  std::shared_ptr<core::LpgStore> store;
  common::EpochId viewing_epoch;
  // Numbers the columns of expansions without an edge variable ("_anon_edge_0", ...).
  uint32_t anon_edge_counter = 0;
  execution::ChangeRecorder* recorder;  // not owned; outlives the operators
  PlanOptions options;
  // Where the count plans of a kept plan's aggregations are remembered from
  // one call to the next (none: found anew); not owned.
  CountPlanMemo* count_memo = nullptr;

  // What the operator tree depends on beyond the plan, for keeping it for
  // later calls (Operator::rearm). Every graph figure planning reads is noted
  // in `figures`; a parameter value (a literal marked with a slot) goes into
  // the tree either through convert_expression, which marks the operators'
  // literals with their slot, or by value, which the planner notes with
  // fix_slots(): the tree then serves only calls with that same value.
  std::vector<ReadFigure> figures;
  std::vector<uint32_t> fixed_slots;
  // Notes every parameter slot of `e` as held by value.
  void fix_slots(const LogicalExpression& e);
  void fix_slot(uint32_t slot);

 private:
  class ExistsJoiner;

  using PlanResult = common::Result<PhysicalPlan>;

  // Scans and expansions (planner_scan.cpp).
  PlanResult plan_node_scan(const NodeScanOp& op);
  // A filter (or a stack of them) on a scan, when the scan has a label,
  // extends no earlier rows and a part equates a property of its node with a
  // literal: an index seek with a filter of every part above it; none
  // otherwise (planner_seek.cpp).
  std::optional<PlanResult> plan_seek(const FilterOp& op);
  // Whether a seek of the nodes of `label` whose `key` equals `value` would
  // list so many of them that a scan split over the statement's threads
  // pays more: a label of options.parallel_rows nodes or more, of which
  // a thread's share or more are candidates.
  bool seek_finds_many(const std::string& label, const std::string& key, const common::Value& value);
  // `target_labels`: labels every reached node must carry, tested in the expansion.
  PlanResult plan_expand(const ExpandOp& op, const std::vector<std::string>& target_labels = {});
  // The expansion of `op` over its planned input `plan`, from column `source`.
  void expand_over(PhysicalPlan& plan, size_t source, const ExpandOp& op,
                   const std::vector<std::string>& target_labels = {});
  // Names the edge and node columns an expansion of `op` appends.
  void name_hop_columns(PhysicalPlan& plan, const ExpandOp& op);
  // Edges closing a cycle (planner_cycle.cpp), with close_by_adjacency: a
  // filter naming the node an expansion reaches as a node its input holds
  // checks the edge in the adjacency of the expansion's source; an
  // aggregation that only counts the rows of such an edge after a hop to a
  // new node counts them per row of the hop's input. None: another plan.
  std::optional<PlanResult> plan_closing_edge(const FilterOp& op);
  std::optional<PlanResult> plan_closing_count(const AggregateOp& op);
  // Filters and their EXISTS subqueries (planner_filter.cpp).
  PlanResult plan_filter(const FilterOp& op);
  // A copy of a logical plan whose rows hold every row of the plan a filter
  // goes over (more may come): what an EXISTS reading the filter's variables
  // runs against. Without one such an EXISTS is refused.
  using FilterSource = std::function<LogicalOperator()>;
  // Puts a filter on `predicate` over `plan`.
  common::Status add_filter(PhysicalPlan& plan, const LogicalExpression& predicate, const FilterSource& source = {});
  // Puts a filter on the AND of `parts` (at least one) over `plan`.
  common::Status add_filter(PhysicalPlan& plan, std::span<const LogicalExpression* const> parts,
                            const FilterSource& source = {});
  // WITH projections (planner_project.cpp).
  PlanResult plan_project(const ProjectOp& op);
  // Joins (planner_join.cpp).
  PlanResult plan_join(const JoinOp& op);
  PlanResult plan_left_join(const LeftJoinOp& op);
  PlanResult plan_anti_join(const AntiJoinOp& op);
  // A join of two inputs keyed on the names they share; `condition` (left
  // joins) decides which right rows match a left row.
  PlanResult plan_shared_name_join(const LogicalOperator& left_op, const LogicalOperator& right_op,
                                   execution::JoinType type, const LogicalExpression* condition);
  common::Status apply_join_condition(const LogicalOperator& left_op, const LogicalOperator& right_op,
                                      const LogicalExpression& condition, const PhysicalPlan& left,
                                      PhysicalPlan& right, std::vector<size_t>& left_keys,
                                      std::vector<size_t>& right_keys);
  // Aggregation (planner_aggregate.cpp).
  PlanResult plan_aggregate(const AggregateOp& op);
  // The aggregation of `op` over the planned rows of its input; with
  // `counts`, every aggregate adds up that column instead (plan_counted_aggregate
  // makes it), and when `one_row_per_group` each row already is its group.
  // `weighted` (with counts): the aggregates that read their arguments, each
  // row weighing its count, instead of adding up the counts.
  // `rows`: the logical plan of `plan`, whose figures tell how its rows group.
  PlanResult aggregate_rows(PhysicalPlan plan, const LogicalOperator& rows, const AggregateOp& op,
                            std::optional<size_t> counts, bool one_row_per_group = false,
                            const std::vector<bool>& weighted = {},
                            const std::vector<std::optional<size_t>>& summed = {});
  // Per grouping key of `op`: the column of the node whose property it is,
  // when the rows are better grouped by those nodes first (and the
  // aggregates allow it); empty when not. `groups`: the groups by node
  // the graph's figures estimate.
  std::vector<std::optional<size_t>> node_grouped_keys(const PhysicalPlan& plan, const LogicalOperator& rows,
                                                       const AggregateOp& op, double& groups);
  // The aggregation grouped by node first, the keys read per group, then
  // merged by their values; `group_columns` per key: the node's column
  // where `by_node` has one; `node_groups` as node_grouped_keys estimates them.
  PlanResult group_by_node(PhysicalPlan plan, const AggregateOp& op, const std::vector<std::optional<size_t>>& by_node,
                           const std::vector<size_t>& group_columns, std::vector<execution::AggregateExpr> aggregates,
                           std::vector<std::string> names, double node_groups);
  PlanResult plan_counted_aggregate(const AggregateOp& op, const CountPlan& count);
  // A count plan with sums along its hop over the planned rows `plan`.
  // `summed` (aggregate_rows): per aggregate, the column of its sums, which
  // it adds up as they are.
  PlanResult plan_summed_aggregate(const AggregateOp& op, const CountPlan& count, PhysicalPlan plan);
  // Ordering and cutting (planner_order.cpp).
  // With `keep`, only the first `keep` rows of the order are needed.
  PlanResult plan_sort(const SortOp& op, std::optional<uint64_t> keep = std::nullopt);
  PlanResult plan_skip(const SkipOp& op);
  PlanResult plan_limit(const LimitOp& op);
  PlanResult plan_union(const UnionOp& op);
  // Duplicates and lists (planner_distinct.cpp).
  PlanResult plan_distinct(const DistinctOp& op);
  // DISTINCT as the groups of an aggregation without aggregates, whose
  // copies merge (planner_distinct.cpp); with helper columns, as plan_distinct.
  PlanResult plan_distinct_groups(const DistinctOp& op);
  PlanResult plan_unwind(const UnwindOp& op);
  // Graph changes (planner_mutation.cpp).
  PlanResult plan_create_node(const CreateNodeOp& op);
  PlanResult plan_create_edge(const CreateEdgeOp& op);
  PlanResult plan_delete_node(const DeleteNodeOp& op);
  PlanResult plan_delete_edge(const DeleteEdgeOp& op);
  PlanResult plan_set_property(const SetPropertyOp& op);
  PlanResult plan_add_label(const AddLabelOp& op);
  PlanResult plan_remove_label(const RemoveLabelOp& op);
  template <class LabelOperator, class LabelOp>
  PlanResult plan_label_change(const LabelOp& op, std::string_view lookup, const char* count_column);
  PlanResult plan_merge(const MergeOp& op);
  // RETURN (planner_return.cpp).
  PlanResult plan_return(const ReturnOp& op);
  // Copies on several threads (planner_parallel.cpp): `op` planned by `step`
  // as copies that each read a part of the nodes of the scan driving their
  // input and are merged afterwards, when the plan it gives allows it and
  // the rows are many enough; else the plan `step` gives, run as it is.
  // `input`: the logical plan of the rows merged, for the estimate of their number.
  using PlanStep = std::function<PlanResult(Planner&)>;
  PlanResult plan_split(const PlanStep& step, const LogicalOperator* input = nullptr);
  // Whether copies of `plan` that each read a part of its scan's nodes pay:
  // whether that scan lists at least options.parallel_rows nodes, or
  // `input` is estimated to make options.parallel_work rows or more from
  // at least one node per copy.
  bool split_pays(const PhysicalPlan& plan, const LogicalOperator* input, size_t threads);
  // The rows of `root` (planned by plan_operator) kept to be gathered from
  // copies when its rows come from one scan's nodes.
  PlanResult gathered(const LogicalOperator& root);
  // A plan that was not split, without the gathering of gathered().
  static PlanResult as_planned(PlanResult plan);
  // Statements that write run as they are; plans inside a copy split no further.
  bool may_split_ = false;
  // Whether some step planned by plan_split could have been split (whether
  // or not that paid).
  bool met_split_point_ = false;
  bool split_ = false;
  size_t split_threads_ = 1;  // the threads a statement that may split splits over

  // The expression computing `e` per row of a plan; one that cannot be
  // computed fails with `unsupported` followed by its display.
  common::Result<execution::Expression> expression_item(const LogicalExpression& e, std::string_view unsupported);
  // Replaces the columns of `plan` by one column per item (expression, name):
  // a variable, a property or a literal; any other expression is evaluated
  // when `evaluate_others`, else fails with `unsupported` and its display. A
  // variable missing from the input fails "Variable '{}' not found" + `missing`.
  using NamedItem = std::pair<const LogicalExpression*, std::string>;
  common::Status project_items(PhysicalPlan& plan, const std::vector<NamedItem>& items, std::string_view missing,
                               bool evaluate_others, std::string_view unsupported);
  // Puts a projection over `plan` that keeps every column and appends `extra`.
  void append_columns(PhysicalPlan& plan, std::vector<ExtraColumn> extra);
  // Puts a projection of `items` over `plan` (names resolved against its
  // columns); the caller sets the new column names.
  void project(PhysicalPlan& plan, std::vector<execution::Expression> items);
  // Plans an optional input; an absent one gives no plan.
  common::Result<std::optional<PhysicalPlan>> plan_optional(const OperatorPtr& input);
  // Combines `left` and `right` rows: an inner hash join on the names they
  // share (the left values kept), a cross product when they share none.
  PhysicalPlan join_on_shared_names(PhysicalPlan left, PhysicalPlan right);

  uint32_t exists_counter_ = 0;  // names the marker columns of EXISTS joins
  // The next scan of `variable` without a label and without input lists only
  // the nodes at the given end of the type's edges (set while the rows of a
  // counted hop are planned).
  struct EdgeEndScan {
    std::string variable;
    std::optional<std::string> edge_type;
    bool at_target = false;
  };
  std::optional<EdgeEndScan> edge_end_scan_;
  // Expansions of the rows of a count whose parallel edges are made once,
  // weighed by their number (see RunExpandOperator); set while those rows
  // are planned.
  std::vector<const ExpandOp*> run_hops_;
  // While an EXISTS given its rows is planned: the operator of its plan that
  // stands for the rows of the filter's input, which are read from `rows`
  // instead (see SharedRows), under the input's column names.
  struct SharedInput {
    const LogicalOperator* stands_for = nullptr;
    std::shared_ptr<execution::SharedRows> rows;
    std::vector<std::string> columns;
  };
  std::optional<SharedInput> shared_input_;
};

}  // namespace velmora::query
