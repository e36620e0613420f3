#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/gql/statement.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/translator_names.h"
#include "velmora/query/translator_scope.h"

namespace velmora::query {

// Translates one statement of the syntax tree into a logical plan. It holds
// the plan under construction and the names it produces so far; one
// translator serves one statement (subqueries get their own).
class GqlTranslator {
 public:
  GqlTranslator() : names_(&own_names_), pending_(&own_pending_) {}
  // For the statement `text`, whose names the generated ones avoid.
  explicit GqlTranslator(std::string_view text)
      : own_names_(text), names_(&own_names_), pending_(&own_pending_) {}
  GqlTranslator(const GqlTranslator&) = delete;
  GqlTranslator& operator=(const GqlTranslator&) = delete;

  common::Result<LogicalPlan> translate(const gql::Statement& statement);

  // One expression, against the names visible at this point of the plan.
  common::Result<LogicalExpression> translate_expression(const gql::Expression& e) const;
  // A WHERE condition: as translate_expression, an aggregate in it being
  // named as out of place in WHERE.
  common::Result<LogicalExpression> translate_condition(const gql::Expression& e) const;
  // As translate_expression, an aggregate call met being refused with
  // "Aggregate 'name" and `misplaced`.
  common::Result<LogicalExpression> translate_expression(const gql::Expression& e,
                                                         std::string_view misplaced) const;

  // The plan of an EXISTS subquery: its MATCH clauses and WHERE.
  static common::Result<LogicalOperator> translate_subquery_to_operator(const gql::QueryStatement& query);

 private:
  using Status = common::Status;

  // A subquery met in an expression: its plan is translated after the
  // expression (into the slot the expression already holds), so nested
  // subqueries are worked off a list instead of nesting translations.
  struct PendingSubquery {
    const gql::QueryStatement* query;
    LogicalOperator* plan;
  };

  // A translator for a subquery, sharing the statement's generated names and
  // the list of pending subqueries.
  GqlTranslator(GeneratedNames* names, std::vector<PendingSubquery>* pending)
      : names_(names), pending_(pending) {}

  // Expressions (translator_expression.cpp), each built in `out` (a fresh
  // expression); subqueries are left pending.
  Status expression(const gql::Expression& e, LogicalExpression& out) const;
  Status binary(const gql::Expression::Binary& b, LogicalExpression& out) const;
  Status unary(const gql::Expression::Unary& u, LogicalExpression& out) const;
  Status call(const gql::Expression::FunctionCall& f, LogicalExpression& out) const;
  Status list(const gql::Expression::List& l, LogicalExpression& out) const;
  Status case_of(const gql::Expression::Case& c, LogicalExpression& out) const;
  void exists(const gql::Expression::Exists& e, LogicalExpression& out) const;
  // Translates the pending subqueries (and those they hold) into their slots.
  Status complete_subqueries() const;
  // The plan of one subquery, built by this translator.
  common::Result<LogicalOperator> subquery_plan(const gql::QueryStatement& query);

  // Statements.
  Status translate_query(const gql::QueryStatement& query);
  Status translate_insert(const gql::InsertStatement& insert);
  Status translate_delete(const gql::DeleteStatement& del);
  Status translate_set(const gql::SetStatement& set);

  // MATCH clauses and patterns (translator_pattern.cpp). `where` is the
  // query's WHERE when it follows this clause.
  Status translate_match(const gql::MatchClause& clause, const gql::WhereClause* where, bool& where_used);
  // Adds one pattern to `plan`, whose names are `scope`. `may_continue`: a
  // pattern starting at a bound node extends the plan instead of joining.
  Status add_pattern(const gql::Pattern& pattern, LogicalOperator& plan, TranslationScope& scope,
                     bool may_continue);
  // The expansions of a path from `from`; `bound` holds the names already
  // produced by `op`, and gets the new ones. Restrictions naming what `op`
  // does not produce yet are left in `deferred`.
  Status add_steps(const std::vector<gql::EdgePattern>& edges, std::string from, LogicalOperator& op,
                   TranslationScope& bound, std::vector<LogicalExpression>& deferred);
  // Label tests (from the label at `first_label` on) and property equalities
  // of a node pattern for the node in `variable`.
  Status node_restrictions(const gql::NodePattern& node, const std::string& variable,
                           size_t first_label, std::vector<LogicalExpression>& out) const;

  // WITH and RETURN (translator_projection.cpp).
  Status translate_with(const gql::WithClause& with);
  Status translate_return(const gql::ReturnClause& ret);
  Status translate_aggregation(const std::vector<gql::ReturnItem>& items,
                               const gql::OrderByClause* order_by, bool distinct, bool as_return,
                               const gql::ReturnClause* ret);
  Status add_skip_limit(const gql::ReturnClause& ret);

  LogicalOperator plan_;
  TranslationScope scope_;
  // How an aggregate call in the expression being translated is refused,
  // after "Aggregate 'name".
  mutable std::string_view misplaced_aggregate_ = kInsideAnExpression;
  static constexpr std::string_view kInsideAnExpression = "' is not allowed inside an expression";
  GeneratedNames own_names_;
  GeneratedNames* names_;
  std::vector<PendingSubquery> own_pending_;
  std::vector<PendingSubquery>* pending_;
};

// The aggregate function a call's name selects (any case), if any.
std::optional<AggregateFunction> aggregate_function_named(std::string_view name);

// Puts one Filter holding the conjunction of `conditions` over `op` (none:
// `op` unchanged). The conjunction is a balanced tree of And.
void add_filter(LogicalOperator& op, std::vector<LogicalExpression> conditions);

}  // namespace velmora::query
