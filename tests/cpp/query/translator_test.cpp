/*
 * Checks how translate turns query text into a logical plan, by comparing testing::translated's
 * one-line display of the plan with an expected shape. A shape reads from the leaf operator to the
 * top: Scan first, Return last, joined by "|"; a join shows its sides separated by ";". A failed
 * translation displays as "error: ...". Each test is a table of Row pairs that check runs row by
 * row; the escape test instead reads the literal value from the plan directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "plan_shape.h"
#include "velmora/query/plan_display.h"

namespace velmora::query {
namespace {

using testing::translated;

// A query and the plan shape expected for it; plain C strings let each table be written as a brace
// list.
struct Row {
  const char* query;
  const char* shape;
};

void check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    // The query is streamed into the failure message, and EXPECT lets the remaining rows run after
    // a mismatch.
    EXPECT_EQ(translated(row.query), row.shape) << row.query;
  }
}

// The first label goes into the Scan, and any further labels and properties become a Filter made
// of left-nested ANDs. An edge with several types gets a generated name such as _0 and is filtered
// by type(...) IN a list. An unnamed node gets a generated name too.
TEST(Translator, PatternsRestrictWhatTheySay) {
  check({
      {"MATCH (a:Person)-[e:KNOWS]->(b) WHERE a.age > 30 RETURN a.name, b",
       "Scan(a:Person) | Expand(a-[e:KNOWS]->b) | Filter(a.age > 30) | Return(a.name, b)"},
      {"MATCH (n:A:B {name: 'x', age: -1}) RETURN n",
       "Scan(n:A) | Filter((('B' IN labels(n)) AND (n.name = 'x')) AND (n.age = -1)) | Return(n)"},
      {"MATCH (a)<-[:T]-(b:L {k: $p})--(c) RETURN c",
       "Scan(a) | Expand(a<-[:T]-b) | Filter(('L' IN labels(b)) AND (b.k = $p)) | Expand(b--c) | Return(c)"},
      {"MATCH (a)-[:A:B]->(b) RETURN b",
       "Scan(a) | Expand(a-[_0]->b) | Filter(type(_0) IN ['A', 'B']) | Return(b)"},
      {"MATCH (a)-[e:A:B:C]->() RETURN e",
       "Scan(a) | Expand(a-[e]->_0) | Filter(type(e) IN ['A', 'B', 'C']) | Return(e)"},
      {"MATCH (a)<-[:A|B]-(b) RETURN b",
       "Scan(a) | Expand(a<-[_0]-b) | Filter(type(_0) IN ['A', 'B']) | Return(b)"},
      // A node met again in one path is matched through a fresh name.
      {"MATCH (a)->(b)->(a) RETURN a",
       "Scan(a) | Expand(a-->b) | Expand(b-->_0) | Filter(_0 = a) | Return(a)"},
      {"MATCH (a)-[e]->(b)-[e]->(c) RETURN c",
       "Scan(a) | Expand(a-[e]->b) | Expand(b-[_0]->c) | Filter(_0 = e) | Return(c)"},
  });
}

// Patterns with no bound name in common become a Cross join, and a shared name shows in the join,
// as in Join[Inner b]. When a name was bound as a node, a repeat match adds FilterIsNotNull on it.
// When it holds a projected value, the test goes through labels() or type(), as the pattern
// position demands.
TEST(Translator, JoinsOnSharedVariables) {
  check({
      {"MATCH (a), (b) RETURN a, b", "Join[Cross](Scan(a) ; Scan(b)) | Return(a, b)"},
      {"MATCH (a) MATCH (b) RETURN a", "Join[Cross](Scan(a) ; Scan(b)) | Return(a)"},
      // A pattern that starts at a bound node goes on from the plan.
      {"MATCH (a)->(b), (b)->(c) RETURN c", "Scan(a) | Expand(a-->b) | Expand(b-->c) | Return(c)"},
      {"MATCH (a:P) MATCH (a:Q {x: 1})->(b) RETURN b",
       "Scan(a:P) | Filter(('Q' IN labels(a)) AND (a.x = 1)) | Expand(a-->b) | Return(b)"},
      // One that reaches a bound node is joined on it.
      {"MATCH (a)->(b), (c)->(b) RETURN c",
       "Join[Inner b](Scan(a) | Expand(a-->b) ; Scan(c) | Expand(c-->b)) | Return(c)"},
      {"MATCH (a)-[e]->(b) MATCH (c)-[e]->(d) RETURN d",
       "Join[Inner e](Scan(a) | Expand(a-[e]->b) ; Scan(c) | Expand(c-[e]->d)) | Return(d)"},
      // A restriction naming a node of the other side waits for the join.
      {"MATCH (a), (b {x: a.x}) RETURN b",
       "Join[Cross](Scan(a) ; Scan(b)) | Filter(b.x = a.x) | Return(b)"},
      {"MATCH (a {x: c.y})->(b)->(c) RETURN c",
       "Scan(a) | Expand(a-->b) | Expand(b-->c) | Filter(a.x = c.y) | Return(c)"},
      // The bound target of a continued pattern is matched through a fresh name.
      {"MATCH (a), (b) MATCH (a)->(b) RETURN a",
       "Join[Cross](Scan(a) ; Scan(b)) | Expand(a-->_0) | Filter(_0 = b) | Return(a)"},
      // A name that may hold a value, not a node or an edge, is tested to hold one.
      {"MATCH (a) WITH a, a.x AS k MATCH (a)->(k) RETURN a",
       "Scan(a) | Project(a, a.x AS k) | Expand(a-->_0) | Filter((_0 = k) AND IsNotNull labels(k)) | Return(a)"},
      {"MATCH (a)-[e]->() WITH a, count(e) AS e MATCH (a)-[e]->(b) RETURN b",
       "Scan(a) | Expand(a-[e]->_0) | Aggregate(a; Count(e) AS e) | Project(a, e) | Expand(a-[_1]->b) | "
       "Filter((_1 = e) AND IsNotNull type(e)) | Return(b)"},
      {"MATCH (a) MATCH (a) RETURN a", "Scan(a) | FilterIsNotNull a | Return(a)"},
      {"MATCH (x) WITH x AS a MATCH (a) RETURN a", "Scan(x) | Project(x AS a) | FilterIsNotNull a | Return(a)"},
      {"MATCH (a) WITH a.x AS a MATCH (a) RETURN a",
       "Scan(a) | Project(a.x AS a) | FilterIsNotNull labels(a) | Return(a)"},
  });
}

// The right side of a LeftJoin begins again from a Scan of the bound node. Each further OPTIONAL
// MATCH wraps the plan so far in another LeftJoin.
TEST(Translator, OptionalMatchIsALeftJoin) {
  check({
      {"MATCH (a) OPTIONAL MATCH (a)->(b) RETURN a, b",
       "LeftJoin(Scan(a) ; Scan(a) | Expand(a-->b)) | Return(a, b)"},
      // Its WHERE restricts the optional side...
      {"MATCH (a) OPTIONAL MATCH (a)->(b) WHERE b.x = 1 RETURN a, b",
       "LeftJoin(Scan(a) ; Scan(a) | Expand(a-->b) | Filter(b.x = 1)) | Return(a, b)"},
      // ... or becomes the join's condition when it needs the left side.
      {"MATCH (a), (c) OPTIONAL MATCH (a)->(b) WHERE b.x = c.x RETURN a",
       "LeftJoin(Join[Cross](Scan(a) ; Scan(c)) ; Scan(a) | Expand(a-->b) ; (b.x = c.x)) | Return(a)"},
      // A WHERE after a plain MATCH filters the rows.
      {"MATCH (a) OPTIONAL MATCH (a)->(b) MATCH (b)->(c) WHERE a.x = 1 RETURN c",
       "LeftJoin(Scan(a) ; Scan(a) | Expand(a-->b)) | Expand(b-->c) | Filter(a.x = 1) | Return(c)"},
      {"MATCH (a) OPTIONAL MATCH (a)->(b) OPTIONAL MATCH (b)->(c) RETURN c",
       "LeftJoin(LeftJoin(Scan(a) ; Scan(a) | Expand(a-->b)) ; Scan(b) | Expand(b-->c)) | Return(c)"},
  });
}

// Sort, then Skip, then Limit sit under Return. ORDER BY on an alias sorts by the aliased
// expression. WITH becomes Project followed by its WHERE's Filter, and for WITH DISTINCT that
// Filter comes before Distinct. An unaliased projected property keeps its text as its name, as in
// "n.name AS n.name".
TEST(Translator, ClauseOrder) {
  check({
      {"MATCH (n) RETURN n.name ORDER BY n.name LIMIT 2",
       "Scan(n) | Sort(n.name) | Limit(2) | Return(n.name)"},
      {"MATCH (n) RETURN n SKIP 1 LIMIT 2", "Scan(n) | Skip(1) | Limit(2) | Return(n)"},
      {"MATCH (n) RETURN n SKIP $s LIMIT $l", "Scan(n) | Skip($s) | Limit($l) | Return(n)"},
      {"MATCH (n) RETURN n.age * 2 AS x ORDER BY x DESC, n.name",
       "Scan(n) | Sort((n.age * 2) DESC, n.name) | Return((n.age * 2) AS x)"},
      {"MATCH (n) WITH n.name AS name WHERE name <> 'a' RETURN name",
       "Scan(n) | Project(n.name AS name) | Filter(name <> 'a') | Return(name)"},
      {"MATCH (n) WITH DISTINCT n WHERE n.x > 1 RETURN n",
       "Scan(n) | Project(n) | Filter(n.x > 1) | Distinct | Return(n)"},
      {"MATCH (n) WITH n.name, n AS m RETURN n.name, m",
       "Scan(n) | Project(n.name AS n.name, n AS m) | Return(n.name, m)"},
      {"MATCH (a) WITH a MATCH (a)->(b) WITH b MATCH (c) RETURN b, c",
       "Join[Cross](Scan(a) | Project(a) | Expand(a-->b) | Project(b) ; Scan(c)) | Return(b, c)"},
      // A WITH hides what it does not project: a later pattern's name is new.
      {"MATCH (a)->(b) WITH a MATCH (b) RETURN b",
       "Join[Cross](Scan(a) | Expand(a-->b) | Project(a) ; Scan(b)) | Return(b)"},
  });
}

// RETURN DISTINCT projects first, then applies Distinct, and only then Sort, Skip and Limit, so
// these act on the distinct rows.
TEST(Translator, DistinctReturn) {
  check({
      {"MATCH (n) RETURN DISTINCT n.city", "Scan(n) | Project(n.city AS n.city) | Distinct | Return(n.city)"},
      {"MATCH (n) RETURN DISTINCT n.city AS c, n ORDER BY c, n.age DESC SKIP 1 LIMIT 3",
       "Scan(n) | Project(n.city AS c, n) | Distinct | Sort(c, n.age DESC) | Skip(1) | Limit(3) | Return(c, n)"},
      {"MATCH (n) RETURN DISTINCT n.city ORDER BY n.city",
       "Scan(n) | Project(n.city AS n.city) | Distinct | Sort(n.city) | Return(n.city)"},
  });
}

// The items that are not aggregates become the grouping keys. An unaliased aggregate gets a
// generated name, displayed as count(...). Function names match without regard to case, so "Sum"
// and "sum(n.x)" share _0. An aggregate used only in ORDER BY is still computed, as _1. An
// aggregate nested in an expression is rejected.
TEST(Translator, Aggregation) {
  check({
      {"MATCH (n) RETURN n.city, count(n) AS c ORDER BY c",
       "Scan(n) | Aggregate(n.city; Count(n) AS c) | Sort(c) | Return(n.city, c)"},
      {"MATCH (n) RETURN count()", "Scan(n) | Aggregate(; Count() AS _0) | Return(_0 AS count(...))"},
      {"MATCH (n) RETURN count(n) LIMIT 1",
       "Scan(n) | Aggregate(; Count(n) AS _0) | Limit(1) | Return(_0 AS count(...))"},
      {"MATCH (n) RETURN Sum(n.x), n.city AS city ORDER BY city DESC, sum(n.x), max(n.y)",
       "Scan(n) | Aggregate(n.city; Sum(n.x) AS _0, Max(n.y) AS _1) | Sort(n.city DESC, _0, _1) | "
       "Return(_0 AS sum(...), n.city AS city)"},
      {"MATCH (n) RETURN DISTINCT n.city, collect(n.name) ORDER BY n.city",
       "Scan(n) | Aggregate(n.city; Collect(n.name) AS _0) | Distinct | Sort(n.city) | "
       "Return(n.city, _0 AS collect(...))"},
      {"MATCH (n) WITH n.city AS city, avg(n.age) AS a WHERE a > 3 RETURN city",
       "Scan(n) | Aggregate(n.city; Avg(n.age) AS a) | Project(n.city AS city, a) | Filter(a > 3) | Return(city)"},
      {"MATCH (n) RETURN count(n) + 1",
       "error: Query error: semantic error: Aggregate 'count' is not allowed inside an expression"},
  });
}

// Each INSERT node becomes a Create, and unnamed nodes get generated names that Return lists.
// Expressions such as 1 + 2 are kept unevaluated. DELETE gives one Delete per name, and EXISTS
// holds a subplan that starts from a Scan of the outer node.
TEST(Translator, Statements) {
  check({
      {"INSERT (:Person {name: 'a', x: -1, y: 1 + 2, z: [1, $p]}), (b:L:M)",
       "Create(_0:Person {name: 'a', x: -1, y: (1 + 2), z: [1, $p]}) | Create(b:L:M) | Return(_0, b)"},
      {"DELETE n", "Scan(n) | Delete(n)"},
      {"DELETE a, b", "Scan(a) | Delete(a) | Delete(b)"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m:P {x: 1}) WHERE m.age > 1 } RETURN n",
       "Scan(n) | FilterEXISTS{Scan(n) | Expand(n-[:KNOWS]->m) | Filter(('P' IN labels(m)) AND (m.x = 1)) | "
       "Filter(m.age > 1)} | Return(n)"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)->(m) MATCH (m)->(k) } RETURN n",
       "Scan(n) | FilterEXISTS{Scan(n) | Expand(n-->m) | Expand(m-->k)} | Return(n)"},
  });
}

TEST(Translator, StringEscapes) {
  // Reads the unescaped value of the string literal that is the first RETURN item.
  auto literal = [](const std::string& query) {
    auto plan = translate("MATCH (n) RETURN " + query);
    EXPECT_TRUE(plan.ok()) << query;
    // std::get throws if the top operator is not a Return or the item is not a Literal.
    const auto& ret = std::get<ReturnOp>(plan->root.data);
    // The std::string is an owned copy, made before plan goes out of scope at the end of the
    // lambda.
    return std::string(std::get<LogicalExpression::Literal>(ret.items[0].expression.data).value.as_string());
  };
  EXPECT_EQ(literal(R"('it\'s')"), "it's");
  EXPECT_EQ(literal(R"("a\"b\\c\nd\te\rf")"), "a\"b\\c\nd\te\rf");
  EXPECT_EQ(literal(R"('\x\u0041\\')"), R"(\x\u0041\)");
  // A doubled quote of the other kind is not an escape: inside double quotes, two single quotes
  // stay two.
  EXPECT_EQ(literal(R"("it''s")"), "it''s");
  EXPECT_EQ(literal(R"('it''s')"), "it's");
  EXPECT_EQ(literal(R"('\\''\'')"), R"(\'')");
  // A backslash before a non-ASCII character is kept, like other unknown escapes.
  EXPECT_EQ(literal(R"('\é')"), R"(\é)");
}

}  // namespace
}  // namespace velmora::query
