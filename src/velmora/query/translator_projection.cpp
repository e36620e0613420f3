// WITH and RETURN: projection, aggregation, DISTINCT, ORDER BY, SKIP, LIMIT.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/query/gql_translator.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/logical_plan_row_count.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/translator.h"

namespace velmora::query {

using common::Error;
using common::Result;
using common::Status;
using E = LogicalExpression;
using G = gql::Expression;

namespace {

const G::FunctionCall* aggregate_call(const G& e) {
  const auto* call = std::get_if<G::FunctionCall>(&e.data);
  return call && aggregate_function_named(call->name) ? call : nullptr;
}

constexpr std::string_view kInOrderByWithoutAggregate =
    "' is not allowed in ORDER BY of a RETURN without aggregates";

bool is_variable(const E& e) { return e.is(E::Kind::Variable); }
const std::string& variable_name(const E& e) { return std::get<E::Variable>(e.data).name; }

// The number a SKIP or LIMIT writes: a non-negative integer literal, or a
// parameter resolved once its value is known.
Result<RowCount> row_count(const G& e, RowCountClause clause, const GqlTranslator& translator) {
  if (const auto* literal = std::get_if<gql::AstLiteral>(&e.data)) {
    VELMORA_ASSIGN_OR_RETURN(uint64_t n, row_count_of(literal->value(), clause));
    return RowCount(n);
  }
  if (const auto* p = std::get_if<G::Parameter>(&e.data)) return RowCount(E::parameter(p->name));
  if (const auto* u = std::get_if<G::Unary>(&e.data); u && u->op == gql::AstUnaryOp::Neg) {
    // A negative number is written as minus and a literal.
    if (const auto* literal = std::get_if<gql::AstLiteral>(&u->operand->data)) {
      const common::Value& v = literal->value();
      if (v.is(common::Value::Kind::Int64) && v.as_int64() > 0) {
        return row_count_of(common::Value::int64(-v.as_int64()), clause).error();
      }
      if (v.is(common::Value::Kind::Float64)) {
        return row_count_of(common::Value::float64(-v.as_float64()), clause).error();
      }
      if (v.is(common::Value::Kind::Int64)) return RowCount(uint64_t{0});  // -0
    }
  }
  VELMORA_ASSIGN_OR_RETURN(E translated, translator.translate_expression(e));
  std::string message(name_of(clause));
  message += " must be an integer literal or a parameter, got ";
  append_display(message, translated);
  return Error::internal(std::move(message));
}

// Rows reach the caller keyed by column name, so RETURN names every column
// apart; two items of one name would lose one of them. WITH names what
// follows it alike: two items of one name would leave one unreachable.
Status names_apart(const std::vector<std::string>& names, std::string_view clause) {
  TranslationScope seen;
  for (const auto& name : names) {
    if (seen.contains(name)) {
      return Error::query(common::QueryError(common::QueryErrorKind::Semantic,
                                             "Duplicate column name '" + name + "' in " + std::string(clause) +
                                                 ": name the columns apart with AS"));
    }
    seen.add(name);
  }
  return {};
}

// An aggregate call as a query writes it, for a column name: "count()",
// "sum(n.x)".
std::string written_call(AggregateFunction function, const E* argument) {
  std::string name(name_of(function));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  name += '(';
  if (argument) name += default_column_name(*argument);
  return name + ')';
}

struct ItemColumn {
  std::string column;  // the column the item's value is in
  std::string display;  // the display of its translated expression, to match ORDER BY keys
};

}  // namespace

Status GqlTranslator::add_skip_limit(const gql::ReturnClause& ret) {
  if (ret.skip) {
    VELMORA_ASSIGN_OR_RETURN(RowCount count, row_count(*ret.skip, RowCountClause::Skip, *this));
    plan_ = SkipOp{std::move(count), box(std::move(plan_))};
  }
  if (ret.limit) {
    VELMORA_ASSIGN_OR_RETURN(RowCount count, row_count(*ret.limit, RowCountClause::Limit, *this));
    plan_ = LimitOp{std::move(count), box(std::move(plan_))};
  }
  return {};
}

Status GqlTranslator::translate_with(const gql::WithClause& with) {
  bool aggregating = false;
  for (const auto& item : with.items) aggregating = aggregating || contains_aggregate(item.expression);
  if (aggregating) {
    VELMORA_TRY(translate_aggregation(with.items, nullptr, false, false, nullptr));
  } else {
    // Only the projected columns are visible after the WITH; every item
    // other than a plain variable is named by its alias.
    std::vector<Projection> projections;
    TranslationScope projected;
    std::vector<std::string> names;
    for (const auto& item : with.items) {
      VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(item.expression));
      std::optional<std::string> alias = item.alias;
      if (!alias && !is_variable(e)) alias = default_column_name(e);
      // A variable passed on keeps what it holds, under its alias too.
      const NameKind kind = is_variable(e) ? scope_.kind(variable_name(e)) : NameKind::Value;
      names.push_back(alias ? *alias : variable_name(e));
      projected.add(names.back(), kind);
      projections.push_back({std::move(e), std::move(alias)});
    }
    VELMORA_TRY(names_apart(names, "WITH"));
    plan_ = ProjectOp{std::move(projections), box(std::move(plan_))};
    scope_ = std::move(projected);
  }
  if (with.where_clause) {
    VELMORA_ASSIGN_OR_RETURN(E predicate, translate_condition(with.where_clause->expression));
    plan_ = FilterOp{std::move(predicate), box(std::move(plan_))};
  }
  if (with.distinct) plan_ = DistinctOp{box(std::move(plan_))};
  return {};
}

