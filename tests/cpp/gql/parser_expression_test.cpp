/*
 * Checks the tree the parser builds for single expressions. Each expression is parsed as the one
 * RETURN item of `MATCH (n) RETURN ...`, and the show() rendering is compared with an expected
 * string. Precedence and associativity, primary forms and the kind and value stored in literal
 * nodes are covered.
 */
#include <gtest/gtest.h>

#include <string>

#include "gql_test_util.h"

namespace velmora::gql {
namespace {

using testing::parse_ok;
using testing::query_of;
using testing::show;

// The tree of the one RETURN item of `MATCH (n) RETURN <expression>`.
std::string tree(const std::string& expression) {
  // parse_ok supplies the parsed statement. The empty check below only guards the index; a parsed
  // RETURN is expected to hold one item.
  Statement s = parse_ok("MATCH (n) RETURN " + expression);
  const auto& items = query_of(s).return_clause.items;
  return items.empty() ? "<none>" : show(items[0].expression);
}

TEST(ParserExpressions, Precedence) {
  // From loosest to tightest, the table fixes: OR, AND, NOT, the comparisons, + and -, then * / %,
  // then prefix minus. Chains of the same level group left, as in 10 - 4 - 3 becoming Sub(Sub(10,
  // 4), 3). A comparison does not chain, since a = b = c fails in the error table.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"(1 + 2) * 3", "Mul(Add(1, 2), 3)"},
      {"10 - 4 - 3", "Sub(Sub(10, 4), 3)"},
      {"a % b / c * d", "Mul(Div(Mod(a, b), c), d)"},
      {"a OR b AND c", "Or(a, And(b, c))"},
      {"a OR b OR c", "Or(Or(a, b), c)"},
      {"a AND b AND c", "And(And(a, b), c)"},
      // NOT binds looser than the comparisons and tighter than AND; prefix
      // minus binds tightest.
      {"NOT a = b", "Not(Eq(a, b))"},
      {"NOT a.k < 1", "Not(Lt(a.k, 1))"},
      {"NOT a = b AND c", "And(Not(Eq(a, b)), c)"},
      {"c OR NOT a <> b", "Or(c, Not(Ne(a, b)))"},
      {"NOT a + 1 >= b * 2", "Not(Ge(Add(a, 1), Mul(b, 2)))"},
      {"NOT -a = b", "Not(Eq(Neg(a), b))"},
      {"NOT NOT a = b", "Not(Not(Eq(a, b)))"},
      {"NOT a AND b", "And(Not(a), b)"},
      {"NOT (a AND b)", "Not(And(a, b))"},
      {"(NOT a) = b", "Eq(Not(a), b)"},
      // Where an operand is due, NOT reads as far as at the start of a condition.
      {"a = NOT b", "Eq(a, Not(b))"},
      {"a = NOT b = c", "Eq(a, Not(Eq(b, c)))"},
      {"a = NOT b AND c", "And(Eq(a, Not(b)), c)"},
      {"- NOT x", "Neg(Not(x))"},
      {"- 2 * 3", "Mul(Neg(2), 3)"},
      {"- a = b", "Eq(Neg(a), b)"},
      {"-5", "Neg(5)"},
      {"NOT NOT x", "Not(Not(x))"},
      {"- -x", "Neg(Neg(x))"},
      {"a + 1 >= b * 2 AND c <> d", "And(Ge(Add(a, 1), Mul(b, 2)), Ne(c, d))"},
      {"a = b OR c < d", "Or(Eq(a, b), Lt(c, d))"},
      {"a <= b", "Le(a, b)"},
      {"a > b", "Gt(a, b)"},
      {"1 - -1", "Sub(1, Neg(1))"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(tree(text), expected) << text;
}

// A dot after digits makes a float, rendered with an f suffix. 400 nines before .5 overflow to
// inf, and a 1 after 400 zeros underflows to 0, with no error in either case. The largest int64
// parses as is; its negation is Neg of the positive literal. A doubled quote reads as one quote,
// and a double-quoted string renders single-quoted. Keywords such as False and exists match in any
// case.
TEST(ParserExpressions, Primaries) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"TRUE", "true"},
      {"False", "false"},
      {"0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775807", "Neg(9223372036854775807)"},
      {"1.", "1f"},
      {"1.5", "1.5f"},
      {"007.250", "7.25f"},
      {std::string(400, '9').append(".5"), "inff"},
      {"0." + std::string(400, '0') + "1", "0f"},
      {R"('a\'b')", R"('a\'b')"},
      {R"("it's")", "'it's'"},
      {"''", "''"},
      {"'it''s'", "'it's'"},
      {R"('a\\''b')", R"('a\\'b')"},
      {"'line\nfeed'", "'line\nfeed'"},
      {"$name", "$name"},
      {"n", "n"},
      {"n.age", "n.age"},
      {"count(n)", "count(n)"},
      {"count()", "count()"},
      {"coalesce(n.nick, n.name)", "coalesce(n.nick, n.name)"},
      {"toUpper(n.name)", "toUpper(n.name)"},
      {"[]", "[]"},
      {"[1, 'a', [2], $p]", "[1, 'a', [2], $p]"},
      {"EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.age > 30 }", "Exists(1 match, where Gt(m.age, 30))"},
      {"exists { match (n) }", "Exists(1 match)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tree(text), expected) << text;
}

// Each literal's kind and typed value are checked directly, not through show(): 42 is stored as
// int64 and 2.5 as float64.
TEST(ParserExpressions, LiteralValues) {
  Statement s = parse_ok("MATCH (n) RETURN 42, 2.5, 'x', true, null");
  const auto& items = query_of(s).return_clause.items;
  ASSERT_EQ(items.size(), 5u);
  const common::Value expected[] = {common::Value::int64(42), common::Value::float64(2.5),
                                    common::Value::string("x"), common::Value::boolean(true),
                                    common::Value::null()};
  const AstLiteral::Kind kinds[] = {AstLiteral::Kind::Integer, AstLiteral::Kind::Float,
                                    AstLiteral::Kind::String, AstLiteral::Kind::Boolean,
                                    AstLiteral::Kind::Null};
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& lit = std::get<AstLiteral>(items[i].expression.data);
    EXPECT_EQ(lit.kind(), kinds[i]);
    EXPECT_EQ(lit.value(), expected[i]);
  }
}

}  // namespace
}  // namespace velmora::gql
