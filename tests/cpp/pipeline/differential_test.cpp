// The query pipeline against SQLite: random small graphs mirrored into tables,
// each query template paired with the SQL that means the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A query with its SQL meaning. Both texts are built from the same drawn values, so they name the
// same labels, types and constants.
struct Pair {
  std::string gql;
  std::string sql;
  // When this is false, both sides are sorted before they are compared, so only the set of rows
  // counts.
  bool ordered = false;   // ORDER BY fixes the order of every row
  // This is compared with each result column's debug_string joined by commas, for example
  // "Node,Edge,Node".
  std::string types = {};  // expected column types, "" to skip the check
};

// Draw holds references to the rng and the graph and must not outlive them. Each draw advances the
// rng, so a template's queries depend on the order of its calls.
struct Draw {
  std::mt19937_64& rng;
  const RandomGraph& g;
  // A drawn label or edge type serves both as the GQL name and as the SQLite table that the paired
  // SQL reads.
  std::string label() { return pick(g.labels); }
  std::string type() { return pick(g.edge_types); }
  std::string name() { return pick(std::vector<std::string>{"a", "b", "c", "d"}); }
  // The id of a node of the graph, now and then one no node has.
  std::string id() {
    // With probability 0.2, or always for a graph with no nodes, this returns nodes.size() + 100,
    // for example "130" for 30 nodes; the empty check comes first so the index below is never
    // taken on an empty list.
    if (g.nodes.empty() || std::bernoulli_distribution(0.2)(rng)) return std::to_string(g.nodes.size() + 100);
    return std::to_string(g.nodes[std::uniform_int_distribution<size_t>(0, g.nodes.size() - 1)(rng)].id);
  }
  // k returns a uniform integer in [lo, hi], with both ends included, as decimal text; the default
  // range is 0 to 9.
  std::string k(int lo = 0, int hi = 9) { return std::to_string(std::uniform_int_distribution<int>(lo, hi)(rng)); }
  std::string pick(const std::vector<std::string>& v) {
    // v must not be empty, because size() - 1 would wrap around for an empty vector.
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  }
};

using Template = std::function<Pair(Draw&)>;

