// One row per way the pipeline used to go wrong: the query, and the rows it
// must return over the people graph of fixture.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

// One expectation. `what` names it in traces, the setup statements run in the same session before
// `query`, and `rows` lists the expected rows as text, compared in order only when `ordered` is
// set.
struct Case {
  // The case's label, put first in the scoped trace together with the query.
  const char* what;
  // Each runs through the session that later runs the query, so what it inserts or deletes is what
  // the query sees.
  std::vector<std::string> setup;  // statements run first
  std::string query;
  // When absent, the query runs with no parameter map at all; when present, even as an empty map,
  // it runs with that map.
  std::optional<engine::QueryParams> params;
  // Each entry is one row's cells joined by a comma and a space, as row() builds them; a
  // one-column row is just its cell text, such as kAlice.
  std::vector<std::string> rows;
  // Set for queries with ORDER BY, where the order is part of the answer; otherwise both sides are
  // sorted before comparing, so duplicates still count.
  bool ordered = false;
  // Column types joined by commas, such as "Edge,Node"; left empty, the types are not compared.
  std::string types = {};  // checked when given
};

// Builds a parameter map from name and value pairs in the order written, so a case can give its
// parameters inline, as in params({{"s", Value::int64(1)}}).
engine::QueryParams params(std::initializer_list<std::pair<const char*, Value>> values) {
  engine::QueryParams out;
  for (const auto& [k, v] : values) out.emplace(k, v);
  return out;
}

// Expected cell texts of the four people's names as result rows print them: a String value with
// its text in quotes. Keeping them here lets every case spell them identically.
const char* kAlice = "String(\"Alice\")";
const char* kBob = "String(\"Bob\")";
const char* kCarol = "String(\"Carol\")";
const char* kDave = "String(\"Dave\")";

// Joins cells with ", ": row({kAlice, "Int64(2)"}) gives String("Alice"), Int64(2), the text
// expected for one two-column result row.
std::string row(std::initializer_list<std::string> cells) {
  std::string out;
  for (const auto& c : cells) out += (out.empty() ? "" : ", ") + c;
  return out;
}

