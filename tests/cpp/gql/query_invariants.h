#pragma once

// What must hold for any query text whatsoever; checked by the fuzz target
// and by the replay of its corpus.

#include <string>
#include <string_view>

#include "velmora/gql/lexer.h"
#include "velmora/gql/parser.h"

namespace velmora::gql::testing {

// Empty when every invariant holds, else a description of the first broken one.
inline std::string check_query_invariants(std::string_view text) {
  auto within = [&](const common::SourceSpan& s) { return s.start <= s.end && s.end <= text.size(); };

  // The tokens tile the text in order.
  Lexer lexer(text);
  size_t covered = 0;
  for (;;) {
    Token t = lexer.next_token();
    if (!within(t.span) || t.span.start < covered) return "token span out of order or outside the text";
    if (t.text != text.substr(t.span.start, t.span.end - t.span.start)) return "token text is not its span";
    if (t.kind == TokenKind::Eof) {
      if (t.span.start != text.size()) return "Eof before the end of the text";
      break;
    }
    if (t.span.start == t.span.end) return "empty token";
    covered = t.span.end;
  }

  auto result = Parser(text).parse();
  if (result.ok()) {
    if (const auto* q = std::get_if<QueryStatement>(&result->data)) {
      if (!q->span || !within(*q->span)) return "query span outside the text";
      for (const auto& m : q->match_clauses) {
        if (!m.span || !within(*m.span)) return "MATCH span outside the text";
      }
    }
    return {};
  }
  const common::Error& error = result.error();
  if (error.kind() != common::Error::Kind::Query) return "not a query error";
  const common::QueryError& q = error.query_error();
  if (q.kind != common::QueryErrorKind::Syntax) return "not a syntax error";
  if (!q.span || !within(*q.span)) return "error span outside the text";
  if (!q.source || *q.source != text) return "error without the query text";
  if (q.message.empty()) return "error without message";
  if (error.to_string().find(q.message) == std::string::npos) return "display lacks the message";
  return {};
}

}  // namespace velmora::gql::testing
