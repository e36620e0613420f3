/*
 * Checks that each malformed query fails with a syntax error whose message, start offset, line and
 * column match a table row. The span's end, source text and missing hint are also checked against
 * the query itself. The span's end comes from re-lexing the query up to the failing offset, so
 * each error must cover exactly one token. A second test pins the rendered form of an error: the
 * location header, the numbered source line and carets under the failing token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gql_test_util.h"

namespace velmora::gql {
namespace {

using testing::parse_error;

struct ErrorCase {
  std::string query;
  std::string message;
  size_t start;
  uint32_t line;
  uint32_t column;
};

// Every syntax error names the token at which the parse failed: its span,
// line and column, with the whole text and no hint.
TEST(ParserErrors, MessageAndPosition) {
  const std::vector<ErrorCase> cases = {
      // statements and clauses
      {"OPTIONAL MATCH (n) RETURN n", "Expected MATCH, INSERT, DELETE, or CREATE", 0, 1, 1},
      {"DETACH DELETE n", "Expected MATCH, INSERT, DELETE, or CREATE", 0, 1, 1},
      {"", "Expected MATCH, INSERT, DELETE, or CREATE", 0, 1, 1},
      {"  return 1", "Expected MATCH, INSERT, DELETE, or CREATE", 2, 1, 3},
      {"MATCH (n)", "Expected RETURN", 9, 1, 10},
      {"MATCH (a) WITH a MATCH (a)--(b) WHERE b.x = 1 RETURN b", "Expected RETURN", 32, 1, 33},
      {"MATCH (n) WHERE n.a = 1 = 2 RETURN n", "Expected RETURN", 24, 1, 25},
      {"MATCH (n) WHERE n.address.city = 1 RETURN n", "Expected RETURN", 25, 1, 26},
      {"MATCH (n) WHERE true WHERE false RETURN n", "Expected RETURN", 21, 1, 22},
      {"DELETE a,", "Expected variable name", 9, 1, 10},
      {"DELETE 1", "Expected variable name", 7, 1, 8},
      {"DELETE match", "Expected variable name", 7, 1, 8},
      {"MATCH (n) RETURN n AS 1", "Expected alias name", 22, 1, 23},
      {"MATCH (n) WITH n AS Type RETURN n", "Expected alias name", 20, 1, 21},
      {"CREATE TYPE X", "Expected NODE or EDGE", 7, 1, 8},
      {"CREATE NODE X", "Expected Type", 12, 1, 13},
      {"CREATE NODE TYPE NODE", "Expected type name", 17, 1, 18},
      {"CREATE EDGE TYPE", "Expected type name", 16, 1, 17},
      {"CREATE NODE TYPE P (a TYPE)", "Expected type name", 22, 1, 23},
      {"CREATE NODE TYPE P (1 INT)", "Expected property name", 20, 1, 21},
      {"CREATE NODE TYPE P (a INT,)", "Expected property name", 26, 1, 27},
      {"CREATE NODE TYPE P (a INT NOT 1)", "Expected NULL after NOT", 30, 1, 31},
      {"CREATE NODE TYPE P (a INT b STRING)", "Expected RParen", 26, 1, 27},
      {"MATCH (n) RETURN n ORDER n", "Expected By", 25, 1, 26},
      {"MATCH (n) OPTIONAL RETURN n", "Expected Match", 19, 1, 20},
      {"MATCH (n) RETURN *", "Expected expression", 17, 1, 18},
      // patterns
      {"MATCH (node) RETURN node", "Expected RParen", 7, 1, 8},
      {"MATCH (n:) RETURN n", "Expected label name", 9, 1, 10},
      {"MATCH (n {a: 1,}) RETURN n", "Expected property name", 15, 1, 16},
      {"MATCH (n {$x: 1}) RETURN n", "Expected property name", 10, 1, 11},
      {"MATCH (a)-[:1]->(b) RETURN a", "Expected edge type", 12, 1, 13},
      {"MATCH (a)-(b) RETURN a", "Expected -> or - after edge pattern", 10, 1, 11},
      {"MATCH (a)-[r]--(b) RETURN a", "Expected -> or - after edge pattern", 13, 1, 14},
      {"MATCH (a)-->(b) RETURN a", "Expected LParen", 11, 1, 12},
      {"MATCH (a)<-[r]->(b) RETURN a", "Expected LParen", 14, 1, 15},
      {"MATCH (a)-[r:T1:T2]->(b)-->(c) RETURN a", "Expected LParen", 26, 1, 27},
      {"MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a", "Expected LParen", 30, 1, 31},
      {"MATCH n RETURN n", "Expected LParen", 6, 1, 7},
      {"INSERT n", "Expected LParen", 7, 1, 8},
      {"MATCH (a)-[*1..3]->(b) RETURN a", "Expected RBracket", 11, 1, 12},
      // A bar stands only between edge types.
      {"MATCH (a)-[|A]->(b) RETURN a", "Expected RBracket", 11, 1, 12},
      {"MATCH (a)-[e|A]->(b) RETURN a", "Expected RBracket", 12, 1, 13},
      {"MATCH (a)-[:A|]->(b) RETURN a", "Expected edge type", 14, 1, 15},
      {"MATCH (a)-[:A||B]->(b) RETURN a", "Expected RBracket", 13, 1, 14},
      {"MATCH (n:A|B) RETURN n", "Expected RParen", 10, 1, 11},
      {"MATCH (n:A m) RETURN n", "Expected RParen", 11, 1, 12},
      {"MATCH (n {a 1}) RETURN n", "Expected Colon", 12, 1, 13},
      {"MATCH (n {a: 1) RETURN n", "Expected RBrace", 14, 1, 15},
      // expressions
      {"MATCH (n) RETURN 9223372036854775808", "Invalid integer", 17, 1, 18},
      {"MATCH (n) RETURN -9223372036854775808", "Invalid integer", 18, 1, 19},
      {"MATCH (n) RETURN 99999999999999999999999999", "Invalid integer", 17, 1, 18},
      {"MATCH (n) RETURN .5", "Expected expression", 17, 1, 18},
      {"MATCH (n) RETURN n.", "Expected property name", 19, 1, 20},
      {"MATCH (n) RETURN n.1", "Expected property name", 19, 1, 20},
      {"MATCH (n) RETURN EXISTS { }", "EXISTS subquery requires at least one MATCH clause", 26, 1, 27},
      {"MATCH (n) RETURN EXISTS { (n)-->(m) }", "EXISTS subquery requires at least one MATCH clause", 26, 1, 27},
      {"MATCH (n) RETURN EXISTS (n)", "Expected LBrace", 24, 1, 25},
      {"MATCH (n) RETURN EXISTS { MATCH (n) RETURN n }", "Expected RBrace", 36, 1, 37},
      {"MATCH (n) RETURN EXISTS { MATCH (n) WITH n }", "Expected RBrace", 36, 1, 37},
      {"MATCH (n) RETURN (1", "Expected RParen", 19, 1, 20},
      {"MATCH (n) RETURN f(1 2)", "Expected RParen", 21, 1, 22},
      {"MATCH (n) RETURN [1, 2,]", "Expected expression", 23, 1, 24},
      {"MATCH (n) RETURN [1", "Expected RBracket", 19, 1, 20},
      {"MATCH (n) RETURN count(*)", "Expected expression", 23, 1, 24},
      {"MATCH (n) RETURN count(DISTINCT n)", "Expected expression", 23, 1, 24},
      {"MATCH (n) RETURN $", "Expected expression", 17, 1, 18},
      {"MATCH (n) RETURN $1", "Expected expression", 17, 1, 18},
      {"MATCH (n) RETURN CASE WHEN x THEN 1 END", "Expected expression", 17, 1, 18},
      {"MATCH (n {a: {b: 1}}) RETURN n", "Expected expression", 13, 1, 14},
      {"MATCH (n) RETURN 'abc", "Expected expression", 17, 1, 18},
      {"MATCH (n) RETURN 1 + ", "Expected expression", 21, 1, 22},
      {"MATCH (n) RETURN NOT ", "Expected expression", 21, 1, 22},
      {"MATCH (n) RETURN a IN [1]", "Expected end of input", 19, 1, 20},
      {"MATCH (n) RETURN n:Person", "Expected end of input", 18, 1, 19},
      // nothing may follow a complete statement
      {"MATCH (n) RETURN n LIMIT 5 SKIP 2", "Expected end of input", 27, 1, 28},
      {"MATCH (n) RETURN n.x IS NULL", "Expected end of input", 21, 1, 22},
      {"MATCH (n) RETURN n garbage here", "Expected end of input", 19, 1, 20},
      {"MATCH (n) RETURN 1 = 1 = 1", "Expected end of input", 23, 1, 24},
      {"MATCH (n) RETURN n.address.city", "Expected end of input", 26, 1, 27},
      {"MATCH (n) RETURN n RETURN n", "Expected end of input", 19, 1, 20},
      {"MATCH (n) RETURN n !", "Expected end of input", 19, 1, 20},
      {"DELETE a b", "Expected end of input", 9, 1, 10},
      {"INSERT (a) (b)", "Expected end of input", 11, 1, 12},
      {"CREATE EDGE TYPE K )", "Expected end of input", 19, 1, 20},
      {"CREATE NODE TYPE P () ()", "Expected end of input", 22, 1, 23},
      // positions over several lines, also after a string with line feeds
      {"MATCH (n)\nRETURN n\n  LIMIT", "Expected expression", 26, 3, 8},
      {"MATCH (n {a: 'x\ny'})\r\n RETURN n !", "Expected end of input", 32, 3, 11},
      {"MATCH (n {a: 'é\\\nü'}) RETURN n é", "Expected end of input", 33, 2, 15},
  };
  // Every row must fail as Syntax; no other error kind is accepted here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    common::QueryError e = parse_error(c.query);
    EXPECT_EQ(e.kind, common::QueryErrorKind::Syntax);
    EXPECT_EQ(e.message, c.message);
    ASSERT_TRUE(e.span.has_value());
    // start, line and column are compared separately, so an off-by-one in either counting scheme
    // shows on its own.
    EXPECT_EQ(e.span->start, c.start);
    EXPECT_EQ(e.span->line, c.line);
    EXPECT_EQ(e.span->column, c.column);
    // The span is the offending token's: the first token starting there.
    Lexer lexer(c.query);
    // Lexes from the beginning, one token at a time, until reaching the first token that starts at
    // or after the error's start, or Eof. For the empty query the first token returned is already
    // Eof, which ends the loop at once.
    Token t;
    do {
      t = lexer.next_token();
    } while (t.span.start < c.start && t.kind != TokenKind::Eof);
    // Matching end as well as start means the error covers the whole failing token and nothing
    // past it.
    EXPECT_EQ(e.span->end, t.span.end);
    // The error keeps the entire query text, not just the failing line.
    EXPECT_EQ(e.source, c.query);
    EXPECT_FALSE(e.hint.has_value());
  }
}

// The caret count equals the token length: six under RETURN at column 17, because "MATCH (n:Person
// " is 16 characters. result.error().to_string() adds the "Query error: " lead that
// query_error().to_string() lacks.
TEST(ParserErrors, DisplayUnderlinesTheToken) {
  auto result = Parser("MATCH (n:Person RETURN n").parse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(),
            "Query error: syntax error: Expected RParen\n"
            "  --> query:1:17\n"
            "   |\n"
            " 1 | MATCH (n:Person RETURN n\n"
            "   |                 ^^^^^^");

  // Only the failing line is printed, under its own line number. The carets start at column 20,
  // where SKIP begins after two leading blanks.
  auto second_line = Parser("MATCH (n)\n  RETURN n LIMIT 5 SKIP 2").parse();
  ASSERT_FALSE(second_line.ok());
  EXPECT_EQ(second_line.error().query_error().to_string(),
            "syntax error: Expected end of input\n"
            "  --> query:2:20\n"
            "   |\n"
            " 2 |   RETURN n LIMIT 5 SKIP 2\n"
            "   |                    ^^^^");
}

}  // namespace
}  // namespace velmora::gql
