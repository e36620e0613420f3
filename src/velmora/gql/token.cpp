#include "velmora/gql/token.h"

#include <array>
#include <cstring>

namespace velmora::gql {

namespace {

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

constexpr size_t kLongestKeyword = 8;

}  // namespace

std::string_view to_string(TokenKind kind) noexcept {
  auto index = static_cast<size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view("Unknown");
}

TokenKind keyword_or_identifier(std::string_view name) noexcept {
  if (name.size() < 2 || name.size() > kLongestKeyword) return TokenKind::Identifier;
  char upper[kLongestKeyword];
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (size_t k = 0; k < kKeywords.size(); ++k) {
    std::string_view kw = kKeywords[k];
    if (kw.size() == name.size() && kw[0] == upper[0] &&
        std::memcmp(kw.data(), upper, kw.size()) == 0) {
      return static_cast<TokenKind>(k);
    }
  }
  return TokenKind::Identifier;
}

}  // namespace velmora::gql
