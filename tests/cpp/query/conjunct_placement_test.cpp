// Where each part of a filter condition lands, per plan shape: translated
// queries after filter push-down, and hand-built plans for the operators a
// part must never pass.
#include "velmora/query/conjunct_placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plan_shape.h"
#include "velmora/query/optimizer.h"

namespace velmora::query {
namespace {

using E = LogicalExpression;
using common::Value;
using testing::shape;

// Places the conjuncts of a plan and renders the result through shape and renumbered, the text the
// expectations below are written in.
std::string placed(LogicalOperator op) { return testing::renumbered(shape(place_conjuncts(std::move(op)))); }

// Runs the optimizer's filter push-down before placement, so the expectations show placement after
// push-down. A translation error comes back as text starting "error: ", so the comparison fails
// showing it.
std::string placed(const char* query) {
  auto plan = translate(query);
  if (!plan.ok()) return "error: " + plan.error().to_string();
  return placed(Optimizer().push_filters_down(std::move(plan->root)));
}

// In an expected shape, " | " separates operators from input to output. A join lists its sides
// separated by " ; ", and LeftJoin may add its condition as a third part.
TEST(ConjunctPlacement, TranslatedShapes) {
  struct Row {
    const char* shape;
    const char* query;
    const char* placed;
  };
  // Several rows show where parts stop. In the aggregation row, a.age > 2 stays above Aggregate
  // although a is a key. In the first OPTIONAL MATCH row, b.y = 2 stays above the LeftJoin. In the
  // WITH row, the part on the renamed x stays above the Project.
  const Row rows[] = {
      {"one hop, a part on each end", "MATCH (a:P)-[:K]->(b:P) WHERE a.id = 1 AND b.age > 30 RETURN b",
       "Scan(a:P) | Filter(a.id = 1) | Expand(a-[:K]->b) | Filter(('P' IN labels(b)) AND (b.age > 30)) | Return(b)"},
      {"a part naming both ends", "MATCH (a)-[:K]->(b) WHERE a.x < b.x AND a.y = 1 RETURN b",
       "Scan(a) | Filter(a.y = 1) | Expand(a-[:K]->b) | Filter(a.x < b.x) | Return(b)"},
      {"a part naming nothing", "MATCH (a)-[:K]->(b) WHERE 1 = 1 AND b.x = 2 RETURN b",
       "Scan(a) | Filter(1 = 1) | Expand(a-[:K]->b) | Filter(b.x = 2) | Return(b)"},
      {"two hops, the first node", "MATCH (a:P)-[:K]->(b)-[:K]->(c) WHERE a.age < 30 RETURN c",
       "Scan(a:P) | Filter(a.age < 30) | Expand(a-[:K]->b) | Expand(b-[:K]->c) | Return(c)"},
      {"two hops, the middle node", "MATCH (a:P)-[:K]->(b)-[:K]->(c) WHERE b.age < 30 RETURN c",
       "Scan(a:P) | Expand(a-[:K]->b) | Filter(b.age < 30) | Expand(b-[:K]->c) | Return(c)"},
      {"two hops, an edge and the last node", "MATCH (a)-[e:K]->(b)-[:K]->(c) WHERE c.x = 2 AND e.w > 1 RETURN c",
       "Scan(a) | Expand(a-[e:K]->b) | Filter(e.w > 1) | Expand(b-[:K]->c) | Filter(c.x = 2) | Return(c)"},
      {"labels, property map and WHERE of one node become one filter",
       "MATCH (a:P)-[:K]->(b:Q:R {x: 1}) WHERE b.y = 2 RETURN b",
       "Scan(a:P) | Expand(a-[:K]->b) | Filter((('Q' IN labels(b)) AND ('R' IN labels(b))) AND ((b.x = 1) AND (b.y = 2)))"
       " | Return(b)"},
      {"comma patterns continuing a path", "MATCH (a:P)-[:K]->(b), (b)-[:K]->(c) WHERE a.x = 1 AND c.x = 2 RETURN c",
       "Scan(a:P) | Filter(a.x = 1) | Expand(a-[:K]->b) | Expand(b-[:K]->c) | Filter(c.x = 2) | Return(c)"},
      {"joined patterns, each side's parts", "MATCH (a:P), (b:Q) WHERE a.x = 1 AND b.y = 2 AND a.z = b.z RETURN a",
       "Join[Cross](Scan(a:P) | Filter(a.x = 1) ; Scan(b:Q) | Filter(b.y = 2)) | Filter(a.z = b.z) | Return(a)"},
      {"joined on a shared node", "MATCH (a:P)-[:K]->(b) MATCH (c:Q)-[:K]->(b) WHERE a.x = 1 AND c.x = 2 RETURN c",
       "Join[Inner b](Scan(a:P) | Filter(a.x = 1) | Expand(a-[:K]->b) ; Scan(c:Q) | Filter(c.x = 2) | "
       "Expand(c-[:K]->b)) | Return(c)"},
      {"OPTIONAL MATCH: the left side's part goes left, the optional side's stays above",
       "MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b) WITH a, b WHERE a.x = 1 AND b.y = 2 RETURN a",
       "LeftJoin(Scan(a:P) | Filter(a.x = 1) ; Scan(a) | Expand(a-[:K]->b)) | Filter(b.y = 2) | Project(a, b) | "
       "Return(a)"},
      {"OPTIONAL MATCH: its WHERE's optional-side part filters that side",
       "MATCH (a:P), (c:Q) OPTIONAL MATCH (a)-[:K]->(b) WHERE b.x = c.x AND b.y = 1 RETURN a",
       "LeftJoin(Join[Cross](Scan(a:P) ; Scan(c:Q)) ; Scan(a) | Expand(a-[:K]->b) | Filter(b.y = 1) ; (b.x = c.x)) | "
       "Return(a)"},
      {"MATCH after OPTIONAL MATCH", "MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b) MATCH (b)-[:L]->(c) "
       "WHERE a.x = 1 AND c.y = 2 RETURN c",
       "LeftJoin(Scan(a:P) | Filter(a.x = 1) ; Scan(a) | Expand(a-[:K]->b)) | Expand(b-[:L]->c) | Filter(c.y = 2) | "
       "Return(c)"},
      {"EXISTS from the start node", "MATCH (a:P)-[:K]->(b) WHERE EXISTS { MATCH (a)-[:L]->() } AND b.x = 1 RETURN b",
       "Scan(a:P) | FilterEXISTS{Scan(a) | Expand(a-[:L]->_0)} | Expand(a-[:K]->b) | Filter(b.x = 1) | Return(b)"},
      {"EXISTS from the reached node", "MATCH (a:P)-[:K]->(b) WHERE EXISTS { MATCH (b)-[:L]->() } AND a.x = 1 RETURN b",
       "Scan(a:P) | Filter(a.x = 1) | Expand(a-[:K]->b) | FilterEXISTS{Scan(b) | Expand(b-[:L]->_0)} | Return(b)"},
      {"WITH: a renamed name stays, a passed name sinks",
       "MATCH (a:P)-[:K]->(b) WITH a AS x, b WHERE x.age > 1 AND b.age > 2 RETURN x",
       "Scan(a:P) | Expand(a-[:K]->b) | Filter(b.age > 2) | Project(a AS x, b) | Filter(x.age > 1) | Return(x)"},
      {"WITH DISTINCT", "MATCH (a:P)-[:K]->(b) WITH DISTINCT a, b WHERE a.x = 1 RETURN b",
       "Scan(a:P) | Filter(a.x = 1) | Expand(a-[:K]->b) | Project(a, b) | Distinct | Return(b)"},
      {"aggregation: nothing crosses it",
       "MATCH (a:P)-[:K]->(b) WITH a, count(b) AS n WHERE n > 1 AND a.age > 2 RETURN a",
       "Scan(a:P) | Expand(a-[:K]->b) | Aggregate(a; Count(b) AS n) | Filter((n > 1) AND (a.age > 2)) | "
       "Project(a, n) | Return(a)"},
  };
  // The case name and query go into the failure message, so a failing row is found by its
  // description.
  for (const Row& row : rows) EXPECT_EQ(placed(row.query), row.placed) << row.shape << "\n  " << row.query;
}

// A node scan with no label and no input, rendered as Scan(v).
OperatorPtr scan(const char* v) { return box(NodeScanOp{v, std::nullopt, nullptr}); }
// An outgoing expansion over any edge type, rendered as Expand(a-->b) in the expectations below.
OperatorPtr expand(const char* from, const char* to, OperatorPtr input) {
  return box(ExpandOp{from, to, std::nullopt, ExpandDirection::Outgoing, std::nullopt, 1, 1, std::move(input)});
}
// The part v.x > 1. Its only variable is v, which decides where it may land.
E gt(const char* v) { return E::binary(E::property(v, "x"), BinaryOp::Gt, E::literal(Value::int64(1))); }
// Joins two parts with AND. The expected shapes show place_conjuncts handling each part
// separately.
E both(E l, E r) { return E::binary(std::move(l), BinaryOp::And, std::move(r)); }
LogicalOperator filter(E predicate, OperatorPtr input) { return FilterOp{std::move(predicate), std::move(input)}; }

// A part naming only the start node, over each operator it must not pass,
// stays directly above it; the other part lands above the expansion.
TEST(ConjunctPlacement, StaysAboveWhatChangesWhichRowsThereAre) {
  // Each entry wraps its input in one operator. The Aggregate groups by a and b, the Union has a
  // single input, and the Semi join's right side is a scan of c.
  const std::vector<std::pair<const char*, std::function<OperatorPtr(OperatorPtr)>>> barriers = {
      {"Limit", [](OperatorPtr in) { return box(LimitOp{uint64_t{3}, std::move(in)}); }},
      {"Skip", [](OperatorPtr in) { return box(SkipOp{uint64_t{3}, std::move(in)}); }},
      {"Sort", [](OperatorPtr in) { return box(SortOp{{}, std::move(in)}); }},
      {"Aggregate", [](OperatorPtr in) {
         std::vector<E> keys;
         keys.push_back(E::variable("a"));
         keys.push_back(E::variable("b"));
         return box(AggregateOp{std::move(keys), {}, std::move(in)});
       }},
      {"Union", [](OperatorPtr in) {
         UnionOp u;
         u.inputs.push_back(std::move(*in));
         return box(std::move(u));
       }},
      {"Semi join", [](OperatorPtr in) { return box(JoinOp{std::move(in), scan("c"), JoinType::Semi, {}}); }},
  };
  for (const auto& [what, over] : barriers) {
    // over builds a fresh copy of the same input, because the placed plan takes ownership of its
    // own tree.
    const std::string barrier = shape(*over(expand("a", "b", scan("a"))));
    // Neither part passes the wrapping operator, so the combined filter stays directly above it,
    // in its written order.
    EXPECT_EQ(placed(filter(both(gt("a"), gt("b")), over(expand("a", "b", scan("a"))))),
              barrier + " | Filter((a.x > 1) AND (b.x > 1))")
        << what;
  }
  // The same parts below a filter of their own sink as far as they may.
  EXPECT_EQ(placed(filter(both(gt("b"), gt("a")), box(filter(gt("b"), expand("a", "b", scan("a")))))),
            "Scan(a) | Filter(a.x > 1) | Expand(a-->b) | Filter((b.x > 1) AND (b.x > 1))");
  // A scan extending earlier rows: a part on those rows goes into them.
  EXPECT_EQ(placed(filter(both(gt("a"), gt("c")), box(NodeScanOp{"c", std::nullopt, expand("a", "b", scan("a"))}))),
            "Scan(a) | Filter(a.x > 1) | Expand(a-->b) | Scan(c) | Filter(c.x > 1)");
}

}  // namespace
}  // namespace velmora::query
