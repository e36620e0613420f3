/*
 * Moves Filter operators down a logical plan. push_filters_down walks the entered operators
 * post-order with an explicit stack. Once a Filter's children are done, place_filter gathers its
 * predicate's names and asks resting_slot for the deepest child slot it may reach; resting_slot
 * applies next_slot's per-operator rules step by step. The Filter is then swapped out of its
 * position and reinserted at that slot. The Join rule uses collect_output_variables_recursive to
 * decide which side a predicate belongs to.
 */
#include "velmora/query/optimizer.h"

#include "absl/container/inlined_vector.h"
#include <utility>
#include <vector>

namespace velmora::query {

namespace {

using Kind = LogicalOperator::Kind;

// Only these kinds are descended into; a Filter below any other operator is neither visited nor
// moved.
bool entered(Kind k) {
  switch (k) {
    case Kind::Filter:
    case Kind::Expand:
    case Kind::Project:
    case Kind::Aggregate:
    case Kind::Limit:
    case Kind::Skip:
    case Kind::Sort:
    case Kind::Distinct:
    case Kind::Return:
    case Kind::Join:
      return true;
    default:
      return false;
  }
}

bool shares(const NameSet& a, const NameSet& b) {
  for (const auto& name : a) {
    if (b.contains(name)) return true;
  }
  return false;
}

// The child a predicate with names `names` goes into, or null when it stays above `op`.
OperatorPtr* next_slot(LogicalOperator& op, const NameSet& names) {
  switch (op.kind()) {
    case Kind::Expand: {
      auto& e = std::get<ExpandOp>(op.data);
      for (const auto& name : names) {
        // Any name other than the source blocks the move, such as the target or edge variable the
        // Expand binds; an empty name set passes.
        if (name != e.from_variable) return nullptr;
      }
      return &e.input;
    }
    case Kind::Project: {
      auto& p = std::get<ProjectOp>(op.data);
      for (const auto& item : p.projections) {
        // Only aliased items can block: a predicate on a.x passes a Project aliasing b but stays
        // above one aliasing a.
        if (item.alias && names.contains(*item.alias)) return nullptr;
      }
      return &p.input;
    }
    case Kind::Join: {
      // A predicate with no variables, such as a constant, stays above the Join instead of going
      // to either side.
      if (names.empty()) return nullptr;
      auto& j = std::get<JoinOp>(op.data);
      if (!j.left || !j.right) return nullptr;
      NameSet left, right;
      collect_output_variables_recursive(*j.left, left);
      collect_output_variables_recursive(*j.right, right);
      const bool in_left = shares(names, left);
      const bool in_right = shares(names, right);
      // For example, names {a} with left {a,b} and right {c} go left, while names {a,c} touch both
      // sides and stay above.
      if (in_left && !in_right) return &j.left;
      if (in_right && !in_left) return &j.right;
      return nullptr;
    }
    case Kind::Return:
      return &std::get<ReturnOp>(op.data).input;
    default:
      return nullptr;
  }
}

// The child slots the walk enters, in walk order.
void entered_children(LogicalOperator& op, absl::InlinedVector<OperatorPtr*, 2>& out) {
  std::visit(
      [&](auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, JoinOp>) {
          out.push_back(&p.left);
          out.push_back(&p.right);
        } else if constexpr (std::is_same_v<T, FilterOp> || std::is_same_v<T, ExpandOp> ||
                             std::is_same_v<T, ProjectOp> || std::is_same_v<T, AggregateOp> ||
                             std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp> ||
                             std::is_same_v<T, SortOp> || std::is_same_v<T, DistinctOp> ||
                             std::is_same_v<T, ReturnOp>) {
          out.push_back(&p.input);
        }
      },
      op.data);
}

}  // namespace