// Builds the table afresh on each call. Each entry gives what, setup, query, params, rows, ordered
// and types in Case's order, with the trailing ones left at their defaults when omitted. Every
// expected row follows from the people graph alone, whose ages the sorted cases fix as Alice 30,
// Bob 40, Carol 25 and Dave 35: ORDER BY n.age % 20, n.name maps them to 10, 0, 5 and 15, giving
// Bob, Carol, Alice, Dave, and the four ages sum to 130.
std::vector<Case> cases() {
  // Worked limits: SKIP 1 with LIMIT at the largest int64 keeps Bob, Carol and Dave after Alice,
  // while SKIP 9 over four people and LIMIT 0 both leave no row. count(n.email) gives 1 beside a
  // count() of 4, since only values that are not null are counted.
  return {
      // Clause order: SKIP and LIMIT cut sorted rows; aggregates come first.
      {"limit after order by", {}, "MATCH (n:Person) RETURN n.name ORDER BY n.name LIMIT 2", {}, {kAlice, kBob}, true},
      {"skip and limit after a descending sort",
       {},
       "MATCH (n:Person) RETURN n.name ORDER BY n.age DESC SKIP 1 LIMIT 2",
       {},
       {kDave, kAlice},
       true},
      {"a limit beyond every row after a sort, and a skip",
       {},
       "MATCH (n:Person) RETURN n.name ORDER BY n.name SKIP $s LIMIT $l",
       params({{"s", Value::int64(1)}, {"l", Value::int64(9223372036854775807)}}),
       {kBob, kCarol, kDave},
       true},
      {"a skip beyond every row after a sort",
       {},
       "MATCH (n:Person) RETURN n.name ORDER BY n.name SKIP 9 LIMIT 1",
       {},
       {},
       true},
      {"limit 0 after a sort", {}, "MATCH (n:Person) RETURN n.name ORDER BY n.name LIMIT 0", {}, {}, true},
      {"count before limit", {}, "MATCH (n:Person) RETURN count(n) LIMIT 1", {}, {"Int64(4)"}, false, "Int64"},
      {"order by an aggregate written out",
       {},
       "MATCH (p:Person)-[:KNOWS]->(b) RETURN p.name, count(b) ORDER BY count(b) DESC, p.name",
       {},
       {row({kAlice, "Int64(2)"}), row({kBob, "Int64(1)"}), row({kCarol, "Int64(1)"})},
       true},
      {"order by an aggregate alias",
       {},
       "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name AS city, count(p) AS n ORDER BY n DESC LIMIT 1",
       {},
       {row({"String(\"Paris\")", "Int64(2)"})},
       true},
      {"distinct over aggregates",
       {},
       "MATCH (p:Person)-[:KNOWS]->(b) WITH p, count(b) AS n RETURN DISTINCT n ORDER BY n",
       {},
       {"Int64(1)", "Int64(2)"},
       true},
      // SKIP and LIMIT parameters.
      {"skip and limit parameters",
       {},
       "MATCH (n:Person) RETURN n.name ORDER BY n.name SKIP $s LIMIT $l",
       params({{"s", Value::int64(1)}, {"l", Value::int64(2)}}),
       {kBob, kCarol},
       true},
      // Patterns restrict what they say.
      {"node property map", {}, "MATCH (n:Person {name: 'Bob'}) RETURN n.age", {}, {"Int64(40)"}},
      {"every label of a node", {}, "MATCH (n:Person:Admin) RETURN n.name", {}, {kDave}},
      {"labels of a target node", {}, "MATCH (a:Person)-[:KNOWS]->(b:Admin:Person) RETURN a.name", {}, {kCarol}},
      {"a label no node ever had", {}, "MATCH (a:Person)-[:KNOWS]->(b:Nobody) RETURN a.name", {}, {}},
      {"a second label no node ever had", {}, "MATCH (n:Person:Nobody) RETURN n.name", {}, {}},
      {"labels of a target node beside other conditions", {},
       "MATCH (a:Person)-[:KNOWS]->(b:Admin:Person {age: 35}) WHERE a.age < b.age RETURN a.name", {}, {kCarol}},
      {"several edge types", {}, "MATCH (a)-[:KNOWS:LIKES]->(b {name: 'Alice'}) RETURN a.name", {}, {kDave}},
      {"several edge types with a bar", {}, "MATCH (a)-[:KNOWS|LIKES]->(b:Person) RETURN DISTINCT b.name", {},
       {kAlice, kBob, kCarol, kDave}},
      {"property map parameter",
       {},
       "MATCH (n:Person {age: $a}) RETURN n.name",
       params({{"a", Value::int64(25)}}),
       {kCarol}},
      {"property map constant expression", {}, "MATCH (n:Person {age: 20 + 5}) RETURN n.name", {}, {kCarol}},
      // Joins on shared variables.
      {"second MATCH continues the first",
       {},
       "MATCH (a:Person {name: 'Alice'}) MATCH (a)-[:KNOWS]->(b) RETURN b.name",
       {},
       {kBob, kCarol}},
      {"comma patterns sharing a variable",
       {},
       "MATCH (a)-[:KNOWS]->(b), (b)-[:KNOWS]->(c) RETURN a.name, c.name",
       {},
       {row({kAlice, kCarol}), row({kAlice, kDave}), row({kBob, kDave})}},
      {"comma patterns without shared variables",
       {},
       "MATCH (a:City), (b:City) RETURN a.name, b.name",
       {},
       {row({"String(\"Paris\")", "String(\"Paris\")"}), row({"String(\"Paris\")", "String(\"Rome\")"}),
        row({"String(\"Rome\")", "String(\"Paris\")"}), row({"String(\"Rome\")", "String(\"Rome\")"})}},
      {"patterns joined on a later node",
       {},
       "MATCH (a:Person)-[:LIVES_IN]->(c), (b:Person)-[:LIVES_IN]->(c) WHERE a.name < b.name RETURN a.name, b.name",
       {},
       {row({kAlice, kCarol})}},
      // OPTIONAL MATCH keeps the left side's values.
      {"optional match",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) RETURN a.name, c.name",
       {},
       {row({kAlice, "String(\"Paris\")"}), row({kBob, "String(\"Rome\")"}), row({kCarol, "String(\"Paris\")"}),
        row({kDave, "Null"})}},
      {"optional match where filters the optional side",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) WHERE c.name = 'Rome' RETURN a.name, c.name",
       {},
       {row({kAlice, "Null"}), row({kBob, "String(\"Rome\")"}), row({kCarol, "Null"}), row({kDave, "Null"})}},
      {"optional match where over an earlier variable",
       {},
       "MATCH (a:Person {name: 'Alice'}), (c:City) OPTIONAL MATCH (a)-[:LIVES_IN]->(b) WHERE b.name = c.name "
       "RETURN c.name, b.name",
       {},
       {row({"String(\"Paris\")", "String(\"Paris\")"}), row({"String(\"Rome\")", "Null"})}},
      {"optional match shared variable stays a node",
       {},
       "MATCH (a:Person {name: 'Dave'}) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) RETURN a.age, c",
       {},
       {row({"Int64(35)", "Null"})},
       false,
       "Any,Node"},
      // A node left null by an OPTIONAL MATCH matches nothing further.
      {"match on from an optional node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) MATCH (b)-[:KNOWS]->(c) RETURN a.name, c.name",
       {},
       {row({kDave, kBob}), row({kDave, kCarol})}},
      {"match on from an optional node through a with",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) WITH a, c MATCH (c)<-[:LIVES_IN]-(b) RETURN a.name, b.name",
       {},
       {row({kAlice, kAlice}), row({kAlice, kCarol}), row({kBob, kBob}), row({kCarol, kAlice}),
        row({kCarol, kCarol})}},
      {"match on from an optional node in both directions",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) MATCH (c)-[]-(b) RETURN a.name, b.name",
       {},
       {row({kAlice, kAlice}), row({kAlice, kCarol}), row({kBob, kBob}), row({kCarol, kAlice}),
        row({kCarol, kCarol})}},
      {"match joined on an optional node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) MATCH (b:Person)-[:LIVES_IN]->(c) RETURN a.name, b.name",
       {},
       {row({kAlice, kAlice}), row({kAlice, kCarol}), row({kBob, kBob}), row({kCarol, kAlice}),
        row({kCarol, kCarol})}},
      {"bare match of an optional node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) WITH a, b MATCH (b), (c:City) RETURN a.name, b.name, c.name",
       {},
       {row({kDave, kAlice, "String(\"Paris\")"}), row({kDave, kAlice, "String(\"Rome\")"})}},
      {"exists from an optional node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) WITH a, b WHERE NOT EXISTS { MATCH (b)-[:KNOWS]->() } "
       "RETURN a.name",
       {},
       {kAlice, kBob, kCarol}},
      {"exists of a longer pattern from an optional node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) WITH a, b WHERE NOT EXISTS { MATCH (b)-[:KNOWS]->(:Person) } "
       "RETURN a.name",
       {},
       {kAlice, kBob, kCarol}},
      {"properties and labels of an optional node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) MATCH (b:Person {name: 'Alice'}) RETURN a.name, b.age",
       {},
       {row({kDave, "Int64(30)"})}},
      // count(expr) counts values.
      {"count of a property and of rows",
       {},
       "MATCH (n:Person) RETURN count(n.email), count()",
       {},
       {row({"Int64(1)", "Int64(4)"})}},
      {"count after optional match",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) RETURN count(c)",
       {},
       {"Int64(3)"}},
      // An aggregate's alias may be the name of an incoming variable that a
      // grouping key passes on.
      {"aggregate alias naming a grouping key's variable",
       {},
       "MATCH (n:Person) WITH n.age AS c RETURN c AS x, count() AS c",
       {},
       {row({"Int64(25)", "Int64(1)"}), row({"Int64(30)", "Int64(1)"}), row({"Int64(35)", "Int64(1)"}),
        row({"Int64(40)", "Int64(1)"})}},
      {"aggregate alias naming a grouping key's variable in a with",
       {},
       "MATCH (n:Person)-[:LIVES_IN]->(p) WITH p.name AS c, n WITH c AS x, count(n) AS c RETURN x, c",
       {},
       {row({"String(\"Paris\")", "Int64(2)"}), row({"String(\"Rome\")", "Int64(1)"})}},
      {"aggregate alias naming a node key's variable",
       {},
       "MATCH (n:Person)-[:LIVES_IN]->(c) RETURN c AS x, collect(n.age) AS c",
       {},
       {row({"Int64(4)", "List([Int64(30), Int64(25)])"}), row({"Int64(5)", "List([Int64(40)])"})}},
      {"aggregate aliases swapping names",
       {},
       "MATCH (n:Person) WITH n.name AS a, n.age AS b RETURN a AS b, max(b) AS a ORDER BY a DESC",
       {},
       {row({kBob, "Int64(40)"}), row({kDave, "Int64(35)"}), row({kAlice, "Int64(30)"}), row({kCarol, "Int64(25)"})},
       true},
      {"aggregate without a key named as its argument", {}, "MATCH (n:Person) WITH n.age AS c RETURN sum(c) AS c",
       {}, {"Int64(130)"}},
      // An aggregate reads a property of its node, whatever other columns are called.
      {"property read beside a column named like it",
       {},
       "MATCH (n:Person) WITH n, n.age + 100 AS n_age RETURN sum(n.age) AS s, max(n.age) AS m",
       {},
       {row({"Int64(130)", "Int64(40)"})}},
      {"property key beside a column named like it",
       {},
       "MATCH (n:Person) WITH n, 'zz' AS n_name RETURN n.name, count() AS k",
       {},
       {row({kAlice, "Int64(1)"}), row({kBob, "Int64(1)"}), row({kCarol, "Int64(1)"}), row({kDave, "Int64(1)"})}},
      // RETURN DISTINCT.
      {"return distinct", {}, "MATCH (a)-[:KNOWS]->(b) RETURN DISTINCT a.name", {}, {kAlice, kBob, kCarol}},
      // ORDER BY properties, aliases and expressions.
      {"order by a property", {}, "MATCH (n:Person) RETURN n.name ORDER BY n.age DESC", {},
       {kBob, kDave, kAlice, kCarol}, true},
      {"order by an alias", {}, "MATCH (n:Person) RETURN n.name AS x ORDER BY x DESC", {},
       {kDave, kCarol, kBob, kAlice}, true},
      {"order by an expression", {}, "MATCH (n:Person) RETURN n.name ORDER BY n.age % 20, n.name", {},
       {kBob, kCarol, kAlice, kDave}, true},
      // WITH projects.
      {"with distinct",
       {},
       "MATCH (a:Person)-[:LIVES_IN]->(c) WITH DISTINCT c RETURN c.name",
       {},
       {"String(\"Paris\")", "String(\"Rome\")"}},
      {"with alias filtered", {}, "MATCH (n:Person) WITH n.age AS age WHERE age > 30 RETURN age", {},
       {"Int64(35)", "Int64(40)"}},
      {"with a property item", {}, "MATCH (n:Person) WITH n.name WHERE n.name < 'C' RETURN n.name", {},
       {kAlice, kBob}},
      {"match after with",
       {},
       "MATCH (a:Person {name: 'Alice'}) WITH a MATCH (a)-[:KNOWS]->(b) RETURN b.name",
       {},
       {kBob, kCarol}},
      // INSERT folds constants and creates every node.
      {"insert folds constants",
       {"INSERT (:T {x: -1, y: 2 * 3, z: [1, -2]}), (:T {x: 7})"},
       "MATCH (t:T) RETURN t.x, t.y, t.z",
       {},
       {row({"Int64(-1)", "Int64(6)", "List([Int64(1), Int64(-2)])"}), row({"Int64(7)", "Null", "Null"})}},
      {"insert returns every created node", {}, "INSERT (a:T), (b:T)", {}, {row({"Int64(6)", "Int64(7)"})}, false,
       "Node,Node"},
      // A lone DELETE n deletes every node.
      {"lone delete", {"DELETE n"}, "MATCH (n) RETURN count(n)", {}, {"Int64(0)"}},
      // EXISTS applies its whole pattern.
      {"exists with a target label",
       {},
       "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b:Admin) } RETURN a.name",
       {},
       {kCarol}},
      {"exists with a where",
       {},
       "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE b.age > 35 } RETURN a.name",
       {},
       {kAlice}},
      {"not exists", {}, "MATCH (a:Person) WHERE NOT EXISTS { MATCH (a)-[:KNOWS]->() } RETURN a.name", {}, {kDave}},
      {"exists inside a disjunction",
       {},
       "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:LIVES_IN]->(:City {name: 'Rome'}) } OR a.age > 34 RETURN a.name",
       {},
       {kBob, kDave}},
      // EXISTS reads what its pattern does not bind from the rows around it.
      {"exists reading a variable its pattern does not bind",
       {},
       "MATCH (a:Person), (z:Person {name: 'Carol'}) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE b.age > z.age } "
       "RETURN a.name",
       {},
       {kAlice, kCarol}},
      {"not exists reading a variable its pattern does not bind",
       {},
       "MATCH (a:Person), (z:Person {name: 'Carol'}) WHERE NOT EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE b.age > z.age } "
       "RETURN a.name",
       {},
       {kBob, kDave}},
      {"exists reading a value of a with",
       {},
       "MATCH (a:Person) WITH a, a.age AS bound WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE b.age < bound } "
       "RETURN a.name",
       {},
       {kAlice, kBob}},
      {"exists inside exists reading the outermost variable",
       {},
       "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE EXISTS { MATCH (b)-[:KNOWS]->(c) "
       "WHERE c.age > a.age } } RETURN a.name",
       {},
       {kAlice}},
      {"exists reading a null of an optional match",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(l) WITH a, l WHERE NOT EXISTS { MATCH (a)-[:KNOWS]->(b) "
       "WHERE l = null } RETURN a.name",
       {},
       {kDave}},
      // A node left null by an OPTIONAL MATCH has no edges, in an OPTIONAL
      // MATCH's condition as after a WITH.
      {"optional match condition of an exists from a null node",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(l) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) "
       "WHERE NOT EXISTS { MATCH (l)-[:KNOWS]->() } RETURN a.name, c.name",
       {},
       {row({kAlice, "String(\"Paris\")"}), row({kBob, "String(\"Rome\")"}), row({kCarol, "String(\"Paris\")"}),
        row({kDave, "Null"})}},
      {"the same condition after a with",
       {},
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(l) WITH a, l WHERE NOT EXISTS { MATCH (l)-[:KNOWS]->() } "
       "OPTIONAL MATCH (a)-[:LIVES_IN]->(c) RETURN a.name, c.name",
       {},
       {row({kAlice, "String(\"Paris\")"}), row({kBob, "String(\"Rome\")"}), row({kCarol, "String(\"Paris\")"})}},
      // Column types are real.
      {"edge column", {}, "MATCH (a {name: 'Alice'})-[e:KNOWS]->(b {name: 'Bob'}) RETURN e, e.since", {},
       {row({"Int64(0)", "Int64(2010)"})}, false, "Edge,Any"},
      {"edge column through sort, limit, distinct and a join",
       {},
       "MATCH (a:Person)-[e:KNOWS]->(b) MATCH (b)-[:LIVES_IN]->(c) WITH DISTINCT e, c RETURN e, c ORDER BY e LIMIT 1",
       {},
       {row({"Int64(0)", "Int64(5)"})},
       true,
       "Edge,Node"},
      {"edge of an optional match", {}, "MATCH (c:City) OPTIONAL MATCH (c)<-[e:KNOWS]-() RETURN c.name, e", {},
       {row({"String(\"Paris\")", "Null"}), row({"String(\"Rome\")", "Null"})}, false, "Any,Edge"},
      {"property values keep their kind", {}, "MATCH (n:Person {name: 'Alice'}) RETURN n.age, n.name, 1.5", {},
       {row({"Int64(30)", kAlice, "Float64(1.5)"})}, false, "Any,Any,Any"},
      {"grouping by a text property",
       {},
       "MATCH (p:Person)-[:LIVES_IN]->(c) RETURN c.name, count(p)",
       {},
       {row({"String(\"Paris\")", "Int64(2)"}), row({"String(\"Rome\")", "Int64(1)"})},
       false,
       "Any,Int64"},
      // Filters never sink below the operator that binds their variables.
      {"filter over two variables",
       {},
       "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age < b.age RETURN a.name, b.name",
       {},
       {row({kAlice, kBob}), row({kCarol, kDave})}},
      {"exists naming a later variable",
       {},
       "MATCH (a:Person)-[:KNOWS]->(b) WHERE EXISTS { MATCH (b)-[:LIVES_IN]->() } RETURN a.name, b.name",
       {},
       {row({kAlice, kBob}), row({kAlice, kCarol}), row({kBob, kCarol})}},
      // String escapes.
      {"string escapes",
       {},
       "MATCH (n {name: 'Alice'}) RETURN 'it\\'s', 'a\\tb', 'x\\qy', 'it''s' AS doubled",
       {},
       {row({"String(\"it's\")", "String(\"a\\tb\")", "String(\"x\\\\qy\")", "String(\"it's\")"})}},
      // A value of earlier rows in a node's place matches no node, though
      // it equals a node's id (k is 1, 2, 0 and 1: Bob, Carol, Alice).
      {"a value as the target of a pattern",
       {},
       "MATCH (a:Person) WITH a.age / 10 - 2 AS k MATCH (c)-[:KNOWS]->(k) RETURN c.name, k",
       {},
       {}},
      {"a value as the target of a counted pattern",
       {},
       "MATCH (a:Person) WITH a.age / 10 - 2 AS k MATCH (c)-[:KNOWS]->(k) RETURN count(c), count(k)",
       {},
       {row({"Int64(0)", "Int64(0)"})}},
      {"a value as the target of a pattern from a bound node",
       {},
       "MATCH (a:Person) WITH a, a.age / 10 - 2 AS k MATCH (a)-[:KNOWS]->(k) RETURN a.name, k",
       {},
       {}},
      {"the same, counted",
       {},
       "MATCH (a:Person) WITH a, a.age / 10 - 2 AS k MATCH (a)-[:KNOWS]->(k) RETURN count(k)",
       {},
       {"Int64(0)"}},
      {"a count as the target of a pattern from a bound node (Alice's is 2, Carol's id)",
       {},
       "MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c MATCH (a)-[:KNOWS]->(c) RETURN a.name, c",
       {},
       {}},
      {"a value as the edge of a pattern from a bound node (Alice's is 0, her first edge's id)",
       {},
       "MATCH (a:Person) WITH a, a.age / 10 - 3 AS r MATCH (a)-[r]->(b) RETURN a.name, b.name",
       {},
       {}},
      {"a value as a node of its own", {}, "MATCH (a:Person) WITH a.age / 10 - 2 AS k MATCH (k) RETURN k", {}, {}},
      {"a value as the start of an optional match",
       {},
       "MATCH (a:Person) WITH a.name AS n, a.age / 10 - 2 AS k OPTIONAL MATCH (k)-[:KNOWS]->(c) RETURN n, c",
       {},
       {row({kAlice, "Null"}), row({kBob, "Null"}), row({kCarol, "Null"}), row({kDave, "Null"})}},
      {"a value as the start of a counted optional match",
       {},
       "MATCH (a:Person) WITH a.name AS n, a.age / 10 - 2 AS k OPTIONAL MATCH (k)-[:KNOWS]->(c) RETURN n, count(c)",
       {},
       {row({kAlice, "Int64(0)"}), row({kBob, "Int64(0)"}), row({kCarol, "Int64(0)"}), row({kDave, "Int64(0)"})}},
      {"an edge in a node's place",
       {},
       "MATCH ({name: 'Alice'})-[e:KNOWS]->({name: 'Bob'}) WITH e MATCH (x)-[:LIKES]->(e) RETURN x",
       {},
       {}},
      {"a node passed on by a with still matches",
       {},
       "MATCH (a:Person {name: 'Bob'}) WITH a AS k MATCH (c)-[:KNOWS]->(k) MATCH (k) RETURN c.name",
       {},
       {kAlice}},
      {"nodes and an edge passed on by a with still match",
       {},
       "MATCH (a:Person)-[e:KNOWS]->(b:Person {name: 'Carol'}) WITH a, e, b MATCH (a)-[e]->(b) RETURN a.name",
       {},
       {kAlice, kBob}},
      // Parameters everywhere a value goes.
      {"parameter in a filter",
       {},
       "MATCH (n:Person) WHERE n.age > $min RETURN n.name",
       params({{"min", Value::int64(34)}}),
       {kBob, kDave}},
  };
}

