#include "velmora/gql/parser.h"

#include <string>
#include <utility>

namespace velmora::gql {

using common::Error;
using common::QueryError;
using common::QueryErrorKind;
using common::Result;
using common::SourceSpan;
using common::Status;

Parser::Parser(std::string_view source) : lexer_(source), source_(source) {
  current_ = lexer_.next_token();
}

void Parser::advance() { current_ = lexer_.next_token(); }

bool Parser::accept(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

Status Parser::expect(TokenKind kind) {
  if (!at(kind)) return error("Expected " + std::string(to_string(kind)));
  advance();
  return {};
}

Error Parser::error(std::string_view message) const {
  return Error::query(QueryError(QueryErrorKind::Syntax, std::string(message))
                          .with_span(current_.span)
                          .with_source(std::string(source_)));
}

Result<Statement> Parser::parse() {
  Statement statement;
  switch (current_.kind) {
    case TokenKind::Match: {
      VELMORA_ASSIGN_OR_RETURN(statement.data, parse_query());
      break;
    }
    case TokenKind::Insert: {
      VELMORA_ASSIGN_OR_RETURN(statement.data, parse_insert());
      break;
    }
    case TokenKind::Delete: {
      VELMORA_ASSIGN_OR_RETURN(statement.data, parse_delete());
      break;
    }
    case TokenKind::Create: {
      VELMORA_ASSIGN_OR_RETURN(statement.data, parse_create());
      break;
    }
    default:
      return error("Expected MATCH, INSERT, DELETE, or CREATE");
  }
  // Nothing may follow a complete statement.
  if (!at(TokenKind::Eof)) return error("Expected end of input");
  return statement;
}

Result<QueryStatement> Parser::parse_query() {
  QueryStatement query;
  const size_t start = current_.span.start;
  while (at(TokenKind::Match) || at(TokenKind::Optional)) {
    VELMORA_ASSIGN_OR_RETURN(auto clause, parse_match_clause());
    query.match_clauses.push_back(std::move(clause));
  }
  if (at(TokenKind::Where)) {
    VELMORA_ASSIGN_OR_RETURN(query.where_clause, parse_where_clause());
  }
  while (at(TokenKind::With)) {
    VELMORA_ASSIGN_OR_RETURN(auto with, parse_with_clause());
    query.with_clauses.push_back(std::move(with));
    while (at(TokenKind::Match) || at(TokenKind::Optional)) {
      VELMORA_ASSIGN_OR_RETURN(auto clause, parse_match_clause());
      query.match_clauses.push_back(std::move(clause));
    }
  }
  if (!at(TokenKind::Return)) return error("Expected RETURN");
  VELMORA_ASSIGN_OR_RETURN(query.return_clause, parse_return_clause());
  query.span = SourceSpan{start, current_.span.end, 1, 1};
  return query;
}

Result<DataModificationStatement> Parser::parse_insert() {
  VELMORA_TRY(expect(TokenKind::Insert));
  InsertStatement insert;
  do {
    VELMORA_ASSIGN_OR_RETURN(auto pattern, parse_pattern());
    insert.patterns.push_back(std::move(pattern));
  } while (accept(TokenKind::Comma));
  return DataModificationStatement{std::move(insert)};
}

Result<DataModificationStatement> Parser::parse_delete() {
  VELMORA_TRY(expect(TokenKind::Delete));
  DeleteStatement del;
  do {
    if (!at(TokenKind::Identifier)) return error("Expected variable name");
    del.variables.emplace_back(current_.text);
    advance();
  } while (accept(TokenKind::Comma));
  return DataModificationStatement{std::move(del)};
}

Result<SchemaStatement> Parser::parse_create() {
  VELMORA_TRY(expect(TokenKind::Create));
  const bool node = at(TokenKind::Node);
  if (!node && !at(TokenKind::Edge)) return error("Expected NODE or EDGE");
  advance();
  VELMORA_TRY(expect(TokenKind::Type));
  if (!at(TokenKind::Identifier)) return error("Expected type name");
  std::string name(current_.text);
  advance();
  std::vector<PropertyDefinition> properties;
  if (at(TokenKind::LParen)) {
    VELMORA_ASSIGN_OR_RETURN(properties, parse_property_definitions());
  }
  if (node) return SchemaStatement{CreateNodeTypeStatement{std::move(name), std::move(properties), {}}};
  return SchemaStatement{CreateEdgeTypeStatement{std::move(name), std::move(properties), {}}};
}

Result<std::vector<PropertyDefinition>> Parser::parse_property_definitions() {
  VELMORA_TRY(expect(TokenKind::LParen));
  std::vector<PropertyDefinition> definitions;
  if (!at(TokenKind::RParen)) {
    do {
      PropertyDefinition def;
      if (!at(TokenKind::Identifier)) return error("Expected property name");
      def.name = current_.text;
      advance();
      if (!at(TokenKind::Identifier)) return error("Expected type name");
      def.type_name = current_.text;
      advance();
      if (accept(TokenKind::Not)) {
        if (!at(TokenKind::Null)) return error("Expected NULL after NOT");
        advance();
        def.nullable = false;
      }
      definitions.push_back(std::move(def));
    } while (accept(TokenKind::Comma));
  }
  VELMORA_TRY(expect(TokenKind::RParen));
  return definitions;
}

Result<MatchClause> Parser::parse_match_clause() {
  MatchClause clause;
  const size_t start = current_.span.start;
  clause.optional = accept(TokenKind::Optional);
  VELMORA_TRY(expect(TokenKind::Match));
  do {
    VELMORA_ASSIGN_OR_RETURN(auto pattern, parse_pattern());
    clause.patterns.push_back(std::move(pattern));
  } while (accept(TokenKind::Comma));
  clause.span = SourceSpan{start, current_.span.end, 1, 1};
  return clause;
}

Result<WhereClause> Parser::parse_where_clause() {
  VELMORA_TRY(expect(TokenKind::Where));
  VELMORA_ASSIGN_OR_RETURN(auto condition, parse_expression());
  return WhereClause{std::move(condition), std::nullopt};
}

Result<WithClause> Parser::parse_with_clause() {
  WithClause with;
  const size_t start = current_.span.start;
  VELMORA_TRY(expect(TokenKind::With));
  with.distinct = accept(TokenKind::Distinct);
  do {
    VELMORA_ASSIGN_OR_RETURN(auto item, parse_return_item());
    with.items.push_back(std::move(item));
  } while (accept(TokenKind::Comma));
  if (at(TokenKind::Where)) {
    VELMORA_ASSIGN_OR_RETURN(with.where_clause, parse_where_clause());
  }
  with.span = SourceSpan{start, current_.span.end, 1, 1};
  return with;
}

Result<ReturnClause> Parser::parse_return_clause() {
  ReturnClause clause;
  VELMORA_TRY(expect(TokenKind::Return));
  clause.distinct = accept(TokenKind::Distinct);
  do {
    VELMORA_ASSIGN_OR_RETURN(auto item, parse_return_item());
    clause.items.push_back(std::move(item));
  } while (accept(TokenKind::Comma));
  if (accept(TokenKind::Order)) {
    VELMORA_TRY(expect(TokenKind::By));
    OrderByClause order_by;
    do {
      VELMORA_ASSIGN_OR_RETURN(auto item, parse_order_item());
      order_by.items.push_back(std::move(item));
    } while (accept(TokenKind::Comma));
    clause.order_by = std::move(order_by);
  }
  if (accept(TokenKind::Skip)) {
    VELMORA_ASSIGN_OR_RETURN(clause.skip, parse_expression());
  }
  if (accept(TokenKind::Limit)) {
    VELMORA_ASSIGN_OR_RETURN(clause.limit, parse_expression());
  }
  return clause;
}

Result<ReturnItem> Parser::parse_return_item() {
  ReturnItem item;
  VELMORA_ASSIGN_OR_RETURN(item.expression, parse_expression());
  if (accept(TokenKind::As)) {
    if (!at(TokenKind::Identifier)) return error("Expected alias name");
    item.alias.emplace(current_.text);
    advance();
  }
  return item;
}

Result<OrderByItem> Parser::parse_order_item() {
  OrderByItem item;
  VELMORA_ASSIGN_OR_RETURN(item.expression, parse_expression());
  item.descending = accept(TokenKind::Desc);
  if (!item.descending) accept(TokenKind::Asc);
  return item;
}

}  // namespace velmora::gql
