// Names a query can reach (keywords where only a name stands, names in
// backquotes) and numbers with a decimal exponent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gql_test_util.h"
#include "velmora/gql/lexer.h"

namespace velmora::gql {
namespace {

using testing::lex_all;
using testing::parse_error;
using testing::parse_ok;
using testing::query_of;
using testing::show;
using K = TokenKind;

// Unlike lexer_test's Expected, a case here gives only kind and text, with no positions.
struct TokenCase {
  std::string input;
  std::vector<std::pair<TokenKind, std::string>> tokens;  // without the final Eof
};

// Positions are checked only loosely here: each token must start at or after the previous token's
// end, so tokens stay in order and never overlap.
void expect_tokens(const std::vector<TokenCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    auto tokens = lex_all(c.input);
    ASSERT_EQ(tokens.size(), c.tokens.size() + 1);
    size_t end = 0;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(to_string(tokens[i].kind), to_string(c.tokens[i].first)) << "token " << i;
      EXPECT_EQ(tokens[i].text, c.tokens[i].second) << "token " << i;
      EXPECT_GE(tokens[i].span.start, end);
      end = tokens[i].span.end;
    }
  }
}

TEST(NamesAndNumbers, NumbersWithAnExponentLexAsOneFloat) {
  // An exponent needs at least one digit after e and its optional sign; otherwise the number stops
  // before the e. So "1e+" lexes as 1, e, +, and "1else" lexes as 1 followed by the keyword else.
  // After an exponent, a dot does not continue the number: "1e5.5" lexes as 1e5, ".", 5.
  expect_tokens({
      {"1e-300 1.5E3 2e5 1E+5 0e0 1.e5", {{K::Float, "1e-300"}, {K::Float, "1.5E3"}, {K::Float, "2e5"},
                                         {K::Float, "1E+5"}, {K::Float, "0e0"}, {K::Float, "1.e5"}}},
      // Without digits after the e (and its sign) the e begins a name, as it always did.
      {"1e 1ex 1e+ 1E-x", {{K::Integer, "1"}, {K::Identifier, "e"}, {K::Integer, "1"}, {K::Identifier, "ex"},
                           {K::Integer, "1"}, {K::Identifier, "e"}, {K::Plus, "+"}, {K::Integer, "1"},
                           {K::Identifier, "E"}, {K::Minus, "-"}, {K::Identifier, "x"}}},
      {"1else", {{K::Integer, "1"}, {K::Else, "else"}}},
      {"1e5x 1e5.5", {{K::Float, "1e5"}, {K::Identifier, "x"}, {K::Float, "1e5"}, {K::Dot, "."}, {K::Integer, "5"}}},
      {"1.5.2e1", {{K::Float, "1.5"}, {K::Dot, "."}, {K::Float, "2e1"}}},
  });
}

TEST(NamesAndNumbers, QuotedNamesLexAsIdentifiers) {
  // Inside backquotes, a doubled backquote stands for one and a line feed is allowed. "````" is a
  // name holding one backquote, while an empty "``" lexes as an Error token.
  expect_tokens({
      {"`my-label` `a``b` `order` `Café`",
       {{K::Identifier, "`my-label`"}, {K::Identifier, "`a``b`"}, {K::Identifier, "`order`"},
        {K::Identifier, "`Café`"}}},
      {"n.`x y`.z", {{K::Identifier, "n"}, {K::Dot, "."}, {K::Identifier, "`x y`"}, {K::Dot, "."},
                     {K::Identifier, "z"}}},
      {"```` ``x", {{K::Identifier, "````"}, {K::Error, "``"}, {K::Identifier, "x"}}},
      {"`a\nb` x", {{K::Identifier, "`a\nb`"}, {K::Identifier, "x"}}},
      {"`abc", {{K::Error, "`abc"}}},
      {"a `b``", {{K::Identifier, "a"}, {K::Error, "`b``"}}},
  });
  // name_text drops the outer backquotes and halves each doubled one. Text without quotes comes
  // back unchanged.
  EXPECT_EQ(name_text("`a``b`"), "a`b");
  EXPECT_EQ(name_text("````"), "`");
  EXPECT_EQ(name_text("plain"), "plain");
}

