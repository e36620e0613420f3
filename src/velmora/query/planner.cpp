/*
 * Dispatches each logical operator to the planning step for its kind, and plans a statement's root
 * so that only its named columns reach the result. While an EXISTS that was given shared rows is
 * planned, the operator standing for the filter's input is not planned again but read from those
 * rows. Aggregations, sorts and a statement that may split go through plan_split, which may plan
 * them as copies over parts of a scan's nodes. Parameter slots held by value are gathered in
 * fixed_slots, so a kept tree serves only calls with those same values.
 */
#include "velmora/query/planner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/share/shared_rows.h"
#include "velmora/execution/parallel/worker_pool.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/statement_writes.h"

namespace velmora::query {

Planner::Planner(std::optional<common::TxId> tx_, std::shared_ptr<core::LpgStore> store_,
                 common::EpochId viewing_epoch_, execution::ChangeRecorder* recorder_)
    : tx(tx_),
      store(std::move(store_)),
      viewing_epoch(viewing_epoch_),
      recorder(recorder_) {}

common::Result<PhysicalPlan> Planner::plan_operator(const LogicalOperator& op) {
  using K = LogicalOperator::Kind;
  // Checked before the kind: the operator standing for the filter's input becomes a reader of the
  // rows already made, under the input's column names, and read_shared_rows_ notes that they were
  // read.
  if (shared_input_ && &op == shared_input_->stands_for) {
    PhysicalPlan rows;
    rows.op = std::make_unique<execution::SharedRowsReader>(shared_input_->rows);
    rows.columns = shared_input_->columns;
    read_shared_rows_ = true;
    return rows;
  }
  switch (op.kind()) {
    case K::NodeScan: return plan_node_scan(std::get<NodeScanOp>(op.data));
    case K::Expand: return plan_expand(std::get<ExpandOp>(op.data));
    case K::Filter: return plan_filter(std::get<FilterOp>(op.data));
    case K::Project: return plan_project(std::get<ProjectOp>(op.data));
    case K::Join: return plan_join(std::get<JoinOp>(op.data));
    // Aggregations and sorts are handed to plan_split with their input, whose estimate decides
    // whether copies of them pay.
    case K::Aggregate: {
      const auto& aggregate = std::get<AggregateOp>(op.data);
      return plan_split([&aggregate](Planner& p) { return p.plan_aggregate(aggregate); }, aggregate.input.get());
    }
    case K::Limit: return plan_limit(std::get<LimitOp>(op.data));
    case K::Skip: return plan_skip(std::get<SkipOp>(op.data));
    case K::Sort: {
      const auto& sort = std::get<SortOp>(op.data);
      return plan_split([&sort](Planner& p) { return p.plan_sort(sort); }, sort.input.get());
    }
    case K::Distinct: return plan_distinct(std::get<DistinctOp>(op.data));
    case K::CreateNode: return plan_create_node(std::get<CreateNodeOp>(op.data));
    case K::CreateEdge: return plan_create_edge(std::get<CreateEdgeOp>(op.data));
    case K::DeleteNode: return plan_delete_node(std::get<DeleteNodeOp>(op.data));
    case K::DeleteEdge: return plan_delete_edge(std::get<DeleteEdgeOp>(op.data));
    case K::SetProperty: return plan_set_property(std::get<SetPropertyOp>(op.data));
    case K::AddLabel: return plan_add_label(std::get<AddLabelOp>(op.data));
    case K::RemoveLabel: return plan_remove_label(std::get<RemoveLabelOp>(op.data));
    case K::Return: return plan_return(std::get<ReturnOp>(op.data));
    // Empty has no rows to plan, so reaching it here fails as an internal error.
    case K::Empty: return common::Error::internal("Empty plan");
    case K::Union: return plan_union(std::get<UnionOp>(op.data));
    case K::LeftJoin: return plan_left_join(std::get<LeftJoinOp>(op.data));
    case K::AntiJoin: return plan_anti_join(std::get<AntiJoinOp>(op.data));
    case K::Unwind: return plan_unwind(std::get<UnwindOp>(op.data));
    case K::Merge: return plan_merge(std::get<MergeOp>(op.data));
    // These kinds break out of the switch to the unsupported error below, which names the
    // operator's discriminant.
    case K::EdgeScan:
    case K::TripleScan:
    case K::Bind: break;
  }
  return common::Error::internal("Unsupported operator: Discriminant(" + std::to_string(op.discriminant()) + ")");
}

common::Result<PhysicalPlan> Planner::plan_statement(const LogicalOperator& root) {
  const bool writes = writes_graph(root);
  // A statement that writes, or any statement with parallel off, plans for one thread; otherwise
  // it plans for the thread count worker_threads gives for options.threads.
  return plan_statement(root, writes, writes || !options.parallel ? 1 : execution::worker_threads(options.threads));
}

common::Result<PhysicalPlan> Planner::plan_statement(const LogicalOperator& root, bool writes, size_t threads) {
  split_threads_ = threads;
  // Splitting needs parallel on, a statement that does not write and more than one thread;
  // otherwise the root is planned as it is.
  may_split_ = options.parallel && !writes && threads > 1;
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan,
                           may_split_ ? plan_split([&root](Planner& p) { return p.gathered(root); }, &root)
                                      : plan_operator(root));
  // Hidden helper columns are dropped by a projection of the named ones in the order named_columns
  // gives: with columns a, _h, b, only a and b remain, as columns 0 and 1.
  if (plan.has_hidden_columns()) {
    std::vector<execution::Expression> items;
    std::vector<std::string> names;
    for (size_t i : plan.named_columns()) {
      items.push_back(execution::Expression::column(i));
      names.push_back(plan.columns[i]);
    }
    project(plan, std::move(items));
    plan.columns = std::move(names);
  }
  return plan;
}

void Planner::fix_slot(uint32_t slot) {
  // Slot 0 is never noted, and a slot already in the list is not added twice.
  if (slot && std::find(fixed_slots.begin(), fixed_slots.end(), slot) == fixed_slots.end()) fixed_slots.push_back(slot);
}

void Planner::fix_slots(const LogicalExpression& e) {
  // A walk with its own work list: expressions may be deep.
  std::vector<const LogicalExpression*> work{&e};
  while (!work.empty()) {
    const LogicalExpression& x = *work.back();
    work.pop_back();
    if (const auto* literal = std::get_if<LogicalExpression::Literal>(&x.data)) fix_slot(literal->parameter_slot);
    // Only expression parts are queued; operator parts, such as a subquery's plan, are not walked
    // for slots.
    for_each_part(
        x, [](const LogicalOperator&) {}, [&](const LogicalExpression& part) { work.push_back(&part); });
  }
}

common::Result<std::optional<PhysicalPlan>> Planner::plan_optional(const OperatorPtr& input) {
  // An absent input is not an error: it gives an empty optional instead of a plan.
  if (!input) return std::optional<PhysicalPlan>();
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_operator(*input));
  return std::optional<PhysicalPlan>(std::move(plan));
}

}  // namespace velmora::query