// Each entry pairs a case name with a template that is called once per graph, drawing its labels,
// types and constants from the shared Draw.
std::vector<std::pair<const char*, Template>> templates() {
  return {
      {"label scan",
       [](Draw& d) {
         auto l = d.label();
         // Where the query returns n, the SQL returns the id column, so a node's cell text must
         // equal its id's text for the rows to agree.
         return Pair{"MATCH (n:" + l + ") RETURN n", "SELECT id FROM " + l, false, "Node"};
       }},
      {"every node with properties",
       [](Draw&) {
         // A missing property comes from SQL as NULL, and the engine must render it the same way.
         // Property columns are typed Any.
         return Pair{"MATCH (n) RETURN n, n.x, n.name", "SELECT id, x, name FROM nodes", false, "Node,Any,Any"};
       }},
      {"outgoing hop",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // b is taken as e.dst with no join to nodes, so each edge of type t from an l node
         // counts, whatever b's labels are.
         return Pair{"MATCH (a:" + l + ")-[e:" + t + "]->(b) RETURN a, e, b",
                     "SELECT a.id, e.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id", false,
                     "Node,Edge,Node"};
       }},
      {"incoming hop",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // The far end b comes first here, so the SQL returns e.src before the edge and a.
         return Pair{"MATCH (a:" + l + ")<-[e:" + t + "]-(b) RETURN b, e, a",
                     "SELECT e.src, e.id, a.id FROM " + l + " a JOIN " + t + " e ON e.dst = a.id", false,
                     "Node,Edge,Node"};
       }},
      {"undirected hop of any type",
       [](Draw& d) {
         auto l = d.label();
         // The hop has no type, so UND is joined on its start column alone, with no type filter.
         return Pair{"MATCH (a:" + l + ")-[e]-(b) RETURN a, e, b",
                     "SELECT a.id, u.id, u.d FROM " + l + " a JOIN UND u ON u.s = a.id", false, "Node,Edge,Node"};
       }},
      {"two hops, mixed directions",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // When t equals u, e1 and e2 may be the same edge, and the SQL keeps that row.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b)<-[:" + u + "]-(c) RETURN a, b, c",
                     "SELECT a.id, e1.dst, e2.src FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.dst = e1.dst"};
       }},
      {"two undirected hops to a label",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), u = d.type();
         // Each undirected hop is filtered to its type through the UND type column; c's label is
         // checked by joining m's table on u2.d.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]-(b)-[:" + u + "]-(c:" + m + ") RETURN a, b, c",
                     "SELECT a.id, u1.d, u2.d FROM " + l + " a JOIN UND u1 ON u1.s = a.id AND u1.type = '" + t +
                         "' JOIN UND u2 ON u2.s = u1.d AND u2.type = '" + u + "' JOIN " + m + " c ON c.id = u2.d"};
       }},
      {"three hops",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // The third hop has no type, so it reads the edges table, covering every type. Here e
         // names the last node, not an edge.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b)-[:" + u + "]->(c)->(e) RETURN a, e",
                     "SELECT a.id, e3.dst FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.src = e1.dst JOIN edges e3 ON e3.src = e2.dst"};
       }},
      {"where on node properties",
       [](Draw& d) {
         auto l = d.label(), k = d.k(), nm = d.name();
         // SQL drops a row whose x or name is NULL, because its comparison is not true; the engine
         // must drop nodes missing either property likewise.
         return Pair{"MATCH (n:" + l + ") WHERE n.x > " + k + " AND n.name <> '" + nm + "' RETURN n.name, n.x",
                     "SELECT name, x FROM " + l + " WHERE x > " + k + " AND name <> '" + nm + "'"};
       }},
      {"where with a disjunction and a negation",
       [](Draw& d) {
         auto l = d.label(), k = d.k(), nm = d.name();
         // The guards are needed because in SQL NULL OR TRUE is TRUE. For example, with x missing
         // and name 'b' against 'a', the SQL would keep the row without the guard, while the
         // engine gives the condition no value and drops it.
         return Pair{"MATCH (n:" + l + ") WHERE n.x < " + k + " OR NOT (n.name = '" + nm + "') RETURN n",
                     // A missing property gives the whole condition no value.
                     "SELECT id FROM " + l + " WHERE x IS NOT NULL AND name IS NOT NULL AND (x < " + k +
                         " OR NOT name = '" + nm + "')"};
       }},
      {"where with NOT before unparenthesised comparisons",
       [](Draw& d) {
         // NOT binds looser than a comparison and tighter than AND, as in SQL.
         std::string gql, sql;
         // These flags record which properties the condition reads, so that only those get an IS
         // NOT NULL guard.
         bool uses_x = false, uses_name = false;
         // d.rng() % 3 gives 0, 1 or 2, so a condition has one to three atoms.
         const int atoms = 1 + static_cast<int>(d.rng() % 3);
         for (int i = 0; i < atoms; ++i) {
           if (i > 0) {
             // The same connective goes into both texts with no parentheses added, so AND must
             // bind tighter than OR in the engine as it does in SQL.
             const std::string join = d.pick({" AND ", " OR "});
             gql += join;
             sql += join;
           }
           // Single NOT appears twice among four choices, so an atom gets one NOT half the time,
           // and none or two a quarter of the time each.
           const std::string nots = d.pick({"", "NOT ", "NOT ", "NOT NOT "});
           gql += nots;
           sql += nots;
           // One atom in three compares name; the others compare x.
           if (d.rng() % 3 == 0) {
             const std::string op = d.pick({"=", "<>"}), nm = d.name();
             gql += "n.name " + op + " '" + nm + "'";
             sql += "name " + op + " '" + nm + "'";
             uses_name = true;
           } else {
             const std::string op = d.pick({"=", "<>", "<", "<=", ">", ">="}), k = d.k();
             // The minus is applied to both operands, as in "-n.x < -3", so unary minus on a
             // property and on a literal is tested the same way in both languages.
             const std::string neg = d.pick({"", "-"});
             gql += neg + "n.x " + op + " " + neg + k;
             sql += neg + "x " + op + " " + neg + k;
             uses_x = true;
           }
         }
         // The label is drawn after the atoms, so moving this draw changes every query a seed
         // produces.
         auto l = d.label();
         // A missing property gives the whole condition no value.
         std::string present = std::string(uses_x ? "x IS NOT NULL AND " : "") +
                               (uses_name ? "name IS NOT NULL AND " : "");
         return Pair{"MATCH (n:" + l + ") WHERE " + gql + " RETURN n",
                     "SELECT id FROM " + l + " WHERE " + present + "(" + sql + ")"};
       }},
      {"where on an edge property",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k(1, 5);
         // k is drawn from 1 to 5 here, the range used for the edge property w.
         return Pair{"MATCH (a:" + l + ")-[e:" + t + "]->(b) WHERE e.w >= " + k + " RETURN a, b, e.w",
                     "SELECT a.id, e.dst, e.w FROM " + l + " a JOIN " + t + " e ON e.src = a.id WHERE e.w >= " + k};
       }},
      {"where comparing two variables",
       [](Draw& d) {
         auto t = d.type();
         // Neither end has a label, so both ends join the nodes table; edges whose ends lack x
         // drop out on both sides.
         return Pair{"MATCH (a)-[:" + t + "]->(b) WHERE a.x < b.x RETURN a.x, b.x",
                     "SELECT a.x, b.x FROM nodes a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON b.id = e.dst " +
                         "WHERE a.x < b.x"};
       }},
      {"pattern property maps",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), nm = d.name(), k = d.k();
         // The property maps become equalities in the SQL WHERE clause, so nodes missing name or x
         // never match.
         return Pair{"MATCH (n:" + l + " {name: '" + nm + "'})-[:" + t + "]->(m {x: " + k + "}) RETURN n, m",
                     "SELECT n.id, m.id FROM " + l + " n JOIN " + t + " e ON e.src = n.id JOIN nodes m ON m.id = " +
                         "e.dst WHERE n.name = '" + nm + "' AND m.x = " + k};
       }},
      {"equalities on the start node, one a float",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k(), k2 = d.k(), nm = d.name();
         // The engine gets a float literal such as 3.0 where SQL compares with the integer 3, so
         // the engine must treat the two as equal. The name equality is written with its operands
         // reversed.
         return Pair{"MATCH (a:" + l + " {x: " + k + ".0})-[:" + t + "]->(b) WHERE '" + nm + "' = a.name AND b.x > " +
                         k2 + " RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON b.id = " +
                         "e.dst WHERE a.x = " + k + " AND a.name = '" + nm + "' AND b.x > " + k2};
       }},
      {"anchored count",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // With no matching rows, SQL COUNT(*) still gives one row holding 0, and the engine's
         // count must do the same.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WHERE a.x = " + k + " RETURN count(b)",
                     "SELECT count(*) FROM " + l + " a JOIN " + t + " e ON e.src = a.id WHERE a.x = " + k};
       }},
      {"every label of a node, also on the target",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type();
         // The labels are listed in opposite orders on the two ends, and the SQL checks each
         // membership with IN subqueries.
         return Pair{"MATCH (a:" + l + ":" + m + ")-[:" + t + "]->(b:" + m + ":" + l + ") RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id WHERE a.id IN " +
                         "(SELECT id FROM " + m + ") AND e.dst IN (SELECT id FROM " + l + ") AND e.dst IN " +
                         "(SELECT id FROM " + m + ")"};
       }},
      {"several edge types",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // If t equals u, the IN list repeats a value; that does not double any row, and the
         // engine must not double it either.
         return Pair{"MATCH (a:" + l + ")-[e:" + t + ":" + u + "]->(b) RETURN e, b",
                     "SELECT e.id, e.dst FROM " + l + " a JOIN edges e ON e.src = a.id WHERE e.type IN ('" + t +
                         "', '" + u + "')",
                     false, "Edge,Node"};
       }},
      {"comma patterns without shared variables",
       [](Draw& d) {
         auto l = d.label(), m = d.label();
         // The comma gives a cross product that is then filtered on x, so a node missing x pairs
         // with nothing.
         return Pair{"MATCH (a:" + l + "), (b:" + m + ") WHERE a.x = b.x RETURN a, b",
                     "SELECT a.id, b.id FROM " + l + " a, " + m + " b WHERE a.x = b.x"};
       }},
      {"comma patterns sharing a variable",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // The second pattern starts at b, so SQL joins e2 on e1.dst.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b), (b)-[:" + u + "]->(c) RETURN a, b, c",
                     "SELECT a.id, e1.dst, e2.dst FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.src = e1.dst"};
       }},
      {"two MATCH clauses sharing a variable",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // The second MATCH is joined on a, which gives the same rows as a single pattern.
         return Pair{"MATCH (a:" + l + ") MATCH (a)-[:" + t + "]->(b) RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id"};
       }},
      {"optional match",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // The LEFT JOIN gives a NULL dst to an a with no edge of type t, so the engine's null b
         // must render like SQL's NULL. Both columns are still typed Node.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a LEFT JOIN " + t + " e ON e.src = a.id", false,
                     "Node,Node"};
       }},
      {"optional match with a where",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // The WHERE belongs to the OPTIONAL MATCH, so SQL filters inside q before the LEFT JOIN.
         // An a whose neighbours all fail still appears once with a null b.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) WHERE b.x > " + k + " RETURN a, b",
                     "SELECT a.id, q.dst FROM " + l + " a LEFT JOIN (SELECT e.src, e.dst FROM " + t +
                         " e JOIN nodes b ON b.id = e.dst WHERE b.x > " + k + ") q ON q.src = a.id"};
       }},
      {"optional match with a where over an earlier variable",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type();
         // The condition reads the earlier variable c, so it goes into the ON clause of the LEFT
         // JOIN beside the start join.
         return Pair{"MATCH (a:" + l + "), (c:" + m + ") OPTIONAL MATCH (a)-[:" + t +
                         "]->(b) WHERE b.x = c.x RETURN a, c, b",
                     "SELECT a.id, c.id, q.dst FROM " + l + " a CROSS JOIN " + m + " c LEFT JOIN (SELECT e.src, e.dst, " +
                         "b.x FROM " + t + " e JOIN nodes b ON b.id = e.dst) q ON q.src = a.id AND q.x = c.x"};
       }},
      {"match on from an optional node",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // The later MATCH on b drops the rows where b is null, so SQL uses inner joins
         // throughout.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) MATCH (b)-[:" + u +
                         "]->(c) RETURN a, b, c",
                     "SELECT a.id, e1.dst, e2.dst FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.src = e1.dst"};
       }},
      {"match on from an optional node through a with",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // Passing through WITH does not keep the null b rows either, so SQL uses inner joins as
         // above.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) WITH a, b MATCH (b)<-[:" + u +
                         "]-(c) RETURN a, b, c",
                     "SELECT a.id, e1.dst, e2.src FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.dst = e1.dst"};
       }},
      {"match on from an optional node in both directions",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // The last hop has no type or direction, so it reads UND starting from e1.dst.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) MATCH (b)-[]-(c) RETURN a, b, c",
                     "SELECT a.id, e1.dst, u.d FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN UND u " +
                         "ON u.s = e1.dst"};
       }},
      {"match joined on an optional node",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), u = d.type();
         // Binding b again through c's pattern removes the null b rows, as an inner join does.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) MATCH (c:" + m + ")-[:" + u +
                         "]->(b) RETURN a, b, c",
                     "SELECT a.id, e1.dst, c.id FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.dst = e1.dst JOIN " + m + " c ON c.id = e2.src"};
       }},
      {"bare match of an optional node",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // A bare MATCH (b) also drops the rows where b is null.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) WITH a, b MATCH (b) RETURN a, b",
                     "SELECT a.id, e1.dst FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id"};
       }},
      {"exists from an optional node",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), u = d.type();
         // SQL keeps the rows where e1.dst IS NULL, so NOT EXISTS from a null node counts as true.
         // Only the wider pattern, to any node, is checked, because it failing implies the
         // labelled one fails.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) WITH a, b WHERE NOT EXISTS { MATCH (b)-[:" +
                         u + "]->(:" + m + ") } AND NOT EXISTS { MATCH (b)-[:" + u + "]->() } RETURN a, b",
                     "SELECT a.id, e1.dst FROM " + l + " a LEFT JOIN " + t + " e1 ON e1.src = a.id WHERE " +
                         "e1.dst IS NULL OR e1.dst NOT IN (SELECT src FROM " + u + ")"};
       }},
      {"optional match counted",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // COUNT(e.dst) skips NULL, so an a with no edge gets 0, not 1. Types must be Node and
         // Int64.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) RETURN a, count(b) AS c",
                     "SELECT a.id, COUNT(e.dst) FROM " + l + " a LEFT JOIN " + t + " e ON e.src = a.id GROUP BY a.id",
                     false, "Node,Int64"};
       }},
      {"optional match counted from the far end",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type();
         // The label on the far end is applied in the subquery before the LEFT JOIN, so an a
         // reached only from non-m nodes gets 0.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (b:" + m + ")-[:" + t + "]->(a) RETURN a, count(b) AS c",
                     "SELECT a.id, COUNT(q.src) FROM " + l + " a LEFT JOIN (SELECT e.src, e.dst FROM " + t + " e JOIN " +
                         m + " b ON b.id = e.src) q ON q.dst = a.id GROUP BY a.id",
                     false, "Node,Int64"};
       }},
      {"optional match from its far end, its edges counted",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type();
         // Counting e goes through q.id, which is NULL only where the LEFT JOIN found nothing.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (b:" + m + ")-[e:" + t + "]->(a) RETURN a, count(e) AS c",
                     "SELECT a.id, COUNT(q.id) FROM " + l + " a LEFT JOIN (SELECT e.id, e.dst FROM " + t + " e JOIN " +
                         m + " b ON b.id = e.src) q ON q.dst = a.id GROUP BY a.id",
                     false, "Node,Int64"};
       }},
      {"grouped aggregates",
       [](Draw& d) {
         auto l = d.label();
         // COALESCE turns SQL's NULL sum, for a group whose x are all missing, into 0, the value
         // the engine's sum must give. MIN, MAX and AVG stay NULL in that case.
         return Pair{"MATCH (n:" + l + ") RETURN n.name, count(n), count(n.x), sum(n.x), min(n.x), max(n.x), avg(n.x)",
                     "SELECT name, COUNT(*), COUNT(x), COALESCE(SUM(x), 0), MIN(x), MAX(x), AVG(x) FROM " + l +
                         " GROUP BY name"};
       }},
      {"aggregates without grouping",
       [](Draw& d) {
         auto l = d.label();
         // Without grouping, both sides give exactly one row even when no node has the label:
         // counts 0, sum 0 and max NULL.
         return Pair{"MATCH (n:" + l + ") RETURN count(n) AS c, count(n.name), sum(n.x) AS s, max(n.name)",
                     "SELECT COUNT(*), COUNT(name), COALESCE(SUM(x), 0), MAX(name) FROM " + l};
       }},
      {"count limited after counting",
       [](Draw& d) {
         auto l = d.label();
         // Aggregation yields one row, so LIMIT 1 removes nothing; the SQL has no LIMIT.
         return Pair{"MATCH (n:" + l + ") RETURN count(n) LIMIT 1", "SELECT COUNT(*) FROM " + l};
       }},
      {"grouped over a hop, ordered by the aggregate",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // ASC NULLS LAST states where the engine must put missing names when sorting ascending.
         // Because ordered is true, the row order itself is compared.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) RETURN b.name AS nm, count(a) AS c ORDER BY c DESC, nm",
                     "SELECT b.name AS nm, COUNT(*) AS c FROM " + l + " a JOIN " + t +
                         " e ON e.src = a.id JOIN nodes b ON b.id = e.dst GROUP BY b.name ORDER BY c DESC, " +
                         "nm ASC NULLS LAST",
                     true};
       }},
      {"top groups",
       [](Draw& d) {
         auto n = d.k(1, 3);
         // Ties on the count are broken by name with missing names last, so for a LIMIT from 1 to
         // 3 the kept rows are fixed.
         return Pair{"MATCH (n) RETURN n.name AS nm, count(n) AS c ORDER BY c DESC, nm LIMIT " + n,
                     "SELECT name AS nm, COUNT(*) AS c FROM nodes GROUP BY name ORDER BY c DESC, nm ASC NULLS LAST "
                     "LIMIT " + n,
                     true};
       }},
      {"order by a property, skip and limit",
       [](Draw& d) {
         auto l = d.label(), s = d.k(0, 4), n = d.k(0, 6);
         // SKIP s LIMIT n maps to LIMIT n OFFSET s, and n may be 0, which gives no rows. The DESC
         // sort puts missing x first, so the engine must too.
         return Pair{"MATCH (n:" + l + ") RETURN n, n.x ORDER BY n.x DESC, n SKIP " + s + " LIMIT " + n,
                     "SELECT id, x FROM " + l + " ORDER BY x DESC NULLS FIRST, id LIMIT " + n + " OFFSET " + s, true,
                     "Node,Any"};
       }},
      {"order by an alias",
       [](Draw& d) {
         auto n = d.k(1, 8);
         // The alias nm is sorted like the property it names, with missing names last; the node
         // breaks ties by id.
         return Pair{"MATCH (n) RETURN n.name AS nm, n ORDER BY nm, n LIMIT " + n,
                     "SELECT name, id FROM nodes ORDER BY name ASC NULLS LAST, id LIMIT " + n, true};
       }},
      {"order by a property not returned",
       [](Draw& d) {
         auto l = d.label();
         // Sorting by properties that are not returned must work, with name descending, missing
         // names first and ties broken by x and then by id.
         return Pair{"MATCH (n:" + l + ") RETURN n ORDER BY n.name DESC, n.x, n",
                     "SELECT id FROM " + l + " ORDER BY name DESC NULLS FIRST, x ASC NULLS LAST, id", true};
       }},
      {"return distinct",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // Duplicate pairs collapse, including pairs in which either value is missing.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) RETURN DISTINCT b.name, b.x",
                     "SELECT DISTINCT b.name, b.x FROM " + l + " a JOIN " + t +
                         " e ON e.src = a.id JOIN nodes b ON b.id = e.dst"};
       }},
      {"with projecting and filtering an alias",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // ax is a.x under another name, so filtering the alias is the same as filtering a.x. Its
         // column type is Any.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WITH b, a.x AS ax WHERE ax > " + k + " RETURN b, ax",
                     "SELECT e.dst, a.x FROM " + l + " a JOIN " + t + " e ON e.src = a.id WHERE a.x > " + k, false,
                     "Node,Any"};
       }},
      {"with distinct",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // DISTINCT on b alone collapses every path that ends at the same node.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WITH DISTINCT b RETURN b",
                     "SELECT DISTINCT e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id"};
       }},
      {"grouped count over a hop",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // Groups are formed by a.name, so all nodes missing a name form one group, as SQL's NULL
         // group does.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) RETURN a.name, count(b)",
                     "SELECT a.name, COUNT(*) FROM " + l + " a JOIN " + t + " e ON e.src = a.id GROUP BY a.name", false,
                     "Any,Int64"};
       }},
      {"count of an undirected hop to a label, per node",
       [](Draw& d) {
         auto m = d.label();
         // UND is read with s as the counted node; the per-node counts must match u.s grouping.
         return Pair{"MATCH (a)-[e]-(b:" + m + ") RETURN a, count(e)",
                     "SELECT u.s, COUNT(*) FROM UND u JOIN " + m + " b ON b.id = u.d GROUP BY u.s", false,
                     "Node,Int64"};
       }},
      {"incoming count to two labels from filtered starts",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), k = d.k();
         // count() with no argument counts rows. b must carry both l and m, checked through two IN
         // subqueries.
         return Pair{"MATCH (a:" + l + ")<-[:" + t + "]-(b:" + l + ":" + m + ") WHERE a.x > " + k + " RETURN count()",
                     "SELECT COUNT(*) FROM " + l + " a JOIN " + t + " e ON e.dst = a.id WHERE a.x > " + k +
                         " AND e.src IN (SELECT id FROM " + l + ") AND e.src IN (SELECT id FROM " + m + ")"};
       }},
      {"two-hop count per start",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // Each path counts once, so a middle node reached twice is counted twice.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b)-[:" + u + "]->(c) RETURN a, count(c)",
                     "SELECT a.id, COUNT(*) FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.src = e1.dst GROUP BY a.id"};
       }},
      {"optional count of edges to a label",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type();
         // The label on b is applied inside q, so an a whose t edges all lead to non-m nodes still
         // gets a row with 0.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[e:" + t + "]->(b:" + m + ") RETURN a.name, count(e)",
                     "SELECT a.name, COUNT(q.id) FROM " + l + " a LEFT JOIN (SELECT e.id, e.src FROM " + t + " e JOIN " +
                         m + " b ON b.id = e.dst) q ON q.src = a.id GROUP BY a.name",
                     false, "Any,Int64"};
       }},
      {"counts filtered after counting",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // The WHERE after the WITH filters on the count, which is SQL's HAVING.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WITH a, count(b) AS n WHERE n > 1 RETURN a, n",
                     "SELECT a.id, COUNT(*) FROM " + l + " a JOIN " + t + " e ON e.src = a.id GROUP BY a.id " +
                         "HAVING COUNT(*) > 1"};
       }},
      {"conditions on each node of two hops",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type(), k = d.k(), k2 = d.k(), nm = d.name();
         // The constant term 2 > 1 has no SQL counterpart and must leave the rows unchanged.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b)-[:" + u + "]->(c) WHERE a.x > " + k + " AND c.x < " + k2 +
                         " AND b.name <> '" + nm + "' AND 2 > 1 RETURN a, b, c",
                     "SELECT a.id, e1.dst, e2.dst FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN nodes b ON "
                         "b.id = e1.dst JOIN " + u + " e2 ON e2.src = e1.dst JOIN nodes c ON c.id = e2.dst WHERE a.x > " +
                         k + " AND c.x < " + k2 + " AND b.name <> '" + nm + "'"};
       }},
      {"a disjunction over both ends beside a condition on one",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k(), nm = d.name();
         // Only the disjunction needs guards. e.w > 2 and the name test are joined by AND, where a
         // NULL already drops the row in SQL.
         return Pair{"MATCH (a:" + l + ")-[e:" + t + "]->(b) WHERE (a.x > " + k + " OR b.x > " + k + ") AND e.w > 2 " +
                         "AND a.name <> '" + nm + "' RETURN a, e, b",
                     // A missing property gives the disjunction no value.
                     "SELECT a.id, e.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON " +
                         "b.id = e.dst WHERE a.x IS NOT NULL AND b.x IS NOT NULL AND (a.x > " + k + " OR b.x > " + k +
                         ") AND e.w > 2 AND a.name <> '" + nm + "'"};
       }},
      {"optional match, then conditions on both sides",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k(), k2 = d.k();
         // The WHERE follows WITH, so it is not part of the optional match; b.x < k2 on a null b
         // has no value and drops the row, like the SQL WHERE after its LEFT JOINs.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) WITH a, b WHERE a.x > " + k +
                         " AND b.x < " + k2 + " RETURN a, b",
                     "SELECT a.id, b.id FROM " + l + " a LEFT JOIN " + t + " e ON e.src = a.id LEFT JOIN nodes b ON " +
                         "b.id = e.dst WHERE a.x > " + k + " AND b.x < " + k2};
       }},
      {"optional match whose where reads both sides",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // The condition comparing b with a cannot go into q, so it goes into the ON clause; the
         // condition on b alone goes into q.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) WHERE b.x > a.x AND b.x < " + k +
                         " RETURN a, b",
                     "SELECT a.id, q.dst FROM " + l + " a LEFT JOIN (SELECT e.src, e.dst, b.x FROM " + t + " e JOIN " +
                         "nodes b ON b.id = e.dst WHERE b.x < " + k + ") q ON q.src = a.id AND q.x > a.x"};
       }},
      {"with renaming, a condition on each",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k(), k2 = d.k();
         // Conditions on the renamed ax and on b.x both map to the source properties in SQL.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WITH a.x AS ax, b WHERE ax > " + k + " AND b.x < " + k2 +
                         " RETURN ax, b",
                     "SELECT a.x, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON b.id = e.dst " +
                         "WHERE a.x > " + k + " AND b.x < " + k2};
       }},
      {"exists beside a condition on the reached node",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type(), k = d.k();
         // EXISTS and NOT EXISTS become IN and NOT IN over the u table's src and dst columns.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WHERE EXISTS { MATCH (a)-[:" + u + "]->() } AND b.x > " + k +
                         " AND NOT EXISTS { MATCH (b)<-[:" + u + "]-() } RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON b.id = e.dst " +
                         "WHERE a.id IN (SELECT src FROM " + u + ") AND b.x > " + k + " AND e.dst NOT IN (SELECT dst FROM " +
                         u + ")"};
       }},
      {"aggregates aliased like incoming variables",
       [](Draw& d) {
         auto l = d.label();
         // The aliases reuse incoming names: the first returned column groups by the earlier c,
         // which is n.x, while count(n) and sum(n.x) still read the node and its x.
         return Pair{"MATCH (n:" + l + ") WITH n.x AS c, n RETURN c AS x, count(n) AS c, sum(n.x) AS n",
                     "SELECT x, COUNT(*), COALESCE(SUM(x), 0) FROM " + l + " GROUP BY x"};
       }},
      {"an aggregate alias in a with naming a grouping key's variable",
       [](Draw& d) {
         auto l = d.label(), t = d.type();
         // In the second WITH, c is first read as the incoming grouping key and then names the
         // count, so the key is b.name and the count is per name.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WITH b.name AS c, a WITH c AS nm, count(a) AS c "
                         "RETURN nm, c",
                     "SELECT b.name, COUNT(*) FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON " +
                         "b.id = e.dst GROUP BY b.name"};
       }},
      {"aggregates of a property beside columns named like it",
       [](Draw& d) {
         auto l = d.label();
         // The extra columns n_x and n_name must not be taken for n.x or n.name; they are dropped
         // before RETURN and must not change the grouping.
         return Pair{"MATCH (n:" + l + ") WITH n, n.x + 100 AS n_x, 'zz' AS n_name "
                         "RETURN n.name, sum(n.x) AS s, max(n.x) AS m",
                     "SELECT name, COALESCE(SUM(x), 0), MAX(x) FROM " + l + " GROUP BY name"};
       }},
      {"exists reading a variable its pattern does not bind",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type();
         const std::string op = d.pick({"EXISTS", "NOT EXISTS"});
         // The inner pattern reads z, which it does not bind, so SQL correlates on both a and z;
         // the same keyword is used on both sides.
         return Pair{"MATCH (a:" + l + "), (z:" + m + ") WHERE " + op + " { MATCH (a)-[:" + t +
                         "]->(b) WHERE b.x > z.x } RETURN a, z",
                     "SELECT a.id, z.id FROM " + l + " a, " + m + " z WHERE " + op + " (SELECT 1 FROM " + t +
                         " e JOIN nodes b ON b.id = e.dst WHERE e.src = a.id AND b.x > z.x)"};
       }},
      {"exists reading a value of a with, a missing one included",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // When x is missing, k has no value, so both b.x > k and k <> 2 fail. EXISTS is then
         // false and the row drops, as with SQL's NULL.
         return Pair{"MATCH (a:" + l + ") WITH a, a.x AS k WHERE EXISTS { MATCH (a)-[:" + t + "]->(b) WHERE b.x > " +
                         k + " AND k <> 2 } RETURN a, k",
                     // A missing x is no value, which never compares, as SQL's NULL here.
                     "SELECT a.id, a.x FROM " + l + " a WHERE EXISTS (SELECT 1 FROM " + t +
                         " e JOIN nodes b ON b.id = e.dst WHERE e.src = a.id AND b.x > " + k + " AND a.x <> 2)"};
       }},
      {"exists written from its far end, with a label and a condition there",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), k = d.k();
         const std::string op = d.pick({"EXISTS", "NOT EXISTS"});
         // The subquery is written from b towards a, so SQL joins m on e.dst and correlates on
         // e.src.
         return Pair{"MATCH (a:" + l + ") WHERE " + op + " { MATCH (b:" + m + ")<-[:" + t + "]-(a) WHERE b.x > " + k +
                         " } RETURN a",
                     "SELECT a.id FROM " + l + " a WHERE " + op + " (SELECT 1 FROM " + t + " e JOIN " + m +
                         " b ON b.id = e.dst WHERE e.src = a.id AND b.x > " + k + ")"};
       }},
      {"sums over a chain grouped by its far end's property",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), u = d.type();
         // Every aggregate is over b, grouped by c.name; COUNT(b.x) counts only the b nodes that
         // have x.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b:" + m + ")-[:" + u +
                         "]->(c) RETURN c.name, count(a), sum(b.x), min(b.x), max(b.name), avg(b.x), count(b.x)",
                     "SELECT c.name, COUNT(*), COALESCE(SUM(b.x), 0), MIN(b.x), MAX(b.name), AVG(b.x), COUNT(b.x) "
                     "FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN " + m + " b ON b.id = e.dst JOIN " + u +
                         " f ON f.src = b.id JOIN nodes c ON c.id = f.dst GROUP BY c.name"};
       }},
      {"optional match whose exists starts at a node another one left null",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // The NOT EXISTS reads b from the first optional match, so SQL puts it into the ON clause
         // of the second LEFT JOIN. A null b makes it true.
         return Pair{"MATCH (a:" + l + ") OPTIONAL MATCH (a)-[:" + t + "]->(b) OPTIONAL MATCH (a)-[:" + u +
                         "]->(c) WHERE NOT EXISTS { MATCH (b)-[:" + t + "]->() } RETURN a, b, c",
                     "SELECT a.id, e1.dst, q.dst FROM " + l + " a LEFT JOIN " + t + " e1 ON e1.src = a.id LEFT JOIN " +
                         u + " q ON q.src = a.id AND (e1.dst IS NULL OR e1.dst NOT IN (SELECT src FROM " + t + "))"};
       }},
      {"match after with",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // The WITH filter on a runs before the hop, which SQL expresses as a WHERE on a.
         return Pair{"MATCH (a:" + l + ") WITH a WHERE a.x < " + k + " MATCH (a)-[:" + t + "]->(b) RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id WHERE a.x < " + k};
       }},
      {"a chain counted at its middle node",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), n = d.label(), t = d.type(), u = d.type(), k = d.k();
         // The condition sits on the middle node, and the labels on all three nodes are inner
         // joins.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b:" + m + ")-[:" + u + "]->(c:" + n + ") WHERE b.x < " + k +
                         " RETURN count(c)",
                     "SELECT COUNT(*) FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + m +
                         " b ON b.id = e1.dst JOIN " + u + " e2 ON e2.src = b.id JOIN " + n + " c ON c.id = e2.dst " +
                         "WHERE b.x < " + k};
       }},
      {"a chain counted per property of its middle node",
       [](Draw& d) {
         auto m = d.label(), t = d.type(), u = d.type();
         // Both hops point at b, so SQL starts from e1's destination and joins e2 on the same
         // node.
         return Pair{"MATCH (a)-[:" + t + "]->(b)<-[:" + u + "]-(c:" + m + ") RETURN b.name, count(a)",
                     "SELECT b.name, COUNT(*) FROM " + t + " e1 JOIN nodes b ON b.id = e1.dst JOIN " + u +
                         " e2 ON e2.dst = b.id JOIN " + m + " c ON c.id = e2.src GROUP BY b.name"};
       }},
      {"two hops from one node, counted per node",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // The two patterns share only a, so the count per a is the product of its t edges and its
         // u edges read through UND.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b), (a)-[:" + u + "]-(c) RETURN a, count()",
                     "SELECT a.id, COUNT(*) FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN UND u2 ON " +
                         "u2.s = a.id AND u2.type = '" + u + "' GROUP BY a.id"};
       }},
      {"a hop counted from its far end",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), k = d.k();
         // count(a) counts paths, so an a with several matching edges counts more than once.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WHERE b.x > " + k + " RETURN count(a)",
                     "SELECT COUNT(*) FROM " + l + " a JOIN " + t + " e ON e.src = a.id JOIN nodes b ON b.id = e.dst " +
                         "WHERE b.x > " + k};
       }},
      {"a chain through a node bound by an earlier clause",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), u = d.type(), k = d.k();
         // b is fixed by the first clause and the chain passes through it, so SQL starts from b
         // and joins both directions.
         return Pair{"MATCH (b:" + m + ") WHERE b.x < " + k + " WITH b MATCH (a:" + l + ")-[:" + t + "]->(b)-[:" + u +
                         "]->(c) RETURN count(c)",
                     "SELECT COUNT(*) FROM " + m + " b JOIN " + t + " e1 ON e1.dst = b.id JOIN " + l +
                         " a ON a.id = e1.src JOIN " + u + " e2 ON e2.src = b.id WHERE b.x < " + k};
       }},
      {"three hops counted at both ends of the middle one",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type(), k = d.k();
         // The alias x names the UND table and e names the last node; each path counts once per
         // b.name.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b)-[:" + u + "]->(c)-[]-(e) WHERE c.x > " + k +
                         " RETURN b.name, count(e)",
                     "SELECT b.name, COUNT(*) FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN nodes b ON " +
                         "b.id = e1.dst JOIN " + u + " e2 ON e2.src = b.id JOIN nodes c ON c.id = e2.dst JOIN UND x " +
                         "ON x.s = c.id WHERE c.x > " + k + " GROUP BY b.name"};
       }},
      {"two hops that may walk the same edge",
       [](Draw& d) {
         auto t = d.type();
         // There is no e1.id <> e2.id condition, so a path that uses one edge for both hops is
         // counted, and the engine's count must include it.
         return Pair{"MATCH (a)-[:" + t + "]->(b)<-[:" + t + "]-(c) RETURN count()",
                     "SELECT COUNT(*) FROM " + t + " e1 JOIN " + t + " e2 ON e2.dst = e1.dst"};
       }},
      {"an undirected chain through self-loops",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // SQL counts whatever pairs the two UND joins give, self-loop edges included, and the
         // engine's count must match that number.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]-(b)-[:" + u + "]-(c) RETURN count(c)",
                     "SELECT COUNT(*) FROM " + l + " a JOIN UND u1 ON u1.s = a.id AND u1.type = '" + t +
                         "' JOIN UND u2 ON u2.s = u1.d AND u2.type = '" + u + "'"};
       }},
      {"patterns joined at the counted node",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), u = d.type();
         // Each pair of edges meeting at b counts once, so a b with two t edges and three u edges
         // gives 6.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b), (c:" + m + ")-[:" + u + "]->(b) RETURN count(b)",
                     "SELECT COUNT(*) FROM " + l + " a JOIN " + t + " e1 ON e1.src = a.id JOIN " + u +
                         " e2 ON e2.dst = e1.dst JOIN " + m + " c ON c.id = e2.src"};
       }},
      {"a node by its id, and a hop from it",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), id = d.id();
         // The drawn id may match no node, in which case both sides return no rows.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) WHERE id(a) = " + id + " RETURN a, b",
                     "SELECT a.id, e.dst FROM " + l + " a JOIN " + t + " e ON e.src = a.id WHERE a.id = " + id};
       }},
      {"a node by its id after with, beside the rows before",
       [](Draw& d) {
         auto l = d.label(), id = d.id(), k = d.k();
         // The id is written as a float such as "7.0", so the engine must match it to the integer
         // id; the earlier rows form a cross product with the node found.
         return Pair{"MATCH (c:" + l + ") WHERE c.x < " + k + " WITH c MATCH (a) WITH c, a WHERE " + id +
                         ".0 = id(a) RETURN c, a",
                     "SELECT c.id, a.id FROM " + l + " c, nodes a WHERE c.x < " + k + " AND a.id = " + id};
       }},
      {"exists reaching a node by its id",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), id = d.id();
         // The EXISTS becomes an SQL check on e.dst; an id that no node has makes it false for
         // every a.
         return Pair{"MATCH (a:" + l + ") WHERE EXISTS { MATCH (a)-[:" + t + "]->(b) WHERE id(b) = " + id +
                         " } RETURN a",
                     "SELECT a.id FROM " + l + " a WHERE EXISTS (SELECT 1 FROM " + t + " e WHERE e.src = a.id AND " +
                         "e.dst = " + id + ")"};
       }},
      {"exists of one hop asking its far end and edge",
       [](Draw& d) {
         auto l = d.label(), m = d.label(), t = d.type(), k = d.k(), w = d.k(1, 5);
         const std::string op = d.pick({"EXISTS", "NOT EXISTS"});
         // The same k is used outside and inside the EXISTS, so a.x <> k and b.x > k are checked
         // against one drawn value.
         return Pair{"MATCH (a:" + l + ") WHERE a.x <> " + k + " AND " + op + " { MATCH (a)-[e:" + t + "]->(b:" + m +
                         ") WHERE b.x > " + k + " AND e.w >= " + w + " } RETURN a",
                     "SELECT a.id FROM " + l + " a WHERE a.x <> " + k + " AND " + op + " (SELECT 1 FROM " + t +
                         " e JOIN " + m + " b ON b.id = e.dst WHERE e.src = a.id AND b.x > " + k + " AND e.w >= " + w +
                         ")"};
       }},
      {"counts and sums per name of a chain's far end",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), u = d.type();
         // count(e) counts paths, because each path has exactly one e.
         return Pair{"MATCH (a:" + l + ")-[e:" + t + "]->(b)-[:" + u +
                         "]->(c) RETURN c.name, count(e), sum(b.x), min(b.x), max(b.name)",
                     "SELECT c.name, COUNT(*), COALESCE(SUM(b.x), 0), MIN(b.x), MAX(b.name) FROM " + l + " a JOIN " + t +
                         " e ON e.src = a.id JOIN nodes b ON b.id = e.dst JOIN " + u +
                         " f ON f.src = b.id JOIN nodes c ON c.id = f.dst GROUP BY c.name"};
       }},
      {"counts per node and its name, from the chain's other end",
       [](Draw& d) {
         auto t = d.type(), u = d.type();
         // SQL groups by c.id while also selecting c.name. Since a node has one name, this gives
         // the same groups as the engine's grouping by c.name and c.
         return Pair{"MATCH (c)<-[:" + u + "]-(b)<-[:" + t + "]-(a) RETURN c.name, c, count(a), sum(a.x)",
                     "SELECT c.name, c.id, COUNT(*), COALESCE(SUM(a.x), 0) FROM nodes c JOIN " + u +
                         " f ON f.dst = c.id JOIN " + t + " e ON e.dst = f.src JOIN nodes a ON a.id = e.src "
                         "GROUP BY c.id"};
       }},
      {"top nodes by a count",
       [](Draw& d) {
         auto l = d.label(), t = d.type(), n = d.k(1, 5);
         // Ties on the count are broken by a's id, so the rows kept by the LIMIT are fixed for the
         // ordered comparison.
         return Pair{"MATCH (a:" + l + ")-[:" + t + "]->(b) RETURN a, count(b) AS c ORDER BY c DESC, a LIMIT " + n,
                     "SELECT a.id, COUNT(*) AS c FROM " + l + " a JOIN " + t + " e ON e.src = a.id GROUP BY a.id " +
                         "ORDER BY c DESC, a.id LIMIT " + n,
                     true};
       }},
  };
}

