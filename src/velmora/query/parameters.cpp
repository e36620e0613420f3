/*
 * Replaces the parameters of a logical plan or expression with literals, in place, by walking
 * operators and expressions depth-first with an explicit work list of pointers to either kind. A
 * Limit's or Skip's count is handled directly, so that a missing parameter there names its clause;
 * every other node lists its children through for_each_part. When a slot list is given, each
 * literal made records its name's 1-based slot. parameter_targets later collects those marked
 * literals so that fill_parameters can overwrite their values for a new call without walking the
 * plan again.
 */
#include "velmora/query/parameters.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/logical_plan_row_count.h"

namespace velmora::query {

using common::Error;
using common::Status;
using E = LogicalExpression;

namespace {

using Node = std::variant<LogicalOperator*, E*>;

const common::Value* lookup(const ParameterMap& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

// The literal that takes the place of parameter `name`, marked with its slot
// when slots are kept.
E literal_for(const std::string& name, const common::Value& value, std::vector<std::string>* slots) {
  // Slot 0 means unmarked: for_each_marked_literal skips such literals, so plans substituted
  // without slots yield no targets.
  E::Literal literal{value, 0};
  if (slots) {
    // The name is searched in order, so a parameter used twice shares one slot: with slots {"a"},
    // meeting "b" appends it and gives slot 2, while meeting "a" again gives slot 1.
    auto it = std::find(slots->begin(), slots->end(), name);
    if (it == slots->end()) it = slots->insert(slots->end(), name);
    literal.parameter_slot = static_cast<uint32_t>(it - slots->begin()) + 1;
  }
  return literal;
}

// A Skip's or Limit's count: a missing parameter names the clause.
Status substitute_count(RowCount& count, RowCountClause clause, const ParameterMap& params,
                        absl::InlinedVector<Node, 8>& parts, std::vector<std::string>* slots) {
  auto* e = std::get_if<E>(&count);
  // A count that holds no expression has nothing to substitute.
  if (!e) return {};
  if (const auto* p = std::get_if<E::Parameter>(&e->data)) {
    const common::Value* value = lookup(params, p->name);
    if (!value) return missing_row_count_parameter(p->name, clause);
    *e = literal_for(p->name, *value, slots);
    return {};
  }
  // A count expression that is not itself a parameter is walked like any other part, so parameters
  // nested inside it are still replaced.
  parts.push_back(e);
  return {};
}

Status walk(Node start, const ParameterMap& params, std::vector<std::string>* slots) {
  // An explicit work list rather than recursion, so the plan's depth does not grow the call stack.
  absl::InlinedVector<Node, 32> work{start};
  absl::InlinedVector<Node, 8> parts;
  while (!work.empty()) {
    Node node = work.back();
    work.pop_back();
    // `parts` gathers this node's children only. They are pushed in reverse at the end, so the
    // first part is popped next and order stays left to right.
    parts.clear();
    auto on_operator = [&](LogicalOperator& op) { parts.push_back(&op); };
    auto on_expression = [&](E& e) { parts.push_back(&e); };
    if (auto* op_ptr = std::get_if<LogicalOperator*>(&node)) {
      LogicalOperator& op = **op_ptr;
      // Limit and Skip bypass for_each_part so that their count gets the clause-naming error. The
      // count is gathered before the input, so it is substituted first.
      if (auto* limit = std::get_if<LimitOp>(&op.data)) {
        VELMORA_TRY(substitute_count(limit->count, RowCountClause::Limit, params, parts, slots));
        if (limit->input) parts.push_back(limit->input.get());
      } else if (auto* skip = std::get_if<SkipOp>(&op.data)) {
        VELMORA_TRY(substitute_count(skip->count, RowCountClause::Skip, params, parts, slots));
        if (skip->input) parts.push_back(skip->input.get());
      } else {
        for_each_part(op, on_operator, on_expression);
      }
    } else {
      E& e = *std::get<E*>(node);
      if (const auto* p = std::get_if<E::Parameter>(&e.data)) {
        const common::Value* value = lookup(params, p->name);
        if (!value) return Error::internal("Missing parameter: $" + p->name);
        e = literal_for(p->name, *value, slots);
        // The new literal has no parts, so there is nothing below it to walk.
        continue;
      }
      for_each_part(e, on_operator, on_expression);
    }
    work.insert(work.end(), parts.rbegin(), parts.rend());
  }
  return {};
}

}  // namespace

Status substitute_in_operator(LogicalOperator& op, const ParameterMap& params) {
  // No slot list is passed, so the literals made stay unmarked (slot 0).
  return walk(&op, params, nullptr);
}

Status substitute_in_expression(LogicalExpression& e, const ParameterMap& params) {
  return walk(&e, params, nullptr);
}

Status substitute_parameters(LogicalPlan& plan, const ParameterMap& params, std::vector<std::string>* slots) {
  return walk(&plan.root, params, slots);
}

namespace {

// Calls `visit` with every literal of `op` that substitution marked.
template <typename Visit>
void for_each_marked_literal(LogicalOperator& op, Visit&& visit) {
  absl::InlinedVector<Node, 32> work{&op};
  absl::InlinedVector<Node, 8> parts;
  auto on_operator = [&](LogicalOperator& o) { parts.push_back(&o); };
  auto on_expression = [&](E& e) { parts.push_back(&e); };
  while (!work.empty()) {
    Node node = work.back();
    work.pop_back();
    parts.clear();
    if (auto* o = std::get_if<LogicalOperator*>(&node)) {
      for_each_part(**o, on_operator, on_expression);
    } else {
      E& e = *std::get<E*>(node);
      if (auto* literal = std::get_if<E::Literal>(&e.data)) {
        // A literal has no parts, so the walk stops here whether or not it is marked.
        if (literal->parameter_slot) visit(*literal);
        continue;
      }
      for_each_part(e, on_operator, on_expression);
    }
    // Parts are pushed in forward order, so literals are visited in a different order than
    // substitution made them. Each target carries its own slot, so the order does not affect
    // fill_parameters.
    work.insert(work.end(), parts.begin(), parts.end());
  }
}

}  // namespace

ParameterTargets parameter_targets(LogicalOperator& op) {
  ParameterTargets targets;
  for_each_marked_literal(op, [&](E::Literal& literal) { targets.push_back({&literal.value, literal.parameter_slot}); });
  return targets;
}

void fill_parameters(std::span<const ParameterTarget> targets, std::span<const common::Value* const> values) {
  // Slots are 1-based, so slot 3 takes `values[2]`; the value is copied into the plan's literal.
  for (const ParameterTarget& t : targets) *t.value = *values[t.slot - 1];
}

}  // namespace velmora::query
