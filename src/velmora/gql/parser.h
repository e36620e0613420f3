#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/gql/lexer.h"
#include "velmora/gql/statement.h"
#include "velmora/gql/token.h"

namespace velmora::gql {

// Deepest nesting the parser accepts, counted over both its own recursion
// (parentheses, lists, calls, prefix operators, EXISTS) and the height of the
// expression trees it builds (a chain `1 + 1 + ...` is as deep as it is long;
// a chain of OR or of AND is a balanced tree),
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
  // The rules below parse their construct into `out` and return true, or
  // record the syntax error (see `fail`) and return false. Keeping the error
  // out of the return values keeps the frames of the recursive rules small.

  void advance();
  // Consumes the current token when it is of `kind`.
  bool accept(TokenKind kind);
  bool at(TokenKind kind) const noexcept { return current_.kind == kind; }
  // A name stands at the current token: an Identifier (plain or quoted), or
  // also a keyword where nothing but a name can stand (after "." or ":", and
  // as a key of a property map).
  bool at_name() const noexcept { return at(TokenKind::Identifier); }
  bool at_name_or_keyword() const noexcept { return at_name() || is_keyword(current_.kind); }
  // The name the current token spells (see name_text); consumes it.
  std::string take_name();
  // Consumes a token of `kind`, else fails with "Expected <kind name>".
  bool expect(TokenKind kind);
  // The syntax error at the current token.
  common::Error error(std::string_view message) const;
  // Records error(message), or the fault of a quoted name that the current
  // token is (unterminated, or empty); returns false.
  [[gnu::noinline, gnu::cold]] bool fail(std::string_view message);

  // Statements and clauses.
  bool parse_statement(Statement& out);
  bool parse_query(QueryStatement& out);
  bool parse_insert(InsertStatement& out);
  bool parse_delete(DeleteStatement& out);
  bool parse_create(SchemaStatement& out);
  bool parse_match_clause(MatchClause& out);
  bool parse_where_clause(WhereClause& out);
  bool parse_with_clause(WithClause& out);
  bool parse_return_clause(ReturnClause& out);
  bool parse_return_item(ReturnItem& out);
  bool parse_order_item(OrderByItem& out);
  bool parse_property_definitions(std::vector<PropertyDefinition>& out);

  // Patterns.
  bool parse_pattern(Pattern& out);
  bool parse_node_pattern(NodePattern& out);
  bool parse_edge_bracket(EdgePattern& edge);
  // [variable] {":" name}, as in nodes (labels) and edge brackets (types);
  // `missing` is the error for a colon without a name.
  bool parse_variable_and_names(std::optional<std::string>& variable,
                                std::vector<std::string>& names, std::string_view missing);

  // Expressions, lowest precedence first. Each also sets `height_` to the
  // height of the tree it built.
  bool parse_expression(Expression& out);
  bool parse_and_expression(Expression& out);
  bool parse_not_expression(Expression& out);
  bool parse_comparison_expression(Expression& out);
  bool parse_additive_expression(Expression& out);
  bool parse_multiplicative_expression(Expression& out);
  bool parse_unary_expression(Expression& out);
  bool parse_primary_expression(Expression& out);
  bool parse_number(Expression& out);
  bool parse_name(Expression& out);
  bool parse_exists(Expression& out);
  // Comma-separated expressions up to `close` (consumed), one level deeper.
  bool parse_expression_list(TokenKind close, std::vector<Expression>& out);

  using Rule = bool (Parser::*)(Expression&);
  using OperatorOf = bool (*)(TokenKind, AstBinaryOp&);
  // Left operand, then (one, or while `chain`) operator and right operand.
  // Each operator puts a node above all that came before it.
  bool parse_binary_level(Rule operand, OperatorOf op_of, bool chain, Expression& out);
  // Operands of `op`, each separated by `token`, as one balanced tree.
  bool parse_flat_chain(Rule operand, TokenKind token, AstBinaryOp op, Expression& out);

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
  // The syntax error that ended the parse.
  std::optional<common::Error> error_;
};

}  // namespace velmora::gql