// Each row is printed as "  (a, b)" on its own line, for failure messages.
std::string show(const Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += "  (";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? ", " : "") + r[i];
    out += ")\n";
  }
  return out;
}

// Graphs 1..100, ten to a case so that the cases run side by side.
constexpr int kGraphs = 100;
// Ten graphs per case gives 10 cases; the case for parameter 9 covers graphs 91 to 100.
constexpr int kGraphsPerCase = 10;

class DifferentialTest : public ::testing::TestWithParam<int> {};

// Every query runs with the planning switches on (the default) and off: the
// rows must not depend on them.
TEST_P(DifferentialTest, QueriesAgreeWithSqlite) {
  // For example, parameter 3 starts at graph 31.
  const int first_graph = GetParam() * kGraphsPerCase + 1;
  const auto all = templates();
  // Each option set below starts from the defaults with exactly one switch turned off.
  query::PlanOptions rows_counted;
  rows_counted.count_from_walk = false;
  query::PlanOptions written;
  written.order_patterns = false;
  query::PlanOptions scanned;
  scanned.index_seek = false;
  query::PlanOptions unweighted;
  unweighted.weighted_aggregates = false;
  query::PlanOptions exists_alone;
  exists_alone.exists_from_rows = false;
  query::PlanOptions exists_unshared;
  exists_unshared.share_exists_rows = false;
  query::PlanOptions ids_scanned;
  ids_scanned.id_seek = false;
  query::PlanOptions exists_matched;
  exists_matched.exists_walk = false;
  query::PlanOptions grouped_by_value;
  grouped_by_value.group_by_node = false;
  query::PlanOptions optional_alone;
  optional_alone.optional_from_rows = false;
  // Twelve variants in all, ending with PlanOptions::none(); every variant must return the same
  // rows as SQLite.
  const std::pair<const char*, query::PlanOptions> variants[] = {{"default plans", {}},
                                                                 {"counting rows", rows_counted},
                                                                 {"written order", written},
                                                                 {"without index seeks", scanned},
                                                                 {"aggregates over rows", unweighted},
                                                                 {"EXISTS on its own", exists_alone},
                                                                 {"EXISTS rows made again", exists_unshared},
                                                                 {"ids scanned", ids_scanned},
                                                                 {"EXISTS matched", exists_matched},
                                                                 {"grouped by value only", grouped_by_value},
                                                                 {"optional side on its own", optional_alone},
                                                                 {"plain plans", query::PlanOptions::none()}};
  for (int seed = first_graph; seed < first_graph + kGraphsPerCase; ++seed) {
    // The rng seed is seed × 7919. Draw uses the same rng after generate, so each graph and its
    // queries are fixed by the seed.
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 7919);
    RandomGraph graph = RandomGraph::generate(rng);
    auto store = core::LpgStore::with_config({});
    graph.load_into(*store);
    // The mirror is built from the same RandomGraph as the store, before any query runs.
    SqliteMirror sql(graph);
    // One session serves every template and variant of a graph; only its plan options change
    // between runs.
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    Draw draw{rng, graph};
    for (const auto& [what, make] : all) {
      // Each template is drawn once per graph, and every variant runs the same text, so any
      // mismatch comes from the options.
      const Pair p = make(draw);
      // The SQL runs once per pair, outside the variant loop, and its rows serve as the expected
      // result for all variants.
      Rows want = sql.query(p.sql);
      if (!p.ordered) std::sort(want.begin(), want.end());
      for (const auto& [variant, options] : variants) {
        SCOPED_TRACE(std::string(what) + " (graph " + std::to_string(seed) + ", " + variant + ")\n  " + p.gql +
                     "\n  " + p.sql);
        // The options are set before each execute, because the session keeps whatever was set
        // last.
        session.plan_options() = options;
        auto result = session.execute(p.gql);
        // ASSERT ends this case at the first failure, so the remaining graphs of the case are not
        // run.
        ASSERT_TRUE(result.ok()) << result.error().to_string();
        Rows got;
        for (const auto& row : result->rows) {
          std::vector<std::string> cells;
          for (const auto& v : row) cells.push_back(cell_text(v));
          got.push_back(std::move(cells));
        }
        if (!p.ordered) std::sort(got.begin(), got.end());
        // On a mismatch, both row sets are printed one row per line.
        ASSERT_EQ(got, want) << "engine:\n" << show(got) << "sqlite:\n" << show(want);
        if (!p.types.empty()) {
          std::string types;
          // The types are joined with commas and no spaces, to match strings such as "Node,Int64".
          for (const auto& t : result->column_types) types += (types.empty() ? "" : ",") + t.debug_string();
          EXPECT_EQ(types, p.types);
        }
      }
    }
  }
}

// Range(0, 10) gives the parameters 0 through 9, one per block of ten graphs.
INSTANTIATE_TEST_SUITE_P(Graphs, DifferentialTest, ::testing::Range(0, kGraphs / kGraphsPerCase),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // For example, parameter 0 is named "graphs_1_to_10".
                           const int first = info.param * kGraphsPerCase + 1;
                           return "graphs_" + std::to_string(first) + "_to_" +
                                  std::to_string(first + kGraphsPerCase - 1);
                         });

}  // namespace
}  // namespace velmora::pipeline_test
