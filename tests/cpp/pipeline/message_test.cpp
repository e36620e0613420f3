// The planner's and the session's messages as a user meets them: the query
// text and the exact error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace velmora::pipeline_test {
namespace {

// Runs every case through one session over the people graph, then checks that the failed INSERTs
// left nothing behind.
TEST(MessageTest, QueriesAndTheirErrors) {
  struct Case {
    // The statement as a user would send it; no parameters are ever passed, so `$a`, `$l` and `$v`
    // are always missing.
    std::string query;
    // The whole text of `to_string()`, prefix included, which tells an internal error from a query
    // error and a semantic error from an execution error.
    std::string error;
  };
  // Some cases fail while the query is checked (unknown function, duplicate column, aggregate in
  // ORDER BY); others fail only while a value is evaluated (division by zero, overflow past the
  // 64-bit limit).
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n.age + 1",
       "Internal error: Unsupported RETURN expression: Binary { left: Property { variable: \"n\", property: \"age\" "
       "}, op: Add, right: Literal(Int64(1)) }"},
      {"MATCH (n) RETURN size(n.name), count(n)",
       "Internal error: Cannot resolve expression to column: FunctionCall { name: \"size\", args: [Property { "
       "variable: \"n\", property: \"name\" }] }"},
      {"MATCH (n) RETURN n ORDER BY count(n)",
       "Query error: semantic error: Aggregate 'count' is not allowed in ORDER BY of a RETURN without aggregates"},
      {"MATCH (n) WHERE EXISTS { MATCH (n:Person) } RETURN n",
       "Internal error: EXISTS subquery must contain an edge pattern"},
      {"MATCH (n) WHERE n.age > $a RETURN n", "Internal error: Missing parameter: $a"},
      {"MATCH (n) RETURN n LIMIT $l", "Internal error: Missing parameter for LIMIT: $l"},
      {"INSERT (:T {x: toUpper('a')})", "Query error: semantic error: Unknown function 'toUpper'"},
      {"INSERT (:T {x: 1 / 0})",
       "Internal error: Cannot evaluate property value: Binary { left: Literal(Int64(1)), op: Div, right: "
       "Literal(Int64(0)) }"},
      {"INSERT (:T {x: 9223372036854775807 + 1})", "Query error: execution error: Integer overflow in +"},
      {"INSERT (:T {x: $v})", "Internal error: Missing parameter: $v"},
      // A value is no node to walk from.
      {"MATCH (a:Person) WITH a.age / 10 - 2 AS k MATCH (k)-[:KNOWS]->(c) RETURN c",
       "Query error: semantic error: Variable 'k' is not a node, cannot expand from it"},
      // Result columns are told apart by name.
      {"MATCH (n) RETURN n.name, n.name",
       "Query error: semantic error: Duplicate column name 'n.name' in RETURN: name the columns apart with AS"},
      {"MATCH (n) RETURN DISTINCT n.age AS k, n.name AS k",
       "Query error: semantic error: Duplicate column name 'k' in RETURN: name the columns apart with AS"},
      {"MATCH (n) RETURN n, count(n) AS n",
       "Query error: semantic error: Duplicate column name 'n' in RETURN: name the columns apart with AS"},
      {"MATCH (n) RETURN count(n.age), count(n.age)",
       "Query error: semantic error: Duplicate column name 'count(n.age)' in RETURN: name the columns apart with AS"},
  };
  Pipeline p;
  load_people(*p.store);
  for (const auto& c : cases) {
    auto r = p.session.execute(c.query);
    // Stops at the first case that succeeds, because `r.error()` has nothing to read on a result
    // that is ok.
    ASSERT_FALSE(r.ok()) << c.query;
    // Compared exactly, so any change to a message's wording shows up here.
    EXPECT_EQ(r.error().to_string(), c.error) << c.query;
  }
  // Nothing of the failed INSERTs stayed.
  auto count = p.session.execute("MATCH (t:T) RETURN count(t)");
  ASSERT_TRUE(count.ok());
  // Four INSERT cases failed, and a count of zero shows that none of them created a `T` node.
  EXPECT_EQ(row_texts(*count), std::vector<std::string>{"Int64(0)"});
}

}  // namespace
}  // namespace velmora::pipeline_test
