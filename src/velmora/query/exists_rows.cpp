#include "velmora/query/exists_rows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/query/conjuncts.h"
#include "velmora/query/exists_hop.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/subquery_outer_names.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// The names a subquery's scans and expansions bind; none for a plan the
// planner refuses (anything but scans, expansions, filters and joins, or no
// expansion), which keeps its error.
std::optional<NameSet> bound_names(const LogicalOperator& plan) {
  NameSet bound;
  bool expands = false;
  std::vector<const LogicalOperator*> work{&plan};
  while (!work.empty()) {
    const LogicalOperator& op = *work.back();
    work.pop_back();
    switch (op.kind()) {
      case LogicalOperator::Kind::Expand: expands = true; break;
      case LogicalOperator::Kind::NodeScan:
      case LogicalOperator::Kind::Filter:
      case LogicalOperator::Kind::Join:
      case LogicalOperator::Kind::LeftJoin: break;
      default: return std::nullopt;
    }
    if (const auto* s = std::get_if<NodeScanOp>(&op.data)) {
      bound.insert(s->variable);
    } else if (const auto* e = std::get_if<ExpandOp>(&op.data)) {
      bound.insert(e->from_variable);
      bound.insert(e->to_variable);
      if (e->edge_variable) bound.insert(*e->edge_variable);
    }
    for_each_part(op, [&](const LogicalOperator& child) { work.push_back(&child); }, [](const E&) {});
  }
  if (!expands) return std::nullopt;
  return bound;
}

// One hop from a bare scan of a node of the input to a node and an edge of
// the subquery's own: the planner tests it row by row from the walk.
bool bare_hop_from_input(const LogicalOperator& plan, const NameSet& input) {
  const auto* expand = std::get_if<ExpandOp>(&plan.data);
  if (!expand || !expand->input) return false;
  const auto* scan = std::get_if<NodeScanOp>(&expand->input->data);
  if (!scan || scan->label || scan->input || scan->variable != expand->from_variable) return false;
  return input.contains(scan->variable) && !input.contains(expand->to_variable) &&
         !(expand->edge_variable && input.contains(*expand->edge_variable));
}

// The rows an EXISTS is asked about: those of its filter's input that pass
// the parts of the condition beside it (a row failing one fails the filter,
// whatever the EXISTS says), or the input's rows.
struct AskedRows {
  const LogicalOperator& input;
  const NameSet& names;
  std::vector<const E*> beside;

  LogicalOperator make() const {
    LogicalOperator rows = input.clone();
    if (beside.empty()) return rows;
    std::vector<E> parts;
    for (const E* part : beside) parts.push_back(part->clone());
    return FilterOp{conjunction(std::move(parts)), box(std::move(rows))};
  }
};

bool holds_exists(const E& e) {
  if (e.is(E::Kind::ExistsSubquery)) return true;
  bool found = false;
  for_each_part(e, [](const LogicalOperator&) {}, [&](const E& part) { found = found || holds_exists(part); });
  return found;
}

// Which EXISTS are answered by a walk from the rows' nodes, left as translated.
struct HopWalks {
  bool on = false;
  bool lists_incoming = true;
};

void give_rows(E::ExistsSubquery& e, const AskedRows& asked, const HopWalks& walks) {
  const NameSet& input_names = asked.names;
  if (!e.outer.empty() || !e.plan || bare_hop_from_input(*e.plan, input_names)) return;
  if (walks.on) {
    auto in_input = [&](const std::string& name) { return input_names.contains(name); };
    if (exists_hop_shape(*e.plan, in_input, in_input, walks.lists_incoming)) return;
  }
  const std::optional<NameSet> bound = bound_names(*e.plan);
  if (!bound) return;
  const NameSet read = subquery_outer_names(*e.plan);
  std::vector<std::string> names;
  bool reads_input = false;
  for (const auto& name : input_names) {
    if (read.contains(name)) {
      reads_input = true;
      names.push_back(name);
    } else if (bound->contains(name)) {
      names.push_back(name);
    }
  }
  const NodeScanOp* first = subquery_first_scan(*e.plan);
  if (names.empty() || !first) return;

  std::vector<Projection> items;
  for (const auto& name : names) items.push_back({E::variable(name), std::nullopt});
  LogicalOperator rows = DistinctOp{box(ProjectOp{std::move(items), box(asked.make())})};
  const bool first_shared = std::find(names.begin(), names.end(), first->variable) != names.end();
  LogicalOperator plan;
  if (reads_input || first_shared) {
    // Everything above the first scan sees the names.
    plan = subquery_over_rows(*e.plan, std::move(rows), names);
  } else {
    // Only nodes of its own patterns are shared: matched on them.
    std::vector<JoinCondition> keys;
    for (const auto& name : names) keys.push_back({E::variable(name), E::variable(name)});
    plan = JoinOp{box(std::move(rows)), box(e.plan->clone()), JoinType::Inner, std::move(keys)};
  }
  e.plan = box(std::move(plan));
  e.outer = std::move(names);
}

// Gives rows to the EXISTS of `e` (not those inside subquery plans).
void give_rows_in(E& e, const AskedRows& asked, const HopWalks& walks) {
  if (auto* exists = std::get_if<E::ExistsSubquery>(&e.data)) {
    give_rows(*exists, asked, walks);
    return;
  }
  for_each_part(e, [](LogicalOperator&) {}, [&](E& part) { give_rows_in(part, asked, walks); });
}

void rewrite(LogicalOperator& op, const HopWalks& walks) {
  for_each_part(op, [&](LogicalOperator& child) { rewrite(child, walks); }, [](E&) {});
  auto* filter = std::get_if<FilterOp>(&op.data);
  if (!filter || !filter->input) return;
  auto names = output_names(*filter->input);
  if (!names) return;
  std::vector<E*> parts = conjunct_parts(filter->predicate);
  AskedRows asked{*filter->input, *names, {}};
  for (const E* part : parts) {
    if (!holds_exists(*part)) asked.beside.push_back(part);
  }
  for (E* part : parts) {
    if (holds_exists(*part)) give_rows_in(*part, asked, walks);
  }
}

}  // namespace

LogicalOperator exists_over_rows(LogicalOperator root, bool walk_hops, bool lists_incoming) {
  rewrite(root, HopWalks{walk_hops, lists_incoming});
  return root;
}

}  // namespace velmora::query
