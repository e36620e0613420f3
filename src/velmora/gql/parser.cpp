/*
 * Parses one statement by recursive descent, with the one look-ahead token kept in current_ and
 * refreshed by advance. parse dispatches on the first keyword to a statement rule. Each rule fills
 * its out parameter and returns a bool. On the first failure a rule calls fail, which stores the
 * error in error_, and false then propagates up to parse, which returns that error. A query's
 * clauses are read in the fixed order MATCH clauses, WHERE, then WITH groups each followed by
 * MATCH clauses, then RETURN.
 */
#include "velmora/gql/parser.h"

#include <string>
#include <utility>

namespace velmora::gql {

using common::Error;
using common::QueryError;
using common::QueryErrorKind;
using common::Result;
using common::SourceSpan;

// Primes current_ with the first token so that at and accept work from the first rule on.
Parser::Parser(std::string_view source) : lexer_(source), source_(source) {
  current_ = lexer_.next_token();
}

void Parser::advance() { current_ = lexer_.next_token(); }

bool Parser::accept(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

bool Parser::expect(TokenKind kind) {
  if (!at(kind)) return fail("Expected " + std::string(to_string(kind)));
  advance();
  return true;
}

Error Parser::error(std::string_view message) const {
  return Error::query(QueryError(QueryErrorKind::Syntax, std::string(message))
                          .with_span(current_.span)
                          .with_source(std::string(source_)));
}

// The caller must first check at_name or at_name_or_keyword. name_text turns the token's text into
// the name it spells.
std::string Parser::take_name() {
  std::string name = name_text(current_.text);
  advance();
  return name;
}

// fail is reached only on a path that then returns false straight up, so error_ holds the single
// error that parse reports.
bool Parser::fail(std::string_view message) {
  // A quoted name the lexer could not read is what went wrong, whatever the
  // construct expected there.
  if (at(TokenKind::Error) && is_quoted_name(current_.text)) {
    message = current_.text == "``" ? "Quoted name is empty" : "Quoted name is not terminated: missing `";
  }
  error_.emplace(error(message));
  return false;
}

Result<Statement> Parser::parse() {
  Statement statement;
  if (!parse_statement(statement)) return std::move(*error_);
  return statement;
}

// The statement variant is chosen before parsing its body. "MATCH (n) RETURN n x" parses fully up
// to x, then fails with "Expected end of input".
bool Parser::parse_statement(Statement& out) {
  bool ok = false;
  switch (current_.kind) {
    case TokenKind::Match:
      ok = parse_query(out.data.emplace<QueryStatement>());
      break;
    case TokenKind::Insert:
      ok = parse_insert(
          out.data.emplace<DataModificationStatement>().data.emplace<InsertStatement>());
      break;
    case TokenKind::Delete:
      ok = parse_delete(
          out.data.emplace<DataModificationStatement>().data.emplace<DeleteStatement>());
      break;
    case TokenKind::Create:
      ok = parse_create(out.data.emplace<SchemaStatement>());
      break;
    default:
      return fail("Expected MATCH, INSERT, DELETE, or CREATE");
  }
  // Nothing may follow a complete statement.
  if (ok && !at(TokenKind::Eof)) return fail("Expected end of input");
  return ok;
}

// An OPTIONAL MATCH clause is also accepted here, and a WHERE is read only directly after the
// first run of MATCH clauses.
bool Parser::parse_query(QueryStatement& out) {
  const size_t start = current_.span.start;
  while (at(TokenKind::Match) || at(TokenKind::Optional)) {
    if (!parse_match_clause(out.match_clauses.emplace_back())) return false;
  }
  if (at(TokenKind::Where) && !parse_where_clause(out.where_clause.emplace())) return false;
  while (at(TokenKind::With)) {
    WithClause& with = out.with_clauses.emplace_back();
    // All MATCH clauses go into the one list, so this count marks where each WITH falls. For MATCH
    // a MATCH b WITH x MATCH c, the value is 2 and c is at index 2.
    with.match_clauses_before = out.match_clauses.size();
    if (!parse_with_clause(with)) return false;
    while (at(TokenKind::Match) || at(TokenKind::Optional)) {
      if (!parse_match_clause(out.match_clauses.emplace_back())) return false;
    }
  }
  if (!at(TokenKind::Return)) return fail("Expected RETURN");
  if (!parse_return_clause(out.return_clause)) return false;
  // The end is that of the look-ahead token after RETURN, which is the Eof token at the top level;
  // line and column are fixed at 1.
  out.span = SourceSpan{start, current_.span.end, 1, 1};
  return true;
}

bool Parser::parse_insert(InsertStatement& out) {
  if (!expect(TokenKind::Insert)) return false;
  do {
    if (!parse_pattern(out.patterns.emplace_back())) return false;
  } while (accept(TokenKind::Comma));
  return true;
}

bool Parser::parse_delete(DeleteStatement& out) {
  if (!expect(TokenKind::Delete)) return false;
  do {
    if (!at_name()) return fail("Expected variable name");
    out.variables.push_back(take_name());
  } while (accept(TokenKind::Comma));
  return true;
}

// Type names must be plain Identifiers: in "CREATE NODE TYPE Person (name STRING NOT NULL)", a
// STRING lexed as a keyword would fail with "Expected type name".
bool Parser::parse_create(SchemaStatement& out) {
  if (!expect(TokenKind::Create)) return false;
  const bool node = at(TokenKind::Node);
  if (!node && !at(TokenKind::Edge)) return fail("Expected NODE or EDGE");
  advance();
  if (!expect(TokenKind::Type)) return false;
  if (!at_name()) return fail("Expected type name");
  std::string name = take_name();
  std::vector<PropertyDefinition> properties;
  if (at(TokenKind::LParen) && !parse_property_definitions(properties)) return false;
  if (node) {
    out.data = CreateNodeTypeStatement{std::move(name), std::move(properties), std::nullopt};
  } else {
    out.data = CreateEdgeTypeStatement{std::move(name), std::move(properties), std::nullopt};
  }
  return true;
}

// Empty parentheses give no definitions. nullable keeps its default unless NOT NULL follows the
// type name.
bool Parser::parse_property_definitions(std::vector<PropertyDefinition>& out) {
  if (!expect(TokenKind::LParen)) return false;
  if (!at(TokenKind::RParen)) {
    do {
      PropertyDefinition& def = out.emplace_back();
      if (!at_name()) return fail("Expected property name");
      def.name = take_name();
      if (!at_name()) return fail("Expected type name");
      def.type_name = take_name();
      if (accept(TokenKind::Not)) {
        if (!at(TokenKind::Null)) return fail("Expected NULL after NOT");
        advance();
        def.nullable = false;
      }
    } while (accept(TokenKind::Comma));
  }
  return expect(TokenKind::RParen);
}

// The span runs from the OPTIONAL or MATCH token to the end of the look-ahead token that follows
// the patterns.
bool Parser::parse_match_clause(MatchClause& out) {
  const size_t start = current_.span.start;
  out.optional = accept(TokenKind::Optional);
  if (!expect(TokenKind::Match)) return false;
  do {
    if (!parse_pattern(out.patterns.emplace_back())) return false;
  } while (accept(TokenKind::Comma));
  out.span = SourceSpan{start, current_.span.end, 1, 1};
  return true;
}

bool Parser::parse_where_clause(WhereClause& out) {
  return expect(TokenKind::Where) && parse_expression(out.expression);
}

bool Parser::parse_with_clause(WithClause& out) {
  const size_t start = current_.span.start;
  if (!expect(TokenKind::With)) return false;
  out.distinct = accept(TokenKind::Distinct);
  do {
    if (!parse_return_item(out.items.emplace_back())) return false;
  } while (accept(TokenKind::Comma));
  if (at(TokenKind::Where) && !parse_where_clause(out.where_clause.emplace())) return false;
  out.span = SourceSpan{start, current_.span.end, 1, 1};
  return true;
}

// ORDER must be followed by BY, and SKIP must come before LIMIT. In "LIMIT 5 SKIP 2", SKIP is left
// unconsumed and parse_statement reports "Expected end of input".
bool Parser::parse_return_clause(ReturnClause& out) {
  if (!expect(TokenKind::Return)) return false;
  out.distinct = accept(TokenKind::Distinct);
  do {
    if (!parse_return_item(out.items.emplace_back())) return false;
  } while (accept(TokenKind::Comma));
  if (accept(TokenKind::Order)) {
    if (!expect(TokenKind::By)) return false;
    OrderByClause& order_by = out.order_by.emplace();
    do {
      if (!parse_order_item(order_by.items.emplace_back())) return false;
    } while (accept(TokenKind::Comma));
  }
  if (accept(TokenKind::Skip) && !parse_expression(out.skip.emplace())) return false;
  if (accept(TokenKind::Limit) && !parse_expression(out.limit.emplace())) return false;
  return true;
}

bool Parser::parse_return_item(ReturnItem& out) {
  if (!parse_expression(out.expression)) return false;
  if (accept(TokenKind::As)) {
    if (!at_name()) return fail("Expected alias name");
    out.alias.emplace(take_name());
  }
  return true;
}

// With no DESC or ASC the item is ascending. An ASC after DESC is not consumed and remains for the
// caller.
bool Parser::parse_order_item(OrderByItem& out) {
  if (!parse_expression(out.expression)) return false;
  out.descending = accept(TokenKind::Desc);
  if (!out.descending) accept(TokenKind::Asc);
  return true;
}

}  // namespace velmora::gql
