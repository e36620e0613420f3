/*
 * Turns a statement's text into a logical plan. translate parses the text, hands the tree to a
 * GqlTranslator and refuses plans deeper than kMaxPlanDepth. GqlTranslator::translate dispatches
 * on the statement kind; each translate_* method builds plan_ in place and returns a Status, and
 * plan_ is moved into the result only after that method succeeds. A query is built in clause
 * order: the MATCH clauses before the first WITH, the WHERE, then each WITH followed by its own
 * MATCH clauses, and finally RETURN. The file also holds helpers shared by the translation code:
 * aggregate lookup, string unescaping, filter wrapping and process-wide generated names.
 */
#include "velmora/query/translator.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "velmora/gql/parser.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/gql_translator.h"
#include "velmora/query/logical_plan_depth.h"

namespace velmora::query {

using common::Error;
using common::Result;
using common::Status;

namespace rand_id {
std::string next_name() {
  // Relaxed ordering is enough, because each caller needs only a distinct number, not any ordering
  // with other memory.
  return "_anon_" + std::to_string(kFirst + counter.fetch_add(1, std::memory_order_relaxed));
}
}  // namespace rand_id

Result<LogicalPlan> translate(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(gql::Statement statement, gql::Parser(text).parse());
  VELMORA_ASSIGN_OR_RETURN(LogicalPlan plan, GqlTranslator(text).translate(statement));
  // Later stages may walk the plan recursively: hold its depth to a bound.
  // Every operator on a path takes at least one character of the text.
  if (text.size() > kMaxPlanDepth && operator_depth(plan.root) > kMaxPlanDepth) {
    return Error::query(common::QueryError(common::QueryErrorKind::Syntax, "Query is nested too deeply")
                            .with_source(std::string(text)));
  }
  return plan;
}

std::optional<AggregateFunction> aggregate_function_named(std::string_view name) {
  std::string upper(name);
  // Characters are cast to unsigned char before toupper, because a negative char is undefined
  // there. For example, "count" becomes "COUNT" and matches Count.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "COUNT") return AggregateFunction::Count;
  if (upper == "SUM") return AggregateFunction::Sum;
  if (upper == "AVG") return AggregateFunction::Avg;
  if (upper == "MIN") return AggregateFunction::Min;
  if (upper == "MAX") return AggregateFunction::Max;
  if (upper == "COLLECT") return AggregateFunction::Collect;
  return std::nullopt;
}

bool contains_aggregate(const gql::Expression& e) {
  switch (e.kind()) {
    case gql::Expression::Kind::Binary: {
      const auto& b = std::get<gql::Expression::Binary>(e.data);
      return contains_aggregate(*b.left) || contains_aggregate(*b.right);
    }
    case gql::Expression::Kind::Unary:
      return contains_aggregate(*std::get<gql::Expression::Unary>(e.data).operand);
    case gql::Expression::Kind::FunctionCall:
      return aggregate_function_named(std::get<gql::Expression::FunctionCall>(e.data).name).has_value();
    // Lists, CASE expressions, EXISTS and the rest fall here and count as holding no aggregate,
    // even when their parts hold one.
    default:
      return false;
  }
}

std::string unescape_string_literal(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A backslash that is the last character has nothing to escape and is copied as is.
    if (c != '\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    const char next = raw[i + 1];
    char replacement = 0;
    switch (next) {
      case '\'': replacement = '\''; break;
      case '"': replacement = '"'; break;
      case '\\': replacement = '\\'; break;
      case 'n': replacement = '\n'; break;
      case 't': replacement = '\t'; break;
      case 'r': replacement = '\r'; break;
      default: break;
    }
    // A zero replacement marks an unknown escape. For example, "\n" becomes a newline and i skips
    // the n, while in "\q" the backslash is kept and the q is copied on the next turn.
    if (replacement) {
      out += replacement;
      ++i;
    } else {
      out += c;  // kept as written; the next character is copied on its own turn
    }
  }
  return out;
}

void add_filter(LogicalOperator& op, std::vector<LogicalExpression> conditions) {
  // An empty list leaves op as it was instead of wrapping it in a Filter with no condition.
  if (conditions.empty()) return;
  op = FilterOp{conjunction(std::move(conditions)), box(std::move(op))};
}

Result<LogicalPlan> GqlTranslator::translate(const gql::Statement& statement) {
  Status status;
  switch (statement.kind()) {
    case gql::Statement::Kind::Query:
      status = translate_query(std::get<gql::QueryStatement>(statement.data));
      break;
    case gql::Statement::Kind::DataModification: {
      const auto& dm = std::get<gql::DataModificationStatement>(statement.data);
      switch (dm.kind()) {
        case gql::DataModificationStatement::Kind::Insert:
          status = translate_insert(std::get<gql::InsertStatement>(dm.data));
          break;
        case gql::DataModificationStatement::Kind::Delete:
          status = translate_delete(std::get<gql::DeleteStatement>(dm.data));
          break;
        case gql::DataModificationStatement::Kind::Set:
          status = translate_set(std::get<gql::SetStatement>(dm.data));
          break;
      }
      break;
    }
    case gql::Statement::Kind::Schema:
      // Returns before plan_ is used, so no partial plan escapes.
      return Error::internal("Schema statements not yet supported");
  }
  if (!status.ok()) return std::move(status).error();
  return LogicalPlan{std::move(plan_)};
}

Status GqlTranslator::translate_query(const gql::QueryStatement& query) {
  const auto& clauses = query.match_clauses;
  // A WITH's count of preceding MATCH clauses is clamped to the number there are, and an index
  // past the last WITH means all of them. For example, with 3 MATCH clauses and one WITH whose
  // count is 1, the first group is clause 0 and clauses 1 and 2 follow the WITH.
  auto clauses_before = [&](size_t with_index) {
    return with_index < query.with_clauses.size()
               ? std::min(query.with_clauses[with_index].match_clauses_before, clauses.size())
               : clauses.size();
  };
  // The MATCH clauses before the first WITH, then the query's WHERE.
  const size_t first_group = clauses_before(0);
  bool where_used = false;
  for (size_t i = 0; i < first_group; ++i) {
    const bool last = i + 1 == first_group;
    // The WHERE is offered only to the last clause of the first group; an OPTIONAL MATCH there may
    // take it as its own condition and set where_used.
    const gql::WhereClause* where = last && query.where_clause ? &*query.where_clause : nullptr;
    VELMORA_TRY(translate_match(clauses[i], where, where_used));
  }
  // A WHERE that no clause took filters every row built so far.
  if (query.where_clause && !where_used) {
    VELMORA_ASSIGN_OR_RETURN(LogicalExpression predicate, translate_condition(query.where_clause->expression));
    plan_ = FilterOp{std::move(predicate), box(std::move(plan_))};
  }
  // Each WITH, then the MATCH clauses written after it.
  for (size_t w = 0; w < query.with_clauses.size(); ++w) {
    VELMORA_TRY(translate_with(query.with_clauses[w]));
    for (size_t i = clauses_before(w); i < clauses_before(w + 1); ++i) {
      // MATCH clauses after a WITH get no WHERE.
      bool unused = false;
      VELMORA_TRY(translate_match(clauses[i], nullptr, unused));
    }
  }
  return translate_return(query.return_clause);
}

Result<LogicalOperator> GqlTranslator::translate_subquery_to_operator(const gql::QueryStatement& query) {
  // A fresh translator, so the subquery's plan and scope start empty and this translator's state
  // is left untouched.
  GqlTranslator translator;
  return translator.subquery_plan(query);
}

Result<LogicalOperator> GqlTranslator::subquery_plan(const gql::QueryStatement& query) {
  for (const auto& clause : query.match_clauses) {
    if (clause.patterns.empty()) return Error::internal("Empty MATCH clause");
    // OPTIONAL inside a subquery matches like a plain MATCH.
    for (const auto& pattern : clause.patterns) VELMORA_TRY(add_pattern(pattern, plan_, scope_, true));
  }
  if (query.where_clause) {
    VELMORA_ASSIGN_OR_RETURN(LogicalExpression predicate, translate_condition(query.where_clause->expression));
    plan_ = FilterOp{std::move(predicate), box(std::move(plan_))};
  }
  // plan_ is moved out, so the translator holds an emptied plan afterwards.
  return std::move(plan_);
}

Status GqlTranslator::translate_insert(const gql::InsertStatement& insert) {
  if (insert.patterns.empty()) return Error::internal("Empty INSERT statement");
  // Every node pattern in text order, all made by one operator (the list is
  // flat, however long): one row holding every created node.
  CreateNodeOp create;
  std::vector<ReturnItem> items;
  for (const auto& pattern : insert.patterns) {
    const auto* node = std::get_if<gql::NodePattern>(&pattern.data);
    if (!node) return Error::internal("Path INSERT not yet supported");
    NewNode& made = create.nodes.emplace_back();
    // An unnamed node gets a generated name so that it can still be returned as a column.
    made.variable = node->variable ? *node->variable : names_->next();
    made.labels = node->labels;
    for (const auto& [key, value] : node->properties) {
      VELMORA_ASSIGN_OR_RETURN(LogicalExpression e, translate_expression(value));
      made.properties.emplace_back(key, std::move(e));
    }
    // One returned column per created node, in the order the patterns are written.
    items.push_back({LogicalExpression::variable(made.variable), std::nullopt});
  }
  plan_ = ReturnOp{std::move(items), false, box(std::move(create))};
  return {};
}

Status GqlTranslator::translate_delete(const gql::DeleteStatement& del) {
  if (del.variables.empty()) return Error::internal("DELETE requires at least one variable");
  // Only the first variable is scanned, and each variable adds a DeleteNode on top. For example,
  // DELETE a, b gives DeleteNode(b, DeleteNode(a, NodeScan(a))).
  LogicalOperator op = NodeScanOp{del.variables.front(), std::nullopt, nullptr};
  for (const auto& variable : del.variables) op = DeleteNodeOp{variable, box(std::move(op))};
  plan_ = std::move(op);
  return {};
}

Status GqlTranslator::translate_set(const gql::SetStatement& set) {
  if (set.assignments.empty()) return Error::internal("SET requires at least one assignment");
  // The variable of the first assignment is the one scanned and written; the properties keep the
  // order of the assignments.
  const std::string& target = set.assignments.front().variable;
  PropertyList properties;
  for (const auto& a : set.assignments) {
    if (a.variable != target) continue;
    VELMORA_ASSIGN_OR_RETURN(LogicalExpression value, translate_expression(a.value));
    properties.emplace_back(a.property, std::move(value));
  }
  plan_ = SetPropertyOp{target, std::move(properties), false,
                        box(NodeScanOp{target, std::nullopt, nullptr})};
  return {};
}

}  // namespace velmora::query