// Runs one case in a new Pipeline, so rows created by one case's setup, such as an INSERT or
// DELETE n, never reach another case or another option set.
void check(const Case& c, const query::PlanOptions& options) {
  Pipeline p;
  // The options are set before any statement runs, so the setup statements are planned under them
  // as well as the query.
  p.session.plan_options() = options;
  // The people are loaded straight into the store, not through the session, so the starting graph
  // is the same under every option set.
  load_people(*p.store);
  // Setup failures are recorded but are not fatal; the query still runs, and its rows show what
  // the setup left.
  for (const auto& s : c.setup) {
    auto r = p.session.execute(s);
    EXPECT_TRUE(r.ok()) << s << ": " << r.error().to_string();
  }
  // An engaged params goes through execute_with_params even when its map is empty; without one,
  // execute gets no map.
  auto result = c.params ? p.session.execute_with_params(c.query, *c.params) : p.session.execute(c.query);
  if (!result.ok()) {
    ADD_FAILURE() << result.error().to_string();
    return;  // the other rows still run
  }
  // row_texts gives one string per row in the same form as Case::rows, so the two lists compare
  // directly.
  auto got = row_texts(*result);
  auto want = c.rows;
  // Unordered cases compare as sorted lists, so row order is ignored but a duplicated or missing
  // row still fails.
  if (!c.ordered) {
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
  }
  EXPECT_EQ(got, want);
  // Both expectations are non-fatal, so one run can report wrong rows and wrong types together.
  if (!c.types.empty()) {
    EXPECT_EQ(type_text(*result), c.types);
  }
}

