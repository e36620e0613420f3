/*
 * Checks how query errors and general errors render as text, and how Result and Status carry
 * errors through the propagation macros. A QueryError prints a header with its kind and message.
 * When it has both a span and source, an arrow with line and column follows, and if that line
 * exists, the line itself with carets under the span. A hint adds a help line. Error wraps this
 * output, and the storage, transaction, I/O and other kinds each print behind a fixed prefix. The
 * last test runs a digit parser through VELMORA_ASSIGN_OR_RETURN and VELMORA_TRY.
 */
#include "velmora/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "velmora/common/result.h"

namespace velmora::common {
namespace {

// Sets the optional parts directly after construction, where the Error table below uses with_span
// and with_source instead.
QueryError query_error(QueryErrorKind kind, std::string message, std::optional<SourceSpan> span,
                       std::optional<std::string> source, std::optional<std::string> hint) {
  QueryError e(kind, std::move(message));
  e.span = span;
  e.source = std::move(source);
  e.hint = std::move(hint);
  return e;
}

// start and end are byte offsets into the source; line and column are printed in the arrow and
// choose where the snippet and its carets go.
SourceSpan at(size_t start, size_t end, uint32_t line, uint32_t column) { return {start, end, line, column}; }

TEST(QueryErrorDisplay, Table) {
  using QK = QueryErrorKind;
  const std::string twelve_lines = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nMATCH (x)";
  struct Case {
    const char* name;
    QueryError error;
    std::string text;
  };
  // The rows fix these rules. Carets are padded by column minus one, with column 0 acting as 1.
  // Their count is end minus start in bytes, none when end is not past start, and never clipped at
  // the line end: at(6, 11, 1, 7) gives six spaces and five carets. A CR is dropped only before
  // LF. A source ending in LF has no empty last line.
  const Case cases[] = {
      {"the worked example",
       query_error(QK::Syntax, "Expected ')'", at(6, 11, 1, 7), "MATCH (n:Person RETURN n", "close the node pattern"),
       "syntax error: Expected ')'\n"
       "  --> query:1:7\n"
       "   |\n"
       " 1 | MATCH (n:Person RETURN n\n"
       "   |       ^^^^^\n"
       "   |\n"
       "  help: close the node pattern"},
      {"no span, source or hint", query_error(QK::Semantic, "Unknown variable", {}, {}, {}),
       "semantic error: Unknown variable"},
      {"span without source", query_error(QK::Lexer, "bad", at(0, 1, 1, 1), {}, {}), "lexer error: bad"},
      {"source without span", query_error(QK::Lexer, "bad", {}, "RETURN 1", {}), "lexer error: bad"},
      {"span without source, with hint", query_error(QK::Execution, "m", at(0, 1, 1, 1), {}, "h"),
       "execution error: m\n   |\n  help: h"},
      {"hint only", query_error(QK::Optimization, "m", {}, {}, "try again"),
       "optimization error: m\n   |\n  help: try again"},
      {"line beyond the last", query_error(QK::Syntax, "m", at(0, 1, 3, 2), "a\nb", {}),
       "syntax error: m\n  --> query:3:2"},
      {"line beyond the last, with hint", query_error(QK::Syntax, "m", at(0, 1, 3, 2), "a\nb", "h"),
       "syntax error: m\n  --> query:3:2\n   |\n  help: h"},
      {"empty source has no line", query_error(QK::Syntax, "m", at(0, 0, 1, 1), "", {}),
       "syntax error: m\n  --> query:1:1"},
      {"source ending in LF has no empty last line", query_error(QK::Syntax, "m", at(4, 5, 3, 1), "a\nb\n", {}),
       "syntax error: m\n  --> query:3:1"},
      {"last line before a final LF", query_error(QK::Syntax, "m", at(2, 3, 2, 1), "a\nb\n", {}),
       "syntax error: m\n  --> query:2:1\n   |\n 2 | b\n   | ^"},
      {"column 1", query_error(QK::Syntax, "m", at(0, 2, 1, 1), "ab", {}),
       "syntax error: m\n  --> query:1:1\n   |\n 1 | ab\n   | ^^"},
      {"column 0", query_error(QK::Syntax, "m", at(0, 2, 1, 0), "ab", {}),
       "syntax error: m\n  --> query:1:0\n   |\n 1 | ab\n   | ^^"},
      {"end equal to start", query_error(QK::Syntax, "m", at(3, 3, 1, 4), "abcdef", {}),
       "syntax error: m\n  --> query:1:4\n   |\n 1 | abcdef\n   |    "},
      {"end before start", query_error(QK::Syntax, "m", at(5, 2, 1, 6), "abcdef", {}),
       "syntax error: m\n  --> query:1:6\n   |\n 1 | abcdef\n   |      "},
      {"line 0 picks the first line", query_error(QK::Syntax, "m", at(0, 1, 0, 1), "first\nsecond", {}),
       "syntax error: m\n  --> query:0:1\n   |\n 0 | first\n   | ^"},
      {"CRLF source", query_error(QK::Syntax, "m", at(17, 18, 2, 8), "MATCH (n)\r\nRETURN m\r\nLIMIT 1", {}),
       "syntax error: m\n  --> query:2:8\n   |\n 2 | RETURN m\n   |        ^"},
      {"lone CR on the last line is kept", query_error(QK::Syntax, "m", at(10, 11, 2, 1), "MATCH (n)\nRETURN\r", {}),
       "syntax error: m\n  --> query:2:1\n   |\n 2 | RETURN\r\n   | ^"},
      {"multi-byte span: columns in characters, carets per byte",
       query_error(QK::Lexer, "m", at(9, 17, 1, 6), "RETURN '\xC3\xA9\xF0\x9F\x98\x80!'", {}),
       "lexer error: m\n  --> query:1:6\n   |\n 1 | RETURN '\xC3\xA9\xF0\x9F\x98\x80!'\n   |      ^^^^^^^^"},
      {"span running past the line end", query_error(QK::Syntax, "m", at(1, 6, 1, 2), "ab\ncd", {}),
       "syntax error: m\n  --> query:1:2\n   |\n 1 | ab\n   |  ^^^^^"},
      {"line 12 keeps the narrow gutter", query_error(QK::Syntax, "m", at(38, 39, 12, 7), twelve_lines, "h"),
       "syntax error: m\n  --> query:12:7\n   |\n 12 | MATCH (x)\n   |       ^\n   |\n  help: h"},
  };
  // Each case name is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << c.name;
}

TEST(QueryErrorDisplay, KindTexts) {
  // Each kind reads as a lower-case word plus " error", the same text that opens a rendered query
  // error.
  EXPECT_EQ(to_string(QueryErrorKind::Lexer), "lexer error");
  EXPECT_EQ(to_string(QueryErrorKind::Syntax), "syntax error");
  EXPECT_EQ(to_string(QueryErrorKind::Semantic), "semantic error");
  EXPECT_EQ(to_string(QueryErrorKind::Optimization), "optimization error");
  EXPECT_EQ(to_string(QueryErrorKind::Execution), "execution error");
}

TEST(ErrorDisplay, Table) {
  using TK = TransactionError::Kind;
  using SK = StorageError::Kind;
  struct Case {
    Error error;
    std::string text;
  };
  // Kinds with details print ": " and the detail after their phrase. The errno rows expect ENOENT
  // to be 2 with the message "No such file or directory", and an IoError's context comes before
  // that message. A nested query error keeps its full multi-line text.
  const Case cases[] = {
      {Error::node_not_found(NodeId(5)), "Node not found: 5"},
      {Error::edge_not_found(EdgeId(5)), "Edge not found: 5"},
      {Error::property_not_found("age"), "Property not found: age"},
      {Error::label_not_found("Person"), "Label not found: Person"},
      {Error::type_mismatch("Int64", "String(\"x\")"), "Type mismatch: expected Int64, found String(\"x\")"},
      {Error::invalid_value("too big"), "Invalid value: too big"},
      {Error::serialization("truncated"), "Serialization error: truncated"},
      {Error::io_errno(ENOENT), "I/O error: No such file or directory (os error 2)"},
      {Error::io(IoError::custom("unexpected end of file")), "I/O error: unexpected end of file"},
      {Error::io(IoError{ENOENT, "cannot open \"/x\""}), "I/O error: cannot open \"/x\": No such file or directory (os error 2)"},
      {Error::internal("oops"), "Internal error: oops"},
      {Error::query(QueryError(QueryErrorKind::Syntax, "Unexpected token").with_span(at(0, 3, 1, 1)).with_source("FOO")),
       "Query error: syntax error: Unexpected token\n  --> query:1:1\n   |\n 1 | FOO\n   | ^^^"},
      {Error::transaction({TK::Aborted, {}}), "Transaction error: Transaction aborted"},
      {Error::transaction({TK::Conflict, {}}), "Transaction error: Transaction conflict"},
      {Error::transaction({TK::WriteConflict, "node 3"}), "Transaction error: Write conflict: node 3"},
      {Error::transaction({TK::Deadlock, {}}), "Transaction error: Deadlock detected"},
      {Error::transaction({TK::Timeout, {}}), "Transaction error: Transaction timeout"},
      {Error::transaction({TK::ReadOnly, {}}), "Transaction error: Cannot write in read-only transaction"},
      {Error::transaction({TK::InvalidState, "committed"}), "Transaction error: Invalid transaction state: committed"},
      {Error::storage({SK::Corruption, "bad page"}), "Storage error: Storage corruption: bad page"},
      {Error::storage({SK::Full, {}}), "Storage error: Storage is full"},
      {Error::storage({SK::InvalidWalEntry, "crc"}), "Storage error: Invalid WAL entry: crc"},
      {Error::storage({SK::RecoveryFailed, "x"}), "Storage error: Recovery failed: x"},
      {Error::storage({SK::CheckpointFailed, "y"}), "Storage error: Checkpoint failed: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// An Error converts to Result<int>, so returning it fails the call; a digit returns its value, for
// example '7' gives 7.
Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Error::invalid_value(std::string("not a digit: ") + c);
  return c - '0';
}

Result<int> sum_digits(const std::string& s) {
  int total = 0;
  for (char c : s) {
    // On the first bad digit the macro returns that error out of sum_digits at once: "123" sums to
    // 6, while "1x" adds 1 and then stops at 'x' with its message.
    VELMORA_ASSIGN_OR_RETURN(int d, parse_digit(c));
    total += d;
  }
  return total;
}

TEST(Result, CarriesValueOrError) {
  auto good = sum_digits("123");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 6);
  auto bad = sum_digits("1x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "Invalid value: not a digit: x");
  // VELMORA_TRY inside a Status-returning lambda drops the int and passes on only the error, whose
  // kind stays InvalidValue.
  Status status = [] () -> Status {
    VELMORA_TRY(sum_digits("9z"));
    return ok_status();
  }();
  EXPECT_EQ(status.error().kind(), Error::Kind::InvalidValue);
}

}  // namespace
}  // namespace velmora::common
