/*
 * Turns token kinds into their display names and keyword texts, and sorts a name into a keyword
 * kind or Identifier without regard to ASCII case. It also converts names between their plain form
 * and their written form. written_name uses keyword_or_identifier to decide whether a name must be
 * backquoted. name_text reverses that quoting, turning doubled backquotes back into single ones.
 */
#include "velmora/gql/token.h"

#include <array>
#include <cstring>

namespace velmora::gql {

namespace {

// This array is indexed by the numeric kind and sized by kTokenKindCount, so its order must follow
// the TokenKind enum exactly.
constexpr std::array<std::string_view, kTokenKindCount> kNames = {
    "Match", "Return", "Where", "And", "Or", "Not", "Insert", "Delete", "Set", "Create",
    "Node", "Edge", "Type", "As", "Distinct", "Order", "By", "Asc", "Desc", "Skip",
    "Limit", "Null", "True", "False", "Detach", "Call", "Yield", "In", "Like", "Is",
    "Case", "When", "Then", "Else", "End", "Optional", "With", "Exists",
    "Integer", "Float", "String", "Identifier",
    "Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Plus", "Minus", "Star", "Slash", "Percent", "Concat",
    "LParen", "RParen", "LBracket", "RBracket", "LBrace", "RBrace", "Colon", "Comma", "Dot",
    "Arrow", "LeftArrow", "DoubleDash",
    "Parameter", "Eof", "Error",
};

// Keyword texts, indexed by kind.
constexpr std::array<std::string_view, static_cast<size_t>(TokenKind::Exists) + 1> kKeywords = {
    "MATCH", "RETURN", "WHERE", "AND", "OR", "NOT", "INSERT", "DELETE", "SET", "CREATE",
    "NODE", "EDGE", "TYPE", "AS", "DISTINCT", "ORDER", "BY", "ASC", "DESC", "SKIP",
    "LIMIT", "NULL", "TRUE", "FALSE", "DETACH", "CALL", "YIELD", "IN", "LIKE", "IS",
    "CASE", "WHEN", "THEN", "ELSE", "END", "OPTIONAL", "WITH", "EXISTS",
};

// This is the length of the longest entry in kKeywords, at eight characters. It sizes the
// upper-case buffer in keyword_or_identifier and lets longer names be rejected at once.
constexpr size_t kLongestKeyword = 8;

}  // namespace

std::string_view to_string(TokenKind kind) noexcept {
  auto index = static_cast<size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view("Unknown");
}

TokenKind keyword_or_identifier(std::string_view name) noexcept {
  // The shortest keywords, such as AS, BY and IN, have two characters. Any name outside the range
  // 2 to 8 is therefore an Identifier, and this check also keeps `upper` within its bounds.
  if (name.size() < 2 || name.size() > kLongestKeyword) return TokenKind::Identifier;
  char upper[kLongestKeyword];
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only ASCII a-z are upper-cased. Every other byte is copied unchanged, so a name with
    // non-ASCII letters never matches a keyword.
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (size_t k = 0; k < kKeywords.size(); ++k) {
    std::string_view kw = kKeywords[k];
    // Comparing the first character is a quick way to reject a keyword before the full memcmp.
    // Index k equals the kind value because the keywords are the first enum entries.
    if (kw.size() == name.size() && kw[0] == upper[0] &&
        std::memcmp(kw.data(), upper, kw.size()) == 0) {
      return static_cast<TokenKind>(k);
    }
  }
  return TokenKind::Identifier;
}

// For the text "`a``b`", the inner part is "a``b". The loop copies a, copies the first backquote,
// skips the second, then copies b, giving "a`b". Unquoted text is returned as it is.
std::string name_text(std::string_view text) {
  if (!is_quoted_name(text)) return std::string(text);
  std::string out;
  const std::string_view inner = text.substr(1, text.size() - 2);
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '`') ++i;  // the second of a doubled backquote
  }
  return out;
}

// Some examples: "name_1" is returned as it is. "match" becomes "`match`" unless keyword_ok is
// set. "my label" becomes "`my label`". "a`b" becomes "`a``b`" because each backquote is doubled.
// An empty name is not plain and comes back as a pair of backquotes.
std::string written_name(std::string_view name, bool keyword_ok) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  bool plain = !name.empty() && letter(name.front());
  for (char c : name) plain = plain && (letter(c) || (c >= '0' && c <= '9'));
  if (plain && (keyword_ok || keyword_or_identifier(name) == TokenKind::Identifier)) return std::string(name);
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

}  // namespace velmora::gql