// Each case with the planning switches on (the default) and off.
TEST(RegressionTest, EveryCaseHolds) {
  // Each case must give the same expected rows under five planner settings: default, counting
  // rows, patterns in written order, aggregates and EXISTS kept apart from the rows, and every
  // switch off. A case that differs under one of them fails under that setting's trace.
  query::PlanOptions rows_counted;
  // With this switch off, counts come from counting rows, as the trace below names it.
  rows_counted.count_from_walk = false;
  query::PlanOptions written;
  // With this switch off, patterns are taken in the order they are written.
  written.order_patterns = false;
  for (const auto& c : cases()) {
    // This trace lasts for the whole iteration, so every failure below names the case and its
    // query beside the setting in use.
    SCOPED_TRACE(std::string(c.what) + ": " + c.query);
    // Default PlanOptions leave every planning switch at its default.
    check(c, {});
    {
      SCOPED_TRACE("counting rows");
      check(c, rows_counted);
    }
    {
      SCOPED_TRACE("patterns in written order");
      check(c, written);
    }
    {
      SCOPED_TRACE("aggregates over rows, EXISTS on its own");
      // Made fresh here: two switches off together, all others at their defaults.
      query::PlanOptions separate;
      separate.weighted_aggregates = false;
      separate.exists_from_rows = false;
      check(c, separate);
    }
    // As the last check of the iteration, this trace needs no braces; it ends with the loop body.
    SCOPED_TRACE("plain plans");
    // The expected rows must hold with every switch off as well, not only with the planning passes
    // on.
    check(c, query::PlanOptions::none());
  }
}

// Parameters stand in INSERT property values too, also under a unary minus: w = 3 must be stored
// as y = -3, and v stays a string.
TEST(RegressionTest, ParameterInInsertValue) {
  // No people are loaded here, so the one T node the INSERT makes is the only row the MATCH below
  // can return.
  Pipeline p;
  auto r = p.session.execute_with_params("INSERT (:T {x: $v, y: -$w})",
                                         params({{"v", Value::string("hi")}, {"w", Value::int64(3)}}));
  // The insert must succeed before reading back; otherwise the row comparison below would only
  // report an empty result.
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // It is read back in a separate statement with no parameters, so the row shows the values that
  // were stored, not the map.
  auto rows = p.session.execute("MATCH (t:T) RETURN t.x, t.y");
  ASSERT_TRUE(rows.ok());
  // One row: x is String("hi") as given, and y is Int64(-3), the negated w.
  EXPECT_EQ(row_texts(*rows), std::vector<std::string>{row({"String(\"hi\")", "Int64(-3)"})});
}

}  // namespace
}  // namespace velmora::pipeline_test
