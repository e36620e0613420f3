#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/gql/lexer.h"
#include "velmora/gql/statement.h"
#include "velmora/gql/token.h"

namespace velmora::gql {

// Deepest nesting the parser accepts, counted over both its own recursion
// (parentheses, lists, calls, prefix operators, EXISTS) and the height of the
// expression trees it builds (a chain `1 + 1 + ...` is as deep as it is long),
// so that neither parsing nor any later walk of the tree can run out of stack.
inline constexpr uint32_t kMaxNestingDepth = static_cast<uint32_t>(common::kMaxValueDepth);

// A recursive-descent parser with one token of look-ahead over one query text,
// which must outlive it. It parses one statement and stops at the first
// syntax error: an Error::Query of kind Syntax with the span of the token at
// which the parse failed and the whole text.
class Parser {
 public:
  explicit Parser(std::string_view source);

  // The statement; the whole text must be consumed by it.
  common::Result<Statement> parse();

 private:
  void advance();
  common::Status expect(TokenKind kind);
  common::Error error(std::string_view message) const;
  bool at(TokenKind kind) const noexcept { return current_.kind == kind; }
  // Consumes the current token when it is of `kind`.
  bool accept(TokenKind kind);

  // Statements and clauses.
  common::Result<QueryStatement> parse_query();
  common::Result<DataModificationStatement> parse_insert();
  common::Result<DataModificationStatement> parse_delete();
  common::Result<SchemaStatement> parse_create();
  common::Result<MatchClause> parse_match_clause();
  common::Result<WhereClause> parse_where_clause();
  common::Result<WithClause> parse_with_clause();
  common::Result<ReturnClause> parse_return_clause();
  common::Result<ReturnItem> parse_return_item();
  common::Result<OrderByItem> parse_order_item();
  common::Result<std::vector<PropertyDefinition>> parse_property_definitions();

  // Patterns.
  common::Result<Pattern> parse_pattern();
  common::Result<NodePattern> parse_node_pattern();
  common::Status parse_edge_bracket(EdgePattern& edge);

  // Expressions, lowest precedence first. Each sets `height_` to the height of
  // the tree it returns.
  common::Result<Expression> parse_expression();
  common::Result<Expression> parse_and_expression();
  common::Result<Expression> parse_comparison_expression();
  common::Result<Expression> parse_additive_expression();
  common::Result<Expression> parse_multiplicative_expression();
  common::Result<Expression> parse_unary_expression();
  common::Result<Expression> parse_primary_expression();
  common::Result<Expression> parse_number();
  common::Result<Expression> parse_name();
  common::Result<Expression> parse_list();
  common::Result<Expression> parse_exists();
  // Comma-separated expressions up to `close` (consumed), one level deeper.
  common::Result<std::vector<Expression>> parse_expression_list(TokenKind close);

  using Rule = common::Result<Expression> (Parser::*)();
  using OperatorOf = bool (*)(TokenKind, AstBinaryOp&);
  // Left operand, then (one, or while `chain`) operator and right operand.
  common::Result<Expression> parse_binary_level(Rule operand, OperatorOf op_of, bool chain);

  // Holds the parser one nesting level deeper for its lifetime.
  class Deeper {
   public:
    explicit Deeper(Parser& parser) noexcept : parser_(parser) { ++parser_.depth_; }
    ~Deeper() { --parser_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    Parser& parser_;
  };

  Token current_;
  Lexer lexer_;
  std::string_view source_;
  // Nesting level of the construct being parsed.
  uint32_t depth_ = 0;
  // Height of the expression most recently returned.
  uint32_t height_ = 0;
  // Greatest height of the expressions parsed since the innermost EXISTS began.
  uint32_t tallest_ = 0;
};

}  // namespace velmora::gql
