// Expressions: the precedence ladder from OR down to the primary operands.
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "velmora/gql/parser.h"

namespace velmora::gql {

using common::Result;

namespace {

constexpr std::string_view kTooDeep = "Query is nested too deeply";

bool or_operator(TokenKind kind, AstBinaryOp& op) {
  if (kind != TokenKind::Or) return false;
  op = AstBinaryOp::Or;
  return true;
}

bool and_operator(TokenKind kind, AstBinaryOp& op) {
  if (kind != TokenKind::And) return false;
  op = AstBinaryOp::And;
  return true;
}

bool comparison_operator(TokenKind kind, AstBinaryOp& op) {
  switch (kind) {
    case TokenKind::Eq: op = AstBinaryOp::Eq; return true;
    case TokenKind::Ne: op = AstBinaryOp::Ne; return true;
    case TokenKind::Lt: op = AstBinaryOp::Lt; return true;
    case TokenKind::Le: op = AstBinaryOp::Le; return true;
    case TokenKind::Gt: op = AstBinaryOp::Gt; return true;
    case TokenKind::Ge: op = AstBinaryOp::Ge; return true;
    default: return false;
  }
}

bool additive_operator(TokenKind kind, AstBinaryOp& op) {
  switch (kind) {
    case TokenKind::Plus: op = AstBinaryOp::Add; return true;
    case TokenKind::Minus: op = AstBinaryOp::Sub; return true;
    default: return false;
  }
}

bool multiplicative_operator(TokenKind kind, AstBinaryOp& op) {
  switch (kind) {
    case TokenKind::Star: op = AstBinaryOp::Mul; return true;
    case TokenKind::Slash: op = AstBinaryOp::Div; return true;
    case TokenKind::Percent: op = AstBinaryOp::Mod; return true;
    default: return false;
  }
}

}  // namespace

Result<Expression> Parser::parse_expression() {
  auto result = parse_binary_level(&Parser::parse_and_expression, or_operator, true);
  if (result.ok()) tallest_ = std::max(tallest_, height_);
  return result;
}

Result<Expression> Parser::parse_and_expression() {
  return parse_binary_level(&Parser::parse_comparison_expression, and_operator, true);
}

// Comparisons do not associate: at most one per level.
Result<Expression> Parser::parse_comparison_expression() {
  return parse_binary_level(&Parser::parse_additive_expression, comparison_operator, false);
}

Result<Expression> Parser::parse_additive_expression() {
  return parse_binary_level(&Parser::parse_multiplicative_expression, additive_operator, true);
}

Result<Expression> Parser::parse_multiplicative_expression() {
  return parse_binary_level(&Parser::parse_unary_expression, multiplicative_operator, true);
}

Result<Expression> Parser::parse_binary_level(Rule operand, OperatorOf op_of, bool chain) {
  VELMORA_ASSIGN_OR_RETURN(Expression left, (this->*operand)());
  uint32_t height = height_;
  AstBinaryOp op{};
  while (op_of(current_.kind, op)) {
    // A left-leaning chain is parsed by this loop, but every operator puts a
    // node above all that came before it.
    if (depth_ + height + 1 > kMaxNestingDepth) return error(kTooDeep);
    advance();
    Expression right;
    {
      Deeper deeper(*this);
      VELMORA_ASSIGN_OR_RETURN(right, (this->*operand)());
    }
    height = 1 + std::max(height, height_);
    left = Expression::Binary{op, box(std::move(left)), box(std::move(right))};
    if (!chain) break;
  }
  height_ = height;
  return left;
}

Result<Expression> Parser::parse_unary_expression() {
  // Every operand is at least one level high.
  if (depth_ + 1 > kMaxNestingDepth) return error(kTooDeep);
  AstUnaryOp op{};
  if (at(TokenKind::Not)) {
    op = AstUnaryOp::Not;
  } else if (at(TokenKind::Minus)) {
    op = AstUnaryOp::Neg;
  } else {
    return parse_primary_expression();
  }
  advance();
  Deeper deeper(*this);
  VELMORA_ASSIGN_OR_RETURN(auto operand, parse_unary_expression());
  height_ += 1;
  return Expression::Unary{op, box(std::move(operand))};
}

Result<Expression> Parser::parse_primary_expression() {
  const std::string_view text = current_.text;
  Expression leaf;
  switch (current_.kind) {
    case TokenKind::Null:
      leaf = AstLiteral::null();
      break;
    case TokenKind::True:
      leaf = AstLiteral::boolean(true);
      break;
    case TokenKind::False:
      leaf = AstLiteral::boolean(false);
      break;
    case TokenKind::Integer:
    case TokenKind::Float:
      return parse_number();
    case TokenKind::String:
      // Only the quotes go; backslashes stay as written.
      leaf = AstLiteral::string(text.substr(1, text.size() - 2));
      break;
    case TokenKind::Parameter:
      leaf = Expression::Parameter{std::string(text.substr(1))};
      break;
    case TokenKind::Identifier:
      return parse_name();
    case TokenKind::LParen: {
      advance();
      Expression inner;
      {
        Deeper deeper(*this);
        VELMORA_ASSIGN_OR_RETURN(inner, parse_expression());
      }
      VELMORA_TRY(expect(TokenKind::RParen));
      return inner;
    }
    case TokenKind::LBracket:
      return parse_list();
    case TokenKind::Exists:
      return parse_exists();
    default:
      return error("Expected expression");
  }
  advance();
  height_ = 1;
  return leaf;
}

Result<Expression> Parser::parse_number() {
  const std::string_view text = current_.text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  Expression literal;
  if (at(TokenKind::Integer)) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return error("Invalid integer");
    literal = AstLiteral::integer(value);
  } else {
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range) {
      // Unsigned and without exponent: out of range means too large when a
      // nonzero digit stands before the point, else too small.
      bool large = std::any_of(begin, std::find(begin, end, '.'), [](char c) { return c != '0'; });
      value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    literal = AstLiteral::floating(value);
  }
  advance();
  height_ = 1;
  return literal;
}

