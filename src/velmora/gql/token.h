#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/common/error.h"

namespace velmora::gql {

// The kinds of GQL tokens. The order is fixed: 0-37 are the keywords (all
// reserved, in any case), then literals and names, operators and punctuation,
// parameters, end of input and unrecognised text.
enum class TokenKind : uint8_t {
  Match, Return, Where, And, Or, Not, Insert, Delete, Set, Create,
  Node, Edge, Type, As, Distinct, Order, By, Asc, Desc, Skip,
  Limit, Null, True, False, Detach, Call, Yield, In, Like, Is,
  Case, When, Then, Else, End, Optional, With, Exists,
  Integer, Float, String, Identifier,
  Eq, Ne, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash, Percent, Concat,
  LParen, RParen, LBracket, RBracket, LBrace, RBrace, Colon, Comma, Dot,
  Arrow, LeftArrow, DoubleDash,
  Parameter, Eof, Error,
};

inline constexpr int kTokenKindCount = 69;
static_assert(static_cast<int>(TokenKind::Error) + 1 == kTokenKindCount);

// The kind's name as written above ("RParen", "Match"); syntax errors quote it.
std::string_view to_string(TokenKind kind) noexcept;

// The keyword kind of a name (compared without regard to ASCII case), or
// Identifier when the name is no keyword.
TokenKind keyword_or_identifier(std::string_view name) noexcept;

constexpr bool is_keyword(TokenKind kind) noexcept { return kind <= TokenKind::Exists; }

// The text of a name in backquotes (`my label`, `a``b`) is written with them:
// true for such text.
constexpr bool is_quoted_name(std::string_view text) noexcept { return !text.empty() && text.front() == '`'; }

// The name an Identifier token (or a keyword where a name may stand) spells:
// its text, or for a quoted name the text between the backquotes with each
// doubled backquote made one.
std::string name_text(std::string_view text);

// A name as a query writes it: as it is when it reads back as that name
// (ASCII letters, digits and underscores, not starting with a digit, and no
// keyword unless `keyword_ok`), else in backquotes.
std::string written_name(std::string_view name, bool keyword_ok = false);

// One token: its exact text (a view into the query text, which must outlive
// the token), its position and its kind. End of input has empty text.
struct Token {
  std::string_view text;
  common::SourceSpan span;
  TokenKind kind = TokenKind::Eof;
};

}  // namespace velmora::gql
