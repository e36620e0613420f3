// MATCH clauses: patterns become scans, expansions, restricting filters and
// joins on the names they share with the plan so far.
#include <utility>

#include "velmora/query/conjuncts.h"
#include "velmora/query/gql_translator.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/translator.h"

namespace velmora::query {

using common::Error;
using common::Status;
using E = LogicalExpression;

namespace {

ExpandDirection direction_of(gql::EdgeDirection d) {
  switch (d) {
    case gql::EdgeDirection::Outgoing: return ExpandDirection::Outgoing;
    case gql::EdgeDirection::Incoming: return ExpandDirection::Incoming;
    case gql::EdgeDirection::Both: break;
  }
  return ExpandDirection::Both;
}

E same_as(const std::string& fresh, const std::string& bound) {
  return E::binary(E::variable(fresh), BinaryOp::Eq, E::variable(bound));
}

// The test that `variable` holds an edge the query sees, type(variable) IS
// NOT NULL: false for a null and for any value that is no edge.
E edge_test(const std::string& variable) { return E::unary(UnaryOp::IsNotNull, E(E::Type{variable})); }

// Puts the conditions whose names `op` produces into one Filter over it; the
// others (naming a node met later in the pattern, or one of the plan the
// pattern joins) wait in `deferred`.
void restrict(LogicalOperator& op, std::vector<E> conditions, const TranslationScope& bound,
              std::vector<E>& deferred) {
  if (conditions.empty()) return;
  std::vector<E> here;
  for (auto& c : conditions) {
    NameSet names;
    collect_variables(c, names);
    bool known = true;
    for (const auto& name : names) known = known && bound.contains(name);
    (known ? here : deferred).push_back(std::move(c));
  }
  add_filter(op, std::move(here));
}

}  // namespace

Status GqlTranslator::translate_match(const gql::MatchClause& clause, const gql::WhereClause* where,
                                      bool& where_used) {
  if (clause.patterns.empty()) return Error::internal("Empty MATCH clause");
  if (!clause.optional || plan_.is(LogicalOperator::Kind::Empty)) {
    for (const auto& pattern : clause.patterns) VELMORA_TRY(add_pattern(pattern, plan_, scope_, true));
    return {};
  }
  // OPTIONAL MATCH: the clause's own plan, left-joined on the shared names.
  LogicalOperator right;
  TranslationScope right_scope;
  for (const auto& pattern : clause.patterns) VELMORA_TRY(add_pattern(pattern, right, right_scope, true));
  std::optional<E> condition;
  if (where) {
    // The WHERE belongs to the optional match: it decides which matches
    // there are, not which rows stay.
    TranslationScope both = scope_;
    both.add_all(right_scope);
    std::swap(scope_, both);
    auto predicate = translate_condition(where->expression);
    std::swap(scope_, both);
    if (!predicate.ok()) return std::move(predicate).error();
    NameSet names;
    collect_variables(*predicate, names);
    bool right_only = true;
    for (const auto& name : names) right_only = right_only && right_scope.contains(name);
    if (right_only) {
      right = FilterOp{std::move(*predicate), box(std::move(right))};
    } else {
      condition = std::move(*predicate);
    }
    where_used = true;
  }
  plan_ = LeftJoinOp{box(std::move(plan_)), box(std::move(right)), std::move(condition)};
  scope_.add_all(right_scope);
  return {};
}

Status GqlTranslator::add_pattern(const gql::Pattern& pattern, LogicalOperator& plan,
                                  TranslationScope& scope, bool may_continue) {
  const gql::NodePattern& start = pattern.kind() == gql::Pattern::Kind::Node
                                      ? std::get<gql::NodePattern>(pattern.data)
                                      : std::get<gql::PathPattern>(pattern.data).start;
  static const std::vector<gql::EdgePattern> kNoEdges;
  const auto& edges = pattern.kind() == gql::Pattern::Kind::Path
                          ? std::get<gql::PathPattern>(pattern.data).edges
                          : kNoEdges;
  std::string start_var = start.variable ? *start.variable : names_->next();

  std::vector<E> deferred;
  if (may_continue && !plan.is(LogicalOperator::Kind::Empty) && scope.contains(start_var)) {
    // The start node is already bound: the pattern goes on from the plan.
    std::vector<E> conditions;
    VELMORA_TRY(node_restrictions(start, start_var, 0, conditions));
    if (conditions.empty() && edges.empty()) {
      // The node may be null (an optional match that found nothing), or the
      // name may hold a value that is no node, and either matches nothing;
      // every other form tests that on its own.
      conditions.push_back(scope.kind(start_var) == NameKind::Node
                               ? E::unary(UnaryOp::IsNotNull, E::variable(start_var))
                               : node_test(start_var));
    }
    restrict(plan, std::move(conditions), scope, deferred);
    VELMORA_TRY(add_steps(edges, std::move(start_var), plan, scope, deferred));
    add_filter(plan, std::move(deferred));
    return {};
  }

  // A chain of its own, from a scan of the start node; the first one is
  // built as the plan itself.
  const bool first = plan.is(LogicalOperator::Kind::Empty) && scope.names().empty();
  LogicalOperator joined;
  TranslationScope joined_scope;
  LogicalOperator& chain = first ? plan : joined;
  TranslationScope& chain_scope = first ? scope : joined_scope;
  std::optional<std::string> label;
  if (!start.labels.empty()) label = start.labels.front();
  chain.data.emplace<NodeScanOp>(NodeScanOp{start_var, std::move(label), nullptr});
  chain_scope.add(start_var, NameKind::Node);
  std::vector<E> conditions;
  VELMORA_TRY(node_restrictions(start, start_var, 1, conditions));
  restrict(chain, std::move(conditions), chain_scope, deferred);
  VELMORA_TRY(add_steps(edges, std::move(start_var), chain, chain_scope, deferred));

  if (first) {
    add_filter(plan, std::move(deferred));
    return {};
  }
  if (plan.is(LogicalOperator::Kind::Empty)) {
    plan = std::move(chain);
    add_filter(plan, std::move(deferred));
    scope.add_all(chain_scope);
    return {};
  }
  std::vector<JoinCondition> keys;
  for (const auto& name : chain_scope.names()) {
    if (scope.contains(name)) keys.push_back({E::variable(name), E::variable(name)});
  }
  const JoinType type = keys.empty() ? JoinType::Cross : JoinType::Inner;
  plan = JoinOp{box(std::move(plan)), box(std::move(chain)), type, std::move(keys)};
  add_filter(plan, std::move(deferred));
  scope.add_all(chain_scope);
  return {};
}

Status GqlTranslator::add_steps(const std::vector<gql::EdgePattern>& edges, std::string from,
                                LogicalOperator& op, TranslationScope& bound, std::vector<E>& deferred) {
  for (const auto& edge : edges) {
    std::vector<E> conditions;
    // The edge: a name already bound is matched through a fresh one (ids
    // are numbers: a name that may hold something else than an edge is
    // tested to hold one); a choice of several types needs a name to test.
    std::optional<std::string> edge_var;
    if (edge.variable) {
      if (bound.contains(*edge.variable)) {
        edge_var = names_->next();
        conditions.push_back(same_as(*edge_var, *edge.variable));
        if (bound.kind(*edge.variable) != NameKind::Edge) conditions.push_back(edge_test(*edge.variable));
      } else {
        edge_var = *edge.variable;
      }
    } else if (edge.types.size() > 1) {
      edge_var = names_->next();
    }
    std::optional<std::string> edge_type;
    if (edge.types.size() == 1) {
      edge_type = edge.types.front();
    } else if (edge.types.size() > 1) {
      std::vector<common::Value> types;
      types.reserve(edge.types.size());
      for (const auto& t : edge.types) types.push_back(common::Value::string(t));
      conditions.push_back(E::binary(E(E::Type{*edge_var}), BinaryOp::In,
                                     E::literal(common::Value::list(std::move(types)))));
    }
    // The node reached: likewise through a fresh name when already bound.
    std::string target = edge.target.variable ? *edge.target.variable : names_->next();
    std::string to = target;
    if (bound.contains(target)) {
      to = names_->next();
      conditions.push_back(same_as(to, target));
      if (bound.kind(target) != NameKind::Node) conditions.push_back(node_test(target));
    }
    VELMORA_TRY(node_restrictions(edge.target, to, 0, conditions));

    op = ExpandOp{std::move(from), to, edge_var, direction_of(edge.direction), std::move(edge_type), 1, 1,
                  box(std::move(op))};
    if (edge_var) bound.add(*edge_var, NameKind::Edge);
    bound.add(to, NameKind::Node);
    bound.add(target, NameKind::Node);
    restrict(op, std::move(conditions), bound, deferred);
    from = std::move(target);
  }
  return {};
}

Status GqlTranslator::node_restrictions(const gql::NodePattern& node, const std::string& variable,
                                        size_t first_label, std::vector<E>& out) const {
  for (size_t i = first_label; i < node.labels.size(); ++i) {
    out.push_back(label_test(variable, node.labels[i]));
  }
  for (const auto& [key, value] : node.properties) {
    VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(value));
    out.push_back(E::binary(E::property(variable, key), BinaryOp::Eq, std::move(e)));
  }
  return {};
}

}  // namespace velmora::query
