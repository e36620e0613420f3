#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/common/error.h"
#include "velmora/gql/expression.h"
#include "velmora/gql/pattern.h"

namespace velmora::gql {

struct WhereClause {
  Expression expression;
  std::optional<common::SourceSpan> span;
};

// [OPTIONAL] MATCH pattern {, pattern}
struct MatchClause {
  std::vector<Pattern> patterns;
  bool optional = false;
  std::optional<common::SourceSpan> span;
};

// An item of RETURN or WITH: expression [AS alias].
struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;
  std::optional<common::SourceSpan> span;
};

struct OrderByItem {
  Expression expression;
  bool descending = false;
};

struct OrderByClause {
  std::vector<OrderByItem> items;
  std::optional<common::SourceSpan> span;
};

// WITH [DISTINCT] items [WHERE condition]
struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<WhereClause> where_clause;
  std::optional<common::SourceSpan> span;
  // How many of the query's MATCH clauses are written before this WITH: the
  // clauses from this index on (up to the next WITH's) follow it.
  size_t match_clauses_before = 0;
};

// RETURN [DISTINCT] items [ORDER BY items] [SKIP expr] [LIMIT expr]; no items
// inside an EXISTS subquery.
struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<OrderByClause> order_by;
  std::optional<Expression> skip;
  std::optional<Expression> limit;
  std::optional<common::SourceSpan> span;
};

// A MATCH ... RETURN query. All MATCH clauses are in `match_clauses`, in text
// order, also those written after a WITH clause (see
// WithClause::match_clauses_before for where each WITH stands among them).
struct QueryStatement {
  std::vector<MatchClause> match_clauses;
  std::optional<WhereClause> where_clause;
  std::vector<WithClause> with_clauses;
  ReturnClause return_clause;
  std::optional<common::SourceSpan> span;
};

struct InsertStatement {
  std::vector<Pattern> patterns;
  std::optional<common::SourceSpan> span;
};

struct DeleteStatement {
  std::vector<std::string> variables;
  bool detach = false;
  std::optional<common::SourceSpan> span;
};

// `variable.property = value`, as a SET statement holds it.
struct PropertyAssignment {
  std::string variable;
  std::string property;
  Expression value;
};

// Part of the model for the translator; the parser never builds one.
struct SetStatement {
  std::vector<PropertyAssignment> assignments;
  std::optional<common::SourceSpan> span;
};

struct DataModificationStatement {
  enum class Kind : uint8_t { Insert, Delete, Set };

  std::variant<InsertStatement, DeleteStatement, SetStatement> data;

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
};

// name type_name [NOT NULL]; the type word is kept as written.
struct PropertyDefinition {
  std::string name;
  std::string type_name;
  bool nullable = true;
};

struct CreateNodeTypeStatement {
  std::string name;
  std::vector<PropertyDefinition> properties;
  std::optional<common::SourceSpan> span;
};

struct CreateEdgeTypeStatement {
  std::string name;
  std::vector<PropertyDefinition> properties;
  std::optional<common::SourceSpan> span;
};

struct SchemaStatement {
  enum class Kind : uint8_t { CreateNodeType, CreateEdgeType };

  std::variant<CreateNodeTypeStatement, CreateEdgeTypeStatement> data;

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
};

// One parsed statement.
struct Statement {
  enum class Kind : uint8_t { Query, DataModification, Schema };

  std::variant<QueryStatement, DataModificationStatement, SchemaStatement> data;

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
};

}  // namespace velmora::gql