Status GqlTranslator::translate_return(const gql::ReturnClause& ret) {
  bool aggregating = false;
  for (const auto& item : ret.items) aggregating = aggregating || contains_aggregate(item.expression);
  const gql::OrderByClause* order_by = ret.order_by ? &*ret.order_by : nullptr;
  if (aggregating) return translate_aggregation(ret.items, order_by, ret.distinct, true, &ret);

  std::vector<ReturnItem> items;
  for (const auto& item : ret.items) {
    VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(item.expression));
    items.push_back({std::move(e), item.alias});
  }
  {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.alias ? *item.alias : default_column_name(item.expression));
    VELMORA_TRY(names_apart(names, "RETURN"));
  }
  // A key naming a RETURN alias means the aliased item.
  auto aliased_item = [&](const G& key) -> const ReturnItem* {
    const auto* v = std::get_if<G::Variable>(&key.data);
    if (!v) return nullptr;
    for (const auto& item : items) {
      if (item.alias == v->name) return &item;
    }
    return nullptr;
  };

  if (!ret.distinct) {
    if (order_by) {
      std::vector<SortKey> keys;
      for (const auto& key : order_by->items) {
        const SortOrder order = key.descending ? SortOrder::Descending : SortOrder::Ascending;
        if (const ReturnItem* item = aliased_item(key.expression)) {
          keys.push_back({item->expression.clone(), order});
          continue;
        }
        // An aggregate key needs a RETURN that aggregates.
        VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(key.expression, aggregate_call(key.expression)
                                                                              ? kInOrderByWithoutAggregate
                                                                              : kInsideAnExpression));
        keys.push_back({std::move(e), order});
      }
      plan_ = SortOp{std::move(keys), box(std::move(plan_))};
    }
    VELMORA_TRY(add_skip_limit(ret));
    plan_ = ReturnOp{std::move(items), false, box(std::move(plan_))};
    return {};
  }

  // RETURN DISTINCT: project the items, remove duplicates, then sort, skip
  // and limit the distinct rows.
  std::vector<Projection> projections;
  std::vector<ItemColumn> columns;
  std::vector<ReturnItem> outputs;
  TranslationScope projected;
  for (auto& item : items) {
    std::optional<std::string> alias = item.alias;
    if (!alias && !is_variable(item.expression)) alias = default_column_name(item.expression);
    std::string column = alias ? *alias : variable_name(item.expression);
    columns.push_back({column, display(item.expression)});
    projected.add(column);
    outputs.push_back({E::variable(column), std::nullopt});
    projections.push_back({std::move(item.expression), std::move(alias)});
  }
  plan_ = DistinctOp{box(ProjectOp{std::move(projections), box(std::move(plan_))})};
  if (order_by) {
    std::vector<SortKey> keys;
    for (const auto& key : order_by->items) {
      const SortOrder order = key.descending ? SortOrder::Descending : SortOrder::Ascending;
      VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(key.expression, aggregate_call(key.expression)
                                                                            ? kInOrderByWithoutAggregate
                                                                            : kInsideAnExpression));
      const std::string text = display(e);
      for (const auto& c : columns) {
        if (c.display == text) {
          e = E::variable(c.column);
          break;
        }
      }
      keys.push_back({std::move(e), order});
    }
    plan_ = SortOp{std::move(keys), box(std::move(plan_))};
  }
  scope_ = std::move(projected);
  VELMORA_TRY(add_skip_limit(ret));
  plan_ = ReturnOp{std::move(outputs), false, box(std::move(plan_))};
  return {};
}