TEST(NamesAndNumbers, WrittenNamesReadBack) {
  // By these cases, written_name quotes a keyword, a name starting with a digit, non-ASCII text,
  // punctuation and the empty name, doubling any inner backquote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"name", "name"}, {"_x1", "_x1"}, {"order", "`order`"}, {"Café", "`Café`"},
      {"my-label", "`my-label`"}, {"a`b", "`a``b`"}, {"1a", "`1a`"}, {"", "``"},
  };
  for (const auto& [name, written] : cases) {
    EXPECT_EQ(written_name(name), written);
    // The empty name is left out of the round trip because "``" lexes as an Error, not an
    // Identifier.
    if (name.empty()) continue;
    auto tokens = lex_all(written);
    ASSERT_EQ(tokens.size(), 2u) << written;
    EXPECT_EQ(tokens[0].kind, K::Identifier) << written;
    EXPECT_EQ(name_text(tokens[0].text), name);
  }
  // With true as the second argument, the keyword "type" is returned bare instead of quoted.
  EXPECT_EQ(written_name("type", true), "type");
}

TEST(NamesAndNumbers, FloatLiteralValues) {
  // A value that underflows becomes 0.0 rather than an error; 2.5e-324 rounds to the smallest
  // subnormal, 5e-324. Plain digits beyond the range read as infinity, whereas an exponent that
  // overflows is a syntax error, as the Errors test shows.
  const std::vector<std::pair<std::string, double>> cases = {
      {"1e-300", 1e-300}, {"1.5E3", 1500.0}, {"2e5", 200000.0}, {"1E+5", 100000.0}, {"1.e5", 100000.0},
      {"0e999999999999999999999", 0.0}, {"1e-400", 0.0}, {"1e-99999999999999999999", 0.0},
      {"2.5e-324", 5e-324}, {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.00001e-320", 0.0}, {"1000e-400", 0.0},
      // Digits alone beyond the range keep reading as infinity.
      {std::string(400, '9') + ".0", std::numeric_limits<double>::infinity()},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    // Each literal goes through the full parser inside a RETURN, so the value checked is the one
    // in the AST.
    Statement s = parse_ok("MATCH (n) RETURN " + text);
    const auto& items = query_of(s).return_clause.items;
    ASSERT_EQ(items.size(), 1u);
    const auto* literal = std::get_if<AstLiteral>(&items[0].expression.data);
    ASSERT_NE(literal, nullptr);
    ASSERT_EQ(literal->kind(), AstLiteral::Kind::Float);
    EXPECT_EQ(literal->as_float(), value);
    // Underflow must never give -0.0.
    EXPECT_FALSE(std::signbit(literal->as_float()));
  }
  // The README's own example.
  EXPECT_TRUE(query_of(parse_ok("MATCH (n) WHERE 0 = 1e-300 RETURN n")).where_clause.has_value());
}

struct ErrorCase {
  std::string query;
  std::string message;
  size_t start;
};

TEST(NamesAndNumbers, Errors) {
  // start is the byte offset the error points at. In "-1.5E+309" it is 18, just after the minus,
  // because the minus is a separate token and the message quotes only the number. In "1e5x" the
  // Float covers bytes 17 to 20, so the stray x is reported at 20. An unterminated quoted name
  // points at its opening backquote, as with byte 9 in "(n:`Person".
  const std::vector<ErrorCase> cases = {
      {"MATCH (n) RETURN 1e400", "Float literal out of range: 1e400", 17},
      {"MATCH (n) RETURN -1.5E+309", "Float literal out of range: 1.5E+309", 18},
      {"MATCH (n) RETURN 0.001e99999999999999999999", "Float literal out of range: 0.001e99999999999999999999", 17},
      {"MATCH (n) RETURN 1e5x", "Expected end of input", 20},
      {"MATCH (n) RETURN 1e+", "Expected end of input", 18},
      {"MATCH (n:`Person) RETURN n", "Quoted name is not terminated: missing `", 9},
      {"MATCH (n) RETURN n.`x", "Quoted name is not terminated: missing `", 19},
      {"MATCH (n) RETURN n.`x``", "Quoted name is not terminated: missing `", 19},
      {"MATCH (``) RETURN 1", "Quoted name is empty", 7},
      {"MATCH (n) RETURN n.``", "Quoted name is empty", 19},
      {"MATCH (n) RETURN n AS ``", "Quoted name is empty", 22},
      {"MATCH (n {``: 1}) RETURN n", "Quoted name is empty", 10},
      // A keyword is a name only where nothing else can stand.
      {"MATCH (order) RETURN 1", "Expected RParen", 7},
      {"MATCH (n) RETURN order.x", "Expected expression", 17},
      {"MATCH (n) RETURN n AS type", "Expected alias name", 22},
      {"DELETE node", "Expected variable name", 7},
      {"MATCH (a)-[order]->(b) RETURN a", "Expected RBracket", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    common::QueryError e = parse_error(c.query);
    EXPECT_EQ(e.kind, common::QueryErrorKind::Syntax);
    EXPECT_EQ(e.message, c.message);
    ASSERT_TRUE(e.span.has_value());
    EXPECT_EQ(e.span->start, c.start);
  }
}

TEST(NamesAndNumbers, KeywordsWhereOnlyANameStands) {
  // Keywords pass as labels, property keys (NULL keeps its case), edge types, and property names
  // after a dot.
  Statement s = parse_ok(
      "MATCH (o:Order:type {end: 1, NULL: 2, match: 3})-[r:Node|EDGE:limit]->(x) "
      "WHERE o.type = o.order RETURN o.end, x.`order`");
  const auto& q = query_of(s);
  ASSERT_EQ(q.match_clauses.size(), 1u);
  const auto& path = std::get<PathPattern>(q.match_clauses[0].patterns[0].data);
  EXPECT_EQ(path.start.labels, (std::vector<std::string>{"Order", "type"}));
  ASSERT_EQ(path.start.properties.size(), 3u);
  EXPECT_EQ(path.start.properties[0].first, "end");
  EXPECT_EQ(path.start.properties[1].first, "NULL");
  EXPECT_EQ(path.start.properties[2].first, "match");
  EXPECT_EQ(path.edges[0].types, (std::vector<std::string>{"Node", "EDGE", "limit"}));
  EXPECT_EQ(show(q.where_clause->expression), "Eq(o.type, o.order)");
  EXPECT_EQ(show(q.return_clause.items[0].expression), "o.end");
  // The AST stores the name without backquotes, so x.`order` shows as x.order.
  EXPECT_EQ(show(q.return_clause.items[1].expression), "x.order");
}

TEST(NamesAndNumbers, QuotedNamesWhereverANameGoes) {
  // A quoted name is accepted in every name position: variable, label, key, edge variable and
  // types, WITH alias, inside EXISTS, as a function name, and in ORDER BY.
  Statement s = parse_ok(
      "MATCH (`order`:`my-label` {`Café`: 1, `a``b`: 2})-[`r 1`:`R`|`S-T`]->(`x`) "
      "WITH `order`, `r 1` AS `the edge` "
      "WHERE EXISTS { MATCH (`order`)-[:`R`]->(:`my-label`) } "
      "RETURN `order`.`Café` AS `x y`, `the edge`, `count`(`order`) ORDER BY `x y`");
  const auto& q = query_of(s);
  ASSERT_EQ(q.match_clauses.size(), 1u);
  ASSERT_EQ(q.with_clauses.size(), 1u);
  const auto& path = std::get<PathPattern>(q.match_clauses[0].patterns[0].data);
  EXPECT_EQ(path.start.variable, "order");
  EXPECT_EQ(path.start.labels, (std::vector<std::string>{"my-label"}));
  EXPECT_EQ(path.start.properties[0].first, "Café");
  EXPECT_EQ(path.start.properties[1].first, "a`b");
  EXPECT_EQ(path.edges[0].variable, "r 1");
  EXPECT_EQ(path.edges[0].types, (std::vector<std::string>{"R", "S-T"}));
  EXPECT_EQ(path.edges[0].target.variable, "x");
  const auto& with = q.with_clauses[0];
  EXPECT_EQ(show(with.items[0].expression), "order");
  EXPECT_EQ(with.items[1].alias, "the edge");
  const auto& items = q.return_clause.items;
  EXPECT_EQ(show(items[0].expression), "order.Café");
  EXPECT_EQ(items[0].alias, "x y");
  EXPECT_EQ(show(items[1].expression), "the edge");
  // The backquoted function name `count` reaches the AST as the plain name count.
  EXPECT_EQ(show(items[2].expression), "count(order)");
  EXPECT_EQ(show(q.return_clause.order_by->items[0].expression), "x y");

  // The same unquoting applies in INSERT, where `L``1` becomes the label L`1.
  Statement insert = parse_ok("INSERT (`a b`:`L``1` {`k-1`: $x})");
  ASSERT_EQ(insert.kind(), Statement::Kind::DataModification);
  const auto& patterns = std::get<InsertStatement>(std::get<DataModificationStatement>(insert.data).data).patterns;
  const auto& node = std::get<NodePattern>(patterns[0].data);
  EXPECT_EQ(node.variable, "a b");
  EXPECT_EQ(node.labels, (std::vector<std::string>{"L`1"}));
  EXPECT_EQ(node.properties[0].first, "k-1");

  // A quoted keyword is accepted as a DELETE variable, in contrast to the bare "DELETE node" that
  // the Errors test rejects.
  Statement del = parse_ok("DELETE `order`, x");
  ASSERT_EQ(del.kind(), Statement::Kind::DataModification);
  EXPECT_EQ(std::get<DeleteStatement>(std::get<DataModificationStatement>(del.data).data).variables,
            (std::vector<std::string>{"order", "x"}));
}

}  // namespace
}  // namespace velmora::gql
