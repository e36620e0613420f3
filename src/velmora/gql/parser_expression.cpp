// Expressions: the precedence ladder from OR down to the primary operands.
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/gql/parser.h"

namespace velmora::gql {

namespace {

constexpr std::string_view kTooDeep = "Query is nested too deeply";

// The text of a single-quoted string with each doubled quote made one, the
// pairs found as the lexer found them (a backslash takes the next character).
std::string undouble_quotes(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      out += inner[++i];
    } else if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') {
      ++i;
    }
  }
  return out;
}

// Whether a float literal beyond the float range is too large (else too
// small), from its digits (with the point) and its exponent (digits after an
// optional sign; empty when none is written): where the first nonzero digit
// stands, moved by the exponent.
bool too_large(std::string_view mantissa, std::string_view exponent) {
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero is never out of range
  // Digits before the point from the first nonzero one, or minus the zeros
  // after the point before it.
  int64_t place = first < point ? static_cast<int64_t>(point - first)
                                : -static_cast<int64_t>(first - point - 1);
  if (exponent.empty()) return place > 0;
  const bool negative = exponent.front() == '-';
  if (exponent.front() == '+' || negative) exponent.remove_prefix(1);
  int64_t shift = 0;
  auto [ptr, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), shift);
  // An exponent far beyond any digit count decides alone.
  if (ec != std::errc() || shift > (int64_t{1} << 40)) return !negative;
  return negative ? place - shift > 0 : place + shift > 0;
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

namespace {

// The operands [from, to) of a chain of `op` as a balanced tree, the left
// side taking the larger half: two or three operands lean left as written,
// (a OR b) OR c. `heights` are the operands' heights; `height` gets the
// tree's.
Expression balanced_chain(std::vector<Expression>& operands, const std::vector<uint32_t>& heights, size_t from,
                          size_t to, AstBinaryOp op, uint32_t& height) {
  if (to - from == 1) {
    height = heights[from];
    return std::move(operands[from]);
  }
  const size_t middle = from + (to - from + 1) / 2;
  uint32_t left_height = 0, right_height = 0;
  Expression left = balanced_chain(operands, heights, from, middle, op, left_height);
  Expression right = balanced_chain(operands, heights, middle, to, op, right_height);
  height = 1 + std::max(left_height, right_height);
  return Expression::Binary{op, box(std::move(left)), box(std::move(right))};
}

}  // namespace

bool Parser::parse_expression(Expression& out) {
  if (!parse_flat_chain(&Parser::parse_and_expression, TokenKind::Or, AstBinaryOp::Or, out)) return false;
  tallest_ = std::max(tallest_, height_);
  return true;
}

bool Parser::parse_and_expression(Expression& out) {
  return parse_flat_chain(&Parser::parse_not_expression, TokenKind::And, AstBinaryOp::And, out);
}

// OR and AND evaluate every operand and are associative, so a chain of
// either is one level of the grammar however long it is (that is how a set
// of values is matched): its operands are read in a loop and put in a
// balanced tree, as deep as the logarithm of their number.
bool Parser::parse_flat_chain(Rule operand, TokenKind token, AstBinaryOp op, Expression& out) {
  if (!(this->*operand)(out)) return false;
  if (!at(token)) return true;
  std::vector<Expression> operands;
  std::vector<uint32_t> heights;
  operands.push_back(std::move(out));
  heights.push_back(height_);
  while (accept(token)) {
    // Every operand but a lone one sits below an operator.
    Deeper deeper(*this);
    if (!(this->*operand)(operands.emplace_back())) return false;
    heights.push_back(height_);
  }
  uint32_t height = 0;
  out = balanced_chain(operands, heights, 0, operands.size(), op, height);
  if (depth_ + height > kMaxNestingDepth) return fail(kTooDeep);
  height_ = height;
  return true;
}

// NOT binds looser than the comparisons and tighter than AND, as in SQL:
// NOT a = b is NOT (a = b), and NOT a = b AND c is (NOT (a = b)) AND c.
bool Parser::parse_not_expression(Expression& out) {
  if (!at(TokenKind::Not)) return parse_comparison_expression(out);
  if (depth_ + 1 > kMaxNestingDepth) return fail(kTooDeep);
  advance();
  auto& node = out.data.emplace<Expression::Unary>(Expression::Unary{AstUnaryOp::Not, std::make_unique<Expression>()});
  Deeper deeper(*this);
  if (!parse_not_expression(*node.operand)) return false;
  height_ += 1;
  return true;
}

// Comparisons do not associate: at most one per level.
bool Parser::parse_comparison_expression(Expression& out) {
  return parse_binary_level(&Parser::parse_additive_expression, comparison_operator, false, out);
}

bool Parser::parse_additive_expression(Expression& out) {
  return parse_binary_level(&Parser::parse_multiplicative_expression, additive_operator, true, out);
}

bool Parser::parse_multiplicative_expression(Expression& out) {
  return parse_binary_level(&Parser::parse_unary_expression, multiplicative_operator, true, out);
}

bool Parser::parse_binary_level(Rule operand, OperatorOf op_of, bool chain, Expression& out) {
  if (!(this->*operand)(out)) return false;
  uint32_t height = height_;
  AstBinaryOp op{};
  while (op_of(current_.kind, op)) {
    // A left-leaning chain is parsed by this loop, but every operator puts a
    // node above all that came before it.
    if (depth_ + height + 1 > kMaxNestingDepth) return fail(kTooDeep);
    advance();
    Expression::Binary node{op, box(std::move(out)), std::make_unique<Expression>()};
    {
      Deeper deeper(*this);
      if (!(this->*operand)(*node.right)) return false;
    }
    height = 1 + std::max(height, height_);
    out = std::move(node);
    if (!chain) break;
  }
  height_ = height;
  return true;
}

