/*
 * Works out what an EXISTS subquery plan needs from the query around it, and grafts that query's
 * rows onto the plan. subquery_outer_names walks every operator, collecting the names that scans
 * and expansions bind and the names that expressions read, and returns those read but never bound.
 * first_scan_slot follows filters, expansions and the left inputs of joins down to a NodeScan with
 * no input. subquery_first_scan exposes that scan. subquery_over_rows clones the plan and replaces
 * that scan, in place, with a join of the given rows and the scan.
 */
#include "velmora/query/subquery_outer_names.h"

#include <utility>

#include "absl/container/inlined_vector.h"
#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

namespace {

// The operator a subquery's rows start from, followed down the way its
// patterns were built.
template <class Op>
Op* first_scan_slot(Op* op) {
  while (op) {
    if (auto* f = std::get_if<FilterOp>(&op->data)) {
      op = f->input.get();
    } else if (auto* e = std::get_if<ExpandOp>(&op->data)) {
      op = e->input.get();
    } else if (auto* j = std::get_if<JoinOp>(&op->data)) {
      op = j->left.get();
    } else if (auto* l = std::get_if<LeftJoinOp>(&op->data)) {
      op = l->left.get();
    } else if (auto* s = std::get_if<NodeScanOp>(&op->data)) {
      // A scan with an input sits on top of other rows, so the walk goes on below it; only a scan
      // with no input starts the subquery.
      if (!s->input) return op;
      op = s->input.get();
    } else {
      // Any other operator ends the search with no slot.
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

NameSet subquery_outer_names(const LogicalOperator& plan) {
  NameSet bound;
  NameSet read;
  absl::InlinedVector<const LogicalOperator*, 16> work{&plan};
  while (!work.empty()) {
    const LogicalOperator& op = *work.back();
    work.pop_back();
    if (const auto* s = std::get_if<NodeScanOp>(&op.data)) {
      bound.insert(s->variable);
    } else if (const auto* e = std::get_if<ExpandOp>(&op.data)) {
      bound.insert(e->to_variable);
      if (e->edge_variable) bound.insert(*e->edge_variable);
    }
    for_each_part(
        op, [&](const LogicalOperator& child) { work.push_back(&child); },
        [&](const LogicalExpression& e) { collect_variables(e, read); });
  }
  // Names read and also bound anywhere in the plan are dropped, whichever operator binds them.
  NameSet outer;
  for (const auto& name : read) {
    if (!bound.contains(name)) outer.insert(name);
  }
  return outer;
}

const NodeScanOp* subquery_first_scan(const LogicalOperator& plan) {
  const LogicalOperator* slot = first_scan_slot(&plan);
  return slot ? &std::get<NodeScanOp>(slot->data) : nullptr;
}

LogicalOperator subquery_over_rows(const LogicalOperator& plan, LogicalOperator rows,
                                   const std::vector<std::string>& names) {
  LogicalOperator out = plan.clone();
  LogicalOperator* slot = first_scan_slot(&out);
  // A plan that does not start from a scan comes back as an unchanged clone.
  if (!slot) return out;
  const std::string variable = std::get<NodeScanOp>(slot->data).variable;
  std::vector<JoinCondition> keys;
  for (const auto& name : names) {
    // Only the scan's own variable becomes a join key; the other names simply ride along on the
    // rows.
    if (name == variable) keys.push_back({LogicalExpression::variable(name), LogicalExpression::variable(name)});
  }
  // For example, with names {a, b} and scan variable n, the join is a Cross join; with names {n,
  // a}, it is an Inner join on n = n.
  const JoinType type = keys.empty() ? JoinType::Cross : JoinType::Inner;
  LogicalOperator scan = std::move(*slot);
  *slot = JoinOp{box(std::move(rows)), box(std::move(scan)), type, std::move(keys)};
  return out;
}

}  // namespace velmora::query
