/*
 * Shared helpers for the GQL tests. lex_all drains a Lexer into a token list, and show renders an
 * expression tree as a compact string that tests compare against literals. parse_ok and
 * parse_error run the Parser and record an unexpected outcome as a gtest failure, yet still return
 * a value so the test can go on. A typical chain is parse_ok, then query_of, then show on parts of
 * the resulting query.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/text.h"
#include "velmora/gql/lexer.h"
#include "velmora/gql/parser.h"

namespace velmora::gql::testing {

// Every token up to and including Eof.
inline std::vector<Token> lex_all(std::string_view text) {
  Lexer lexer(text);
  std::vector<Token> tokens;
  // A do-while is used so the Eof token itself is kept, and the loop stops at the first Eof. Even
  // empty text therefore yields exactly one token.
  do {
    tokens.push_back(lexer.next_token());
  } while (tokens.back().kind != TokenKind::Eof);
  return tokens;
}

inline std::string_view op_name(AstBinaryOp op) {
  // The operator's integer value indexes this array, so its order must follow the declaration
  // order of AstBinaryOp.
  static constexpr std::string_view kNames[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "And",
                                                "Or", "Add", "Sub", "Mul", "Div", "Mod"};
  return kNames[static_cast<int>(op)];
}

// A compact text of an expression tree: Add(1, Mul(2, 3)), Not(a), n.age,
// $p, 'text', 1.5f, null, f(a, b), [1, 2], Exists(2 match, where).
inline std::string show(const Expression& e) {
  // Each item is shown recursively and the items are joined with ", ". An empty list gives an
  // empty string, so an empty list shows as [] and a call with no arguments as f().
  auto join = [](const std::vector<Expression>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
    return out;
  };
  switch (e.kind()) {
    case Expression::Kind::Literal: {
      const auto& lit = std::get<AstLiteral>(e.data);
      switch (lit.kind()) {
        case AstLiteral::Kind::Null: return "null";
        case AstLiteral::Kind::Boolean: return lit.as_boolean() ? "true" : "false";
        case AstLiteral::Kind::Integer: return std::to_string(lit.as_integer());
        // The f suffix tells a float apart from an integer in the output, so 1.5 shows as 1.5f
        // while 1 stays 1.
        case AstLiteral::Kind::Float: return common::format_float(lit.as_float()) + "f";
        case AstLiteral::Kind::String: return "'" + std::string(lit.as_string()) + "'";
      }
      // Reached only when lit.kind() holds a value that none of the cases above lists.
      return "?";
    }
    case Expression::Kind::Variable: return std::get<Expression::Variable>(e.data).name;
    case Expression::Kind::Parameter: return "$" + std::get<Expression::Parameter>(e.data).name;
    case Expression::Kind::Property: {
      const auto& p = std::get<Expression::Property>(e.data);
      return p.variable + "." + p.property;
    }
    case Expression::Kind::Binary: {
      const auto& b = std::get<Expression::Binary>(e.data);
      return std::string(op_name(b.op)) + "(" + show(*b.left) + ", " + show(*b.right) + ")";
    }
    case Expression::Kind::Unary: {
      const auto& u = std::get<Expression::Unary>(e.data);
      return std::string(u.op == AstUnaryOp::Not ? "Not" : "Neg") + "(" + show(*u.operand) + ")";
    }
    case Expression::Kind::FunctionCall: {
      const auto& f = std::get<Expression::FunctionCall>(e.data);
      return f.name + "(" + join(f.args) + ")";
    }
    case Expression::Kind::List: return "[" + join(std::get<Expression::List>(e.data).items) + "]";
    // A CASE expression shows as the bare word, so a test cannot tell its branches apart through
    // show.
    case Expression::Kind::Case: return "Case";
    case Expression::Kind::Exists: {
      const auto& q = *std::get<Expression::Exists>(e.data).query;
      // Only the number of MATCH clauses and the WHERE condition are shown. For example, one MATCH
      // with WHERE a = 1 gives Exists(1 match, where Eq(a, 1)).
      return "Exists(" + std::to_string(q.match_clauses.size()) + " match" +
             (q.where_clause ? ", where " + show(q.where_clause->expression) : "") + ")";
    }
  }
  return "?";
}

// Parses text that must be valid.
inline Statement parse_ok(std::string_view text) {
  auto result = Parser(text).parse();
  // EXPECT rather than ASSERT lets the helper return a value. The parser's error text is printed
  // only when parsing fails.
  EXPECT_TRUE(result.ok()) << text << "\n" << (result.ok() ? "" : result.error().to_string());
  // A default Statement comes back on failure, so the calling test keeps running with the failure
  // already recorded.
  if (!result.ok()) return Statement{};
  return std::move(result).value();
}

inline const QueryStatement& query_of(const Statement& s) {
  // std::get throws std::bad_variant_access when the statement is not a query, such as INSERT or
  // DELETE, and gtest reports that as an exception.
  return std::get<QueryStatement>(s.data);
}

// The syntax error of text that must fail.
inline common::QueryError parse_error(std::string_view text) {
  auto result = Parser(text).parse();
  EXPECT_FALSE(result.ok()) << "parsed: " << text;
  // An unexpected success returns a default QueryError, so the caller's checks on kind and message
  // also fail.
  if (result.ok()) return common::QueryError{};
  const common::Error& error = result.error();
  EXPECT_EQ(error.kind(), common::Error::Kind::Query);
  return error.query_error();
}

}  // namespace velmora::gql::testing
