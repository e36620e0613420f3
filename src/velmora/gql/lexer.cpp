/*
 * Turns a UTF-8 query text into tokens on demand. next_token skips whitespace, records where the
 * token starts, chooses a scanner from the first byte and then slices the token text from the
 * input. Scanners look ahead with peek_byte, which gives '\0' past the end, so their loops stop at
 * the end without their own bounds checks. Only advance_char moves the position, line and column,
 * so every consumed character must pass through it.
 */
#include "velmora/gql/lexer.h"

#include "velmora/common/text.h"

namespace velmora::gql {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only ASCII letters and the underscore count here. A byte of 0x80 or above never starts a name,
// so a non-ASCII letter falls through to scan_operator and becomes an Error token.
bool starts_name(char c) noexcept { return is_letter(c) || c == '_'; }
bool continues_name(char c) noexcept { return starts_name(c) || is_digit(c); }

}  // namespace

bool is_unicode_whitespace(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

char32_t Lexer::current_char() const noexcept {
  if (at_end()) return 0;
  size_t i = position_;
  return common::decode_utf8(input_, i);
}

// A NUL byte inside the text also reads as '\0', so no scanner takes it as part of a number, name
// or operator.
char Lexer::peek_byte(size_t offset) const noexcept {
  size_t i = position_ + offset;
  return i < input_.size() ? input_[i] : '\0';
}

// Requires that the lexer is not at the end, since it reads input_[position_]. ASCII bytes step
// one byte; other bytes are decoded, and decode_utf8 moves position_ past them. A lone carriage
// return counts as one column.
char32_t Lexer::advance_char() noexcept {
  auto byte = static_cast<unsigned char>(input_[position_]);
  char32_t c = byte < 0x80 ? (++position_, byte) : common::decode_utf8(input_, position_);
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  return c;
}

// Bytes 9 to 13 and the space are tested directly. Only non-ASCII bytes are decoded and checked
// against the Unicode list, so, for example, U+00A0 is also skipped.
void Lexer::skip_whitespace() noexcept {
  while (!at_end()) {
    auto b = static_cast<unsigned char>(input_[position_]);
    if (b < 0x80) {
      if (b != ' ' && (b < '\t' || b > '\r')) return;
    } else if (!is_unicode_whitespace(current_char())) {
      return;
    }
    advance_char();
  }
}

// Every scanner consumes at least its first character, even when it returns Error, so repeated
// calls always make progress. At the end of the text, start equals the size, and each further call
// returns an empty Eof token again.
Token Lexer::next_token() {
  skip_whitespace();
  const size_t start = position_;
  Token token;
  token.span = common::SourceSpan{start, start, line_, column_};
  if (at_end()) {
    token.text = input_.substr(start, 0);
    token.kind = TokenKind::Eof;
    return token;
  }
  char c = input_[position_];
  if (c == '"' || c == '\'') {
    token.kind = scan_string();
  } else if (c == '$') {
    token.kind = scan_parameter();
  } else if (is_digit(c)) {
    token.kind = scan_number();
  } else if (starts_name(c)) {
    token.kind = scan_identifier();
  } else if (c == '`') {
    token.kind = scan_quoted_name();
  } else {
    token.kind = scan_operator();
  }
  token.text = input_.substr(start, position_ - start);
  token.span.end = position_;
  return token;
}

TokenKind Lexer::scan_number() noexcept {
  TokenKind kind = TokenKind::Integer;
  while (is_digit(peek_byte())) advance_char();
  if (peek_byte() == '.') {
    advance_char();
    while (is_digit(peek_byte())) advance_char();
    kind = TokenKind::Float;
  }
  // A decimal exponent belongs to the number only when digits follow the e
  // (and its sign): 1e5 and 1.5E-3 are floats, while 1e, 1ex and 1e+ stay a
  // number followed by a name, as they always read.
  const char e = peek_byte();
  if (e == 'e' || e == 'E') {
    // For "1e+5", peek_byte(1) is '+', so sign is 1. peek_byte(2) is '5', so the 'e' and '+' are
    // consumed, followed by the digits.
    const size_t sign = (peek_byte(1) == '+' || peek_byte(1) == '-') ? 1 : 0;
    if (is_digit(peek_byte(1 + sign))) {
      for (size_t i = 0; i < 1 + sign; ++i) advance_char();
      while (is_digit(peek_byte())) advance_char();
      kind = TokenKind::Float;
    }
  }
  return kind;
}

TokenKind Lexer::scan_identifier() noexcept {
  const size_t start = position_;
  while (continues_name(peek_byte())) advance_char();
  return keyword_or_identifier(input_.substr(start, position_ - start));
}

// With "`a``b`", the doubled backquote is consumed and the scan goes on, so the whole text becomes
// one Identifier. A name with no closing backquote swallows the rest of the input as one Error
// token.
TokenKind Lexer::scan_quoted_name() noexcept {
  advance_char();  // the opening backquote
  bool empty = true;
  while (!at_end()) {
    if (advance_char() == '`') {
      // A doubled backquote stands for one and goes on with the name.
      if (peek_byte() != '`') return empty ? TokenKind::Error : TokenKind::Identifier;
      advance_char();
    }
    empty = false;
  }
  return TokenKind::Error;
}

// The backslash rule holds for both kinds of quote, so "a\"b" is one string. Inside double quotes
// a doubled quote ends the string: "a""b" lexes as two strings. An unterminated string runs to the
// end of the input as Error.
TokenKind Lexer::scan_string() noexcept {
  const char quote = input_[position_];
  advance_char();
  while (!at_end()) {
    char c = input_[position_];
    advance_char();
    if (c == quote) {
      // Inside single quotes a doubled quote stands for one quote.
      if (quote == '\'' && peek_byte() == '\'') {
        advance_char();
        continue;
      }
      return TokenKind::String;
    }
    // A backslash takes the next character along, whatever it is.
    if (c == '\\' && !at_end()) advance_char();
  }
  return TokenKind::Error;
}

// After "$1" only the '$' has been consumed, so the lexer yields Error and then Integer 1.
TokenKind Lexer::scan_parameter() noexcept {
  advance_char();  // '$'
  if (!starts_name(peek_byte())) return TokenKind::Error;
  while (continues_name(peek_byte())) advance_char();
  return TokenKind::Parameter;
}

// The two-character forms are tried first, so "x<-1" gives LeftArrow and not Lt followed by Minus,
// and "1--2" gives DoubleDash.
TokenKind Lexer::scan_operator() noexcept {
  const char c = input_[position_];
  const char next = peek_byte(1);
  advance_char();
  auto pair = [&](TokenKind kind) {
    advance_char();
    return kind;
  };
  switch (c) {
    case '-':
      if (next == '>') return pair(TokenKind::Arrow);
      if (next == '-') return pair(TokenKind::DoubleDash);
      return TokenKind::Minus;
    case '<':
      if (next == '>') return pair(TokenKind::Ne);
      if (next == '=') return pair(TokenKind::Le);
      if (next == '-') return pair(TokenKind::LeftArrow);
      return TokenKind::Lt;
    case '>':
      if (next == '=') return pair(TokenKind::Ge);
      return TokenKind::Gt;
    case '|':
      if (next == '|') return pair(TokenKind::Concat);
      return TokenKind::Error;
    case '=': return TokenKind::Eq;
    case '+': return TokenKind::Plus;
    case '*': return TokenKind::Star;
    case '/': return TokenKind::Slash;
    case '%': return TokenKind::Percent;
    case '(': return TokenKind::LParen;
    case ')': return TokenKind::RParen;
    case '[': return TokenKind::LBracket;
    case ']': return TokenKind::RBracket;
    case '{': return TokenKind::LBrace;
    case '}': return TokenKind::RBrace;
    case ':': return TokenKind::Colon;
    case ',': return TokenKind::Comma;
    case '.': return TokenKind::Dot;
    default: return TokenKind::Error;  // advance_char took the whole character
  }
}

}  // namespace velmora::gql