// Aggregate stops the descent: only its grouping keys' variables and its aliases are added, never
// its input's names.
void collect_output_variables_recursive(const LogicalOperator& root, NameSet& out) {
  absl::InlinedVector<const LogicalOperator*, 32> work{&root};
  while (!work.empty()) {
    const LogicalOperator& op = *work.back();
    work.pop_back();
    auto push = [&](const OperatorPtr& child) {
      if (child) work.push_back(child.get());
    };
    switch (op.kind()) {
      case Kind::NodeScan: {
        const auto& s = std::get<NodeScanOp>(op.data);
        out.insert(s.variable);
        // A scan's input is over-approximated by every variable named anywhere in it.
        if (s.input) collect_all_variables(*s.input, out);
        break;
      }
      case Kind::EdgeScan: {
        const auto& s = std::get<EdgeScanOp>(op.data);
        out.insert(s.variable);
        if (s.input) collect_all_variables(*s.input, out);
        break;
      }
      case Kind::Expand: {
        const auto& e = std::get<ExpandOp>(op.data);
        out.insert(e.to_variable);
        if (e.edge_variable) out.insert(*e.edge_variable);
        push(e.input);
        break;
      }
      case Kind::Filter: push(std::get<FilterOp>(op.data).input); break;
      case Kind::Limit: push(std::get<LimitOp>(op.data).input); break;
      case Kind::Skip: push(std::get<SkipOp>(op.data).input); break;
      case Kind::Sort: push(std::get<SortOp>(op.data).input); break;
      case Kind::Distinct: push(std::get<DistinctOp>(op.data).input); break;
      case Kind::Return: push(std::get<ReturnOp>(op.data).input); break;
      case Kind::Project: {
        const auto& p = std::get<ProjectOp>(op.data);
        for (const auto& item : p.projections) {
          if (item.alias) out.insert(*item.alias);
        }
        push(p.input);
        break;
      }
      case Kind::Join: {
        const auto& j = std::get<JoinOp>(op.data);
        push(j.right);
        push(j.left);
        break;
      }
      case Kind::Aggregate: {
        const auto& a = std::get<AggregateOp>(op.data);
        for (const auto& key : a.group_by) collect_variables(key, out);
        for (const auto& agg : a.aggregates) {
          if (agg.alias) out.insert(*agg.alias);
        }
        break;
      }
      default:
        collect_all_variables(op, out);
        break;
    }
  }
}

namespace {

// The slot, below `op`, where a predicate with `names` comes to rest: the
// deepest one the rules let it reach through `op`'s children, or null when it
// cannot pass `op` itself.
OperatorPtr* resting_slot(LogicalOperator& op, const NameSet& names) {
  OperatorPtr* slot = next_slot(op, names);
  if (!slot || !*slot) return nullptr;
  // A null child slot ends the descent, so the returned slot always holds an existing operator.
  while (OperatorPtr* next = next_slot(**slot, names)) {
    if (!*next) break;
    slot = next;
  }
  return slot;
}

// Places the predicate of the Filter `op` (whose input is already rewritten)
// in place: a filter that cannot pass its input stays as it is; otherwise its
// input takes its place and the input's node takes the Filter further down.
void place_filter(LogicalOperator& op) {
  auto& filter = std::get<FilterOp>(op.data);
  if (!filter.input) return;
  NameSet names;
  collect_variables(filter.predicate, names);
  if (!resting_slot(*filter.input, names)) return;
  OperatorPtr node = std::move(filter.input);
  LogicalExpression predicate = std::move(filter.predicate);
  // The Filter's storage is overwritten by its input's node, so the parent's pointer now reaches
  // that node, and the emptied box `node` is reused to hold the moved Filter.
  op = std::move(*node);
  // Recomputed because the earlier slot pointed into storage that has just moved; the rules and
  // names are the same, so this slot is found again.
  OperatorPtr* slot = resting_slot(op, names);
  *node = FilterOp{std::move(predicate), std::move(*slot)};
  *slot = std::move(node);
}

}  // namespace

OperatorPtr Optimizer::try_push_filter_into(LogicalExpression predicate, OperatorPtr op) const {
  NameSet names;
  collect_variables(predicate, names);
  // When op is null, or the predicate cannot pass op, the new Filter wraps op at the top.
  OperatorPtr* slot = &op;
  if (op) {
    if (OperatorPtr* resting = resting_slot(*op, names)) slot = resting;
  }
  *slot = box(FilterOp{std::move(predicate), std::move(*slot)});
  return op;
}

LogicalOperator Optimizer::push_filters_down(LogicalOperator root) const {
  // Post-order over the entered operators: children are rewritten before
  // the operator above them is handled. A filter is placed in its own
  // position, so the positions on the list stay valid.
  absl::InlinedVector<std::pair<LogicalOperator*, bool>, 32> work{{&root, false}};
  absl::InlinedVector<OperatorPtr*, 2> children;
  while (!work.empty()) {
    auto [op, children_done] = work.back();
    work.pop_back();
    if (!entered(op->kind())) continue;
    if (!children_done) {
      work.emplace_back(op, true);
      children.clear();
      entered_children(*op, children);
      // Pushed in reverse so the first child (a Join's left) is handled first; null children are
      // not pushed.
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (**it) work.emplace_back((*it)->get(), false);
      }
      continue;
    }
    // Filters below have already settled. Placing this one rewrites only op and its subtree, and
    // the other stack entries are ancestors or nodes in sibling subtrees, so none of them moves.
    if (op->is(Kind::Filter)) place_filter(*op);
  }
  return root;
}

LogicalPlan Optimizer::optimize(LogicalPlan plan) const {
  if (!enable_filter_pushdown) return plan;
  return LogicalPlan{push_filters_down(std::move(plan.root))};
}

}  // namespace velmora::query