bool Parser::parse_unary_expression(Expression& out) {
  // Every operand is at least one level high.
  if (depth_ + 1 > kMaxNestingDepth) return fail(kTooDeep);
  // A NOT where an operand is due (a = NOT b) reads as far as a NOT that
  // begins a condition: a = NOT b = c is a = (NOT (b = c)).
  if (at(TokenKind::Not)) return parse_not_expression(out);
  if (!at(TokenKind::Minus)) return parse_primary_expression(out);
  advance();
  auto& node = out.data.emplace<Expression::Unary>(
      Expression::Unary{AstUnaryOp::Neg, std::make_unique<Expression>()});
  Deeper deeper(*this);
  if (!parse_unary_expression(*node.operand)) return false;
  height_ += 1;
  return true;
}

bool Parser::parse_primary_expression(Expression& out) {
  const std::string_view text = current_.text;
  switch (current_.kind) {
    case TokenKind::Null:
      out = AstLiteral::null();
      break;
    case TokenKind::True:
      out = AstLiteral::boolean(true);
      break;
    case TokenKind::False:
      out = AstLiteral::boolean(false);
      break;
    case TokenKind::Integer:
    case TokenKind::Float:
      return parse_number(out);
    case TokenKind::String: {
      // Only the quotes go (and a doubled single quote becomes one);
      // backslashes stay as written.
      const std::string_view inner = text.substr(1, text.size() - 2);
      if (text.front() == '\'' && inner.find("''") != std::string_view::npos) {
        out = AstLiteral::string(undouble_quotes(inner));
      } else {
        out = AstLiteral::string(inner);
      }
      break;
    }
    case TokenKind::Parameter:
      out = Expression::Parameter{std::string(text.substr(1))};
      break;
    case TokenKind::Identifier:
      return parse_name(out);
    case TokenKind::LParen: {
      advance();
      {
        Deeper deeper(*this);
        if (!parse_expression(out)) return false;
      }
      return expect(TokenKind::RParen);
    }
    case TokenKind::LBracket:
      advance();
      return parse_expression_list(TokenKind::RBracket, out.data.emplace<Expression::List>().items);
    case TokenKind::Exists:
      return parse_exists(out);
    default:
      return fail("Expected expression");
  }
  advance();
  height_ = 1;
  return true;
}

bool Parser::parse_number(Expression& out) {
  const std::string_view text = current_.text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (at(TokenKind::Integer)) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return fail("Invalid integer");
    out = AstLiteral::integer(value);
  } else {
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range) {
      const char* exponent = std::find_if(begin, end, [](char c) { return c == 'e' || c == 'E'; });
      if (!too_large(std::string_view(begin, static_cast<size_t>(exponent - begin)),
                     exponent == end ? std::string_view() : std::string_view(exponent + 1, end))) {
        value = 0.0;  // too small: the nearest float is zero
      } else if (exponent == end) {
        // Digits alone have always read as infinity beyond the float range.
        value = std::numeric_limits<double>::infinity();
      } else {
        // A written exponent that no float reaches is a mistake to show,
        // not a value to guess.
        return fail("Float literal out of range: " + std::string(text));
      }
    } else if (ec != std::errc() || ptr != end) {
      return fail("Invalid float");
    }
    out = AstLiteral::floating(value);
  }
  advance();
  height_ = 1;
  return true;
}

bool Parser::parse_name(Expression& out) {
  std::string name = take_name();
  if (accept(TokenKind::LParen)) {
    auto& call = out.data.emplace<Expression::FunctionCall>();
    call.name = std::move(name);
    return parse_expression_list(TokenKind::RParen, call.args);
  }
  height_ = 1;
  if (accept(TokenKind::Dot)) {
    if (!at_name_or_keyword()) return fail("Expected property name");
    out = Expression::Property{std::move(name), take_name()};
    return true;
  }
  out = Expression::Variable{std::move(name)};
  return true;
}

bool Parser::parse_expression_list(TokenKind close, std::vector<Expression>& out) {
  uint32_t height = 0;
  if (!at(close)) {
    Deeper deeper(*this);
    do {
      if (!parse_expression(out.emplace_back())) return false;
      height = std::max(height, height_);
    } while (accept(TokenKind::Comma));
  }
  if (!expect(close)) return false;
  height_ = height + 1;
  return true;
}

bool Parser::parse_exists(Expression& out) {
  if (!expect(TokenKind::Exists) || !expect(TokenKind::LBrace)) return false;
  auto& query = *out.data.emplace<Expression::Exists>(std::make_unique<QueryStatement>()).query;
  const uint32_t outer_tallest = tallest_;
  tallest_ = 0;
  {
    Deeper deeper(*this);
    while (at(TokenKind::Match) || at(TokenKind::Optional)) {
      if (!parse_match_clause(query.match_clauses.emplace_back())) return false;
    }
    if (query.match_clauses.empty()) {
      return fail("EXISTS subquery requires at least one MATCH clause");
    }
    if (at(TokenKind::Where) && !parse_where_clause(query.where_clause.emplace())) return false;
  }
  if (!expect(TokenKind::RBrace)) return false;
  // The subquery sits one level below the EXISTS node.
  height_ = tallest_ + 1;
  tallest_ = outer_tallest;
  return true;
}

}  // namespace velmora::gql
