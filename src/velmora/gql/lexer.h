#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/gql/token.h"

namespace velmora::gql {

// Reads the tokens of one query text, one at a time, on demand. It never
// fails: text it cannot read becomes an Error token and lexing goes on after
// it. The text is length-delimited (U+0000 is an ordinary, unrecognised
// character) and must outlive the lexer and its tokens.
class Lexer {
 public:
  explicit Lexer(std::string_view input) noexcept : input_(input) {}

  // Skips whitespace and returns the next token; at the end of the text an
  // Eof token with an empty span, again on every further call.
  Token next_token();

  // The character at the current position, U+0000 at the end of the text.
  char32_t current_char() const noexcept;

  size_t position() const noexcept { return position_; }
  uint32_t line() const noexcept { return line_; }
  uint32_t column() const noexcept { return column_; }

 private:
  bool at_end() const noexcept { return position_ >= input_.size(); }
  // The byte `offset` bytes ahead, or 0 past the end.
  char peek_byte(size_t offset = 0) const noexcept;
  // Consumes one character: a line feed moves to the next line, anything else
  // one column on; an invalid UTF-8 byte counts as one character.
  char32_t advance_char() noexcept;
  void skip_whitespace() noexcept;

  TokenKind scan_number() noexcept;
  TokenKind scan_identifier() noexcept;
  // A name in backquotes: an Identifier whose text keeps the quotes (see
  // name_text); unterminated or empty (``), an Error token.
  TokenKind scan_quoted_name() noexcept;
  TokenKind scan_string() noexcept;
  TokenKind scan_parameter() noexcept;
  TokenKind scan_operator() noexcept;

  std::string_view input_;
  size_t position_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

// True for the 25 characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) noexcept;

}  // namespace velmora::gql