Result<Expression> Parser::parse_name() {
  std::string name(current_.text);
  advance();
  if (accept(TokenKind::LParen)) {
    VELMORA_ASSIGN_OR_RETURN(auto args, parse_expression_list(TokenKind::RParen));
    return Expression::FunctionCall{std::move(name), std::move(args)};
  }
  height_ = 1;
  if (accept(TokenKind::Dot)) {
    if (!at(TokenKind::Identifier)) return error("Expected property name");
    std::string property(current_.text);
    advance();
    return Expression::Property{std::move(name), std::move(property)};
  }
  return Expression::Variable{std::move(name)};
}

Result<Expression> Parser::parse_list() {
  VELMORA_TRY(expect(TokenKind::LBracket));
  VELMORA_ASSIGN_OR_RETURN(auto items, parse_expression_list(TokenKind::RBracket));
  return Expression::List{std::move(items)};
}

Result<std::vector<Expression>> Parser::parse_expression_list(TokenKind close) {
  std::vector<Expression> items;
  uint32_t height = 0;
  if (!at(close)) {
    Deeper deeper(*this);
    do {
      VELMORA_ASSIGN_OR_RETURN(auto item, parse_expression());
      height = std::max(height, height_);
      items.push_back(std::move(item));
    } while (accept(TokenKind::Comma));
  }
  VELMORA_TRY(expect(close));
  height_ = height + 1;
  return items;
}

Result<Expression> Parser::parse_exists() {
  VELMORA_TRY(expect(TokenKind::Exists));
  VELMORA_TRY(expect(TokenKind::LBrace));
  auto query = std::make_unique<QueryStatement>();
  const uint32_t outer_tallest = tallest_;
  tallest_ = 0;
  {
    Deeper deeper(*this);
    while (at(TokenKind::Match) || at(TokenKind::Optional)) {
      VELMORA_ASSIGN_OR_RETURN(auto clause, parse_match_clause());
      query->match_clauses.push_back(std::move(clause));
    }
    if (query->match_clauses.empty()) {
      return error("EXISTS subquery requires at least one MATCH clause");
    }
    if (at(TokenKind::Where)) {
      VELMORA_ASSIGN_OR_RETURN(query->where_clause, parse_where_clause());
    }
  }
  VELMORA_TRY(expect(TokenKind::RBrace));
  // The subquery sits one level below the EXISTS node.
  height_ = tallest_ + 1;
  tallest_ = outer_tallest;
  return Expression::Exists{std::move(query)};
}

}  // namespace velmora::gql