// Aggregate, then (RETURN) Distinct, Sort, Skip, Limit and a Return that puts
// the columns in item order under their names; (WITH) a Project doing the same.
Status GqlTranslator::translate_aggregation(const std::vector<gql::ReturnItem>& items,
                                            const gql::OrderByClause* order_by, bool distinct,
                                            bool as_return, const gql::ReturnClause* ret) {
  std::vector<E> group_by;
  std::vector<AggregateExpr> aggregates;
  std::vector<ItemColumn> group_columns;      // per group key
  std::vector<NameKind> group_kinds;          // per group key
  std::vector<ItemColumn> aggregate_columns;  // per aggregate: display of the call
  struct Output {
    bool aggregate;  // else a grouping key
    size_t index;    // into aggregates or group_columns
    std::optional<std::string> alias;
    // An aggregate without alias: its call written out ("count(n.x)"), its
    // name where the default name "count(...)" is not its own.
    std::optional<std::string> written;
  };
  std::vector<Output> outputs;

  auto add_aggregate = [&](const G::FunctionCall& call, std::optional<std::string> alias)
      -> Result<std::string> {
    std::optional<E> argument;
    if (!call.args.empty()) {
      VELMORA_ASSIGN_OR_RETURN(E a, translate_expression(call.args.front()));
      argument = std::move(a);
    }
    const AggregateFunction function = *aggregate_function_named(call.name);
    std::string text(name_of(function));
    text += argument ? display(*argument) : std::string("()");
    std::string column = alias ? *alias : names_->next();
    aggregates.push_back({function, std::move(argument), false, column});
    aggregate_columns.push_back({column, std::move(text)});
    return column;
  };

  for (const auto& item : items) {
    if (const G::FunctionCall* call = aggregate_call(item.expression)) {
      VELMORA_TRY(add_aggregate(*call, item.alias));
      const AggregateFunction function = *aggregate_function_named(call->name);
      if (item.alias) {
        outputs.push_back({true, aggregates.size() - 1, *item.alias, std::nullopt});
      } else {
        const auto& argument = aggregates.back().expression;
        outputs.push_back({true, aggregates.size() - 1, aggregate_column_name(function),
                           written_call(function, argument ? &*argument : nullptr)});
      }
      continue;
    }
    VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(item.expression));
    group_columns.push_back({default_column_name(e), display(e)});
    group_kinds.push_back(is_variable(e) ? scope_.kind(variable_name(e)) : NameKind::Value);
    group_by.push_back(std::move(e));
    outputs.push_back({false, group_columns.size() - 1, item.alias, std::nullopt});
  }
  // Aggregates that share a default name (count(n), count(n.x)) are named by
  // their calls instead.
  {
    absl::flat_hash_map<std::string, size_t> uses;
    for (const auto& o : outputs) {
      if (o.alias) ++uses[*o.alias];
    }
    for (auto& o : outputs) {
      if (o.written && uses[*o.alias] > 1) o.alias = *o.written;
    }
  }
  // A grouping key's column is named after its expression, so an alias may
  // be taken already (WITH a.x AS c RETURN c AS x, count() AS c): such an
  // aggregate's column gets a name of its own.
  {
    TranslationScope taken;
    for (const auto& c : group_columns) taken.add(c.column);
    for (size_t i = 0; i < aggregates.size(); ++i) {
      if (taken.contains(aggregate_columns[i].column)) {
        aggregate_columns[i].column = names_->next();
        aggregates[i].alias = aggregate_columns[i].column;
      }
      taken.add(aggregate_columns[i].column);
    }
  }
  auto column_of = [&](const Output& o) -> const std::string& {
    return o.aggregate ? aggregate_columns[o.index].column : group_columns[o.index].column;
  };
  std::vector<std::pair<std::string, std::string>> aliases;  // alias -> column
  for (const auto& o : outputs) {
    if (o.alias) aliases.emplace_back(*o.alias, column_of(o));
  }
  {
    std::vector<std::string> names;
    for (const auto& o : outputs) names.push_back(o.alias ? *o.alias : column_of(o));
    VELMORA_TRY(names_apart(names, as_return ? "RETURN" : "WITH"));
  }

  // ORDER BY keys name output columns: an alias, a grouping key, or an
  // aggregate (one not returned is computed alongside).
  std::vector<SortKey> keys;
  if (order_by) {
    for (const auto& key : order_by->items) {
      const SortOrder order = key.descending ? SortOrder::Descending : SortOrder::Ascending;
      std::optional<std::string> column;
      if (const auto* v = std::get_if<G::Variable>(&key.expression.data)) {
        for (const auto& [alias, c] : aliases) {
          if (alias == v->name) column = c;
        }
      }
      if (!column) {
        if (const G::FunctionCall* call = aggregate_call(key.expression)) {
          std::optional<E> argument;
          if (!call->args.empty()) {
            VELMORA_ASSIGN_OR_RETURN(E a, translate_expression(call->args.front()));
            argument = std::move(a);
          }
          std::string text(name_of(*aggregate_function_named(call->name)));
          text += argument ? display(*argument) : std::string("()");
          for (const auto& c : aggregate_columns) {
            if (c.display == text) column = c.column;
          }
          if (!column) {
            VELMORA_ASSIGN_OR_RETURN(std::string hidden, add_aggregate(*call, std::nullopt));
            column = std::move(hidden);
          }
        } else {
          VELMORA_ASSIGN_OR_RETURN(E e, translate_expression(key.expression));
          const std::string text = display(e);
          for (const auto& c : group_columns) {
            if (c.display == text) column = c.column;
          }
          if (!column) {
            return Error::internal("ORDER BY expression is neither a grouping key nor an aggregate: " + text);
          }
        }
      }
      keys.push_back({E::variable(*column), order});
    }
  }

  plan_ = AggregateOp{std::move(group_by), std::move(aggregates), box(std::move(plan_))};
  // A grouping key that is a variable keeps what it holds; aggregates are values.
  TranslationScope produced;
  for (size_t i = 0; i < group_columns.size(); ++i) produced.add(group_columns[i].column, group_kinds[i]);
  for (const auto& c : aggregate_columns) produced.add(c.column);
  scope_ = std::move(produced);

  if (distinct) plan_ = DistinctOp{box(std::move(plan_))};
  if (!keys.empty()) plan_ = SortOp{std::move(keys), box(std::move(plan_))};
  if (ret) VELMORA_TRY(add_skip_limit(*ret));

  if (as_return) {
    std::vector<ReturnItem> returned;
    for (auto& o : outputs) {
      std::optional<std::string> alias = std::move(o.alias);
      if (o.aggregate && alias == column_of(o)) alias.reset();
      returned.push_back({E::variable(column_of(o)), std::move(alias)});
    }
    plan_ = ReturnOp{std::move(returned), false, box(std::move(plan_))};
    return {};
  }
  std::vector<Projection> projections;
  TranslationScope projected;
  for (auto& o : outputs) {
    std::optional<std::string> alias = std::move(o.alias);
    if (o.aggregate && alias == column_of(o)) alias.reset();
    projected.add(alias ? *alias : column_of(o), scope_.kind(column_of(o)));
    projections.push_back({E::variable(column_of(o)), std::move(alias)});
  }
  plan_ = ProjectOp{std::move(projections), box(std::move(plan_))};
  scope_ = std::move(projected);
  return {};
}

}  // namespace velmora::query
