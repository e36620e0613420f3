// Which aggregations count their rows from the adjacency walk, the rows they
// count from and the hops they count: one row per query shape.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plan_shape.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/planner_count.h"
#include "velmora/query/translator.h"

namespace velmora::query {
namespace {

// The first aggregation of a plan, walking down the inputs.
const AggregateOp* first_aggregate(const LogicalOperator& root) {
  const LogicalOperator* op = &root;
  while (op) {
    if (const auto* a = std::get_if<AggregateOp>(&op->data)) return a;
    const LogicalOperator* next = nullptr;
    std::visit(
        [&](const auto& p) {
          if constexpr (requires { p.input; }) next = p.input.get();
        },
        op->data);
    op = next;
  }
  return nullptr;
}

// Nodes per label as the planner would estimate them; 1,000 without a label.
double estimate(const std::vector<std::string>& labels) {
  static const std::map<std::string, double> kNodes = {{"Few", 2}, {"Many", 5000}};
  double n = 1000;
  for (const auto& l : labels) {
    auto it = kNodes.find(l);
    n = std::min(n, it == kNodes.end() ? 100.0 : it->second);
  }
  return n;
}

std::string hop_text(const CountedHop& h) {
  std::string out = h.from;
  for (const auto& l : h.source_labels) out += ":" + l;
  out += h.direction == ExpandDirection::Incoming ? "<-" : "-";
  if (h.edge_type) out += "[" + *h.edge_type + "]";
  if (!h.edge_types.empty()) {
    std::string types;
    for (const auto& t : h.edge_types) types += (types.empty() ? "" : "|") + t;
    out += "[" + types + "]";
  }
  out += h.direction == ExpandDirection::Outgoing ? "->" : "-";
  out += "(";
  for (const auto& l : h.target_labels) out += ":" + l;
  return out + ")";
}

// "rows", or "<the rows> ; <each counted hop>[ ; optional]", for the plan as
// push-down leaves it and, when `placed`, with conditions placed part by part;
// `lists_incoming`: the store walks edges from their targets too.
std::string plan_of(const std::string& query, bool placed, bool lists_incoming = true, bool weighted = false,
                    bool summed = false) {
  auto plan = translate(query);
  if (!plan.ok()) return plan.error().to_string();
  LogicalPlan optimized = Optimizer().optimize(std::move(*plan));
  if (placed) optimized.root = place_conjuncts(std::move(optimized.root));
  const AggregateOp* aggregate = first_aggregate(optimized.root);
  if (!aggregate) return "no aggregation";
  auto count = count_plan(*aggregate, estimate, lists_incoming, placed, weighted, summed);
  if (!count) return "rows";
  std::string out = testing::renumbered(testing::shape(count->rows)) + " ;";
  for (size_t i = 0; i < count->hops.size(); ++i) out += (i ? ", " : " ") + hop_text(count->hops[i]);
  if (count->optional) out += " ; optional";
  if (count->one_row_per_group) out += " ; a group per row";
  std::string weights;
  for (bool w : count->weighted) weights += w ? "w" : "c";
  if (weights.find('w') != std::string::npos) out += " ; " + weights;
  if (!count->summed.empty()) {
    out += " ; sums";
    for (const auto& v : count->summed) {
      if (!v) {
        out += " -";
      } else if (!v->factor) {
        out += " " + v->property;
      } else {
        const std::string factor = testing::shape(*v->factor);
        out += " " + (v->factor_left ? factor + "*" + v->property : v->property + "*" + factor);
      }
    }
  }
  return out;
}

TEST(CountPlanTest, ShapesThatCountFromTheWalk) {
  struct Case {
    const char* query;
    const char* plan;
    const char* unplaced = nullptr;  // when conditions left in place read otherwise
  };
  const std::vector<Case> cases = {
      // One hop: counted from the end with fewer nodes, the start when alike.
      {"MATCH (a)-[:R]->(b) RETURN count(b)", "Scan(a) ; a-[R]->()"},
      {"MATCH (a)-[:R]->(b) RETURN count()", "Scan(a) ; a-[R]->()"},
      {"MATCH (a)-[:R]->(b) RETURN count(a)", "Scan(a) ; a-[R]->()"},
      {"MATCH (a)<-[e]-(b) RETURN count(e), count(b)", "Scan(a) ; a<--()"},
      {"MATCH (a:P)-[:R]->(b:P) RETURN count(b)", "Scan(a:P) ; a-[R]->(:P)"},
      {"MATCH (a:Many)-[:R]->(b:Few) RETURN count()", "Scan(b:Few) ; b<-[R]-(:Many)"},
      {"MATCH (a:Few)-[:R]-(b:Many) RETURN count()", "Scan(a:Few) ; a-[R]-(:Many)"},
      {"MATCH (a:Many)<-[:R]-(b:P:Q) RETURN count()", "Scan(b:P) | Filter('Q' IN labels(b)) ; b-[R]->(:Many)"},
      // One hop from a node that groups or has conditions.
      {"MATCH (a)-[:R]-(b) RETURN a, count(b)", "Scan(a) ; a-[R]-() ; a group per row"},
      {"MATCH (a:P)-[:R]->(b) RETURN a.age, count(b)", "Scan(a:P) ; a-[R]->()"},
      {"MATCH (a)-[:R]->(b) RETURN b.name, count(a)", "Scan(b) ; b<-[R]-()"},
      {"MATCH (a:P)-[:R]->(b) WHERE b.x > 1 RETURN count(a)", "Scan(b) | Filter(b.x > 1) ; b<-[R]-(:P)"},
      {"MATCH (a)-[:R]->(b {x: 1}) RETURN count(b)", "Scan(b) | Filter(b.x = 1) ; b<-[R]-()"},
      {"MATCH (a)-[:R]->(b) WHERE a.x > 1 AND a.y < 2 RETURN count(b)",
       "Scan(a) | Filter((a.x > 1) AND (a.y < 2)) ; a-[R]->()"},
      {"MATCH (a)-[:R]->(b) RETURN a.age, count(b) ORDER BY count(b) DESC LIMIT 3", "Scan(a) ; a-[R]->()"},
      {"MATCH (a)-[:R]->(b) WITH a, count(b) AS n WHERE n > 1 RETURN a, n", "Scan(a) ; a-[R]->() ; a group per row"},
      // Chains: the inner nodes connect, counted from each end of the rows.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIKES]->(p:Post) WHERE b.age < 25 RETURN count(p)",
       "Scan(b:Person) | Filter(b.age < 25) ; b-[LIKES]->(:Post), b<-[KNOWS]-(:Person)"},
      {"MATCH (a:P)-[:R]->(b)-[:S]->(c:Q) RETURN b.name, count(c)", "Scan(b) ; b-[S]->(:Q), b<-[R]-(:P)"},
      {"MATCH (a)-[:R]->(b)-[:S]->(c)-[:T]->(d) WHERE c.x = 1 RETURN count(d)",
       "Scan(b) | Expand(b-[:S]->c) | Filter(c.x = 1) ; c-[T]->(), b<-[R]-()"},
      {"MATCH (c:Comment)-[:REPLY_OF]->(p:Post)-[:HAS_CREATOR]->(a:Person) WHERE a.id = 7 RETURN count(c)",
       "Scan(p:Post) | Expand(p-[:HAS_CREATOR]->a) | Filter(('Person' IN labels(a)) AND (a.id = 7)) ; "
       "p<-[REPLY_OF]-(:Comment)"},
      {"MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN count(c)", "Scan(b) ; b-[S]->(), b<-[R]-()"},
      {"MATCH (a)-[:R]->(b), (c)-[:S]->(b) RETURN count()", "Scan(b) | FilterIsNotNull b ; b<-[R]-(), b<-[S]-()"},
      {"MATCH (a:P)-[:R]->(b), (a)-[:S]-(c) RETURN a, count()", "Scan(a:P) ; a-[S]-(), a-[R]->() ; a group per row"},
      // Rows bound by an earlier clause: the pattern hangs off them.
      {"MATCH (b:P) WHERE b.x < 3 WITH b MATCH (a:P)-[:R]->(b)-[:S]->(c) RETURN count(c)",
       "Scan(b:P) | Filter((b.x < 3) AND IsNotNull b) | Project(b) ; b-[S]->(), b<-[R]-(:P)",
       "Scan(b:P) | Filter(b.x < 3) | Project(b) | FilterIsNotNull b ; b-[S]->(), b<-[R]-(:P)"},
      {"MATCH (c:City)<-[:LIVES_IN]-(b) WITH c, b MATCH (a)-[:R]->(b)-[:S]->(p) RETURN c.name, count(p)",
       "Scan(c:City) | Expand(c<-[:LIVES_IN]-b) | FilterIsNotNull b | Project(c, b) ; b-[S]->(), b<-[R]-()"},
      {"MATCH (a:P) WITH a MATCH (a)-[:R]->(b) RETURN a, count(b)",
       "Scan(a:P) | Project(a) ; a-[R]->() ; a group per row"},
      {"MATCH (x:P), (y) WITH x AS a, y MATCH (a)-[:R]->(b) RETURN a, count(b)",
       "Join[Cross](Scan(x:P) ; Scan(y)) | Project(x AS a, y) ; a-[R]->()"},
      {"MATCH (a:P), (y) WITH a, y MATCH (a)-[:R]->(b) RETURN a, count(b)",
       "Join[Cross](Scan(a:P) ; Scan(y)) | Project(a, y) ; a-[R]->()"},
      // OPTIONAL MATCH from a bound node: a row without edges counts 0.
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, count(b)",
       "Scan(a:P) ; a-[R]->() ; optional ; a group per row"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[e:R]-(b:Q) RETURN a.name, count(e)", "Scan(a:P) ; a-[R]-(:Q) ; optional"},
      {"MATCH (a:P) OPTIONAL MATCH (p:Post)-[:HAS_CREATOR]->(a) RETURN a.id, count(p)",
       "Scan(a:P) ; a<-[HAS_CREATOR]-(:Post) ; optional"},
      {"MATCH (a:P) WITH a OPTIONAL MATCH (b:Q:S)<-[e]-(a) RETURN a, count(e)",
       "Scan(a:P) | Project(a) ; a-->(:Q:S) ; optional ; a group per row"},
      // A label of the key node: a row whose node lacks it counts 0.
      {"MATCH (a:P) OPTIONAL MATCH (a:Q)-[:R]->(b) RETURN a, count(b)",
       "Scan(a:P) ; a:Q-[R]->() ; optional ; a group per row"},
      {"MATCH (a:P) OPTIONAL MATCH (b:S)-[:R]->(a:Q) RETURN a, count(b)",
       "Scan(a:P) ; a:Q<-[R]-(:S) ; optional ; a group per row"},

      // A choice of types: each counted once.
      {"MATCH (a:P)-[:R|S|R]->(b) RETURN count(b)", "Scan(a:P) ; a-[R|S]->()"},
      {"MATCH (a:P)<-[e:R|S]-(b:Q) RETURN a.x, count(e)", "Scan(a:P) ; a<-[R|S]-(:Q)"},

      // The rows are needed.
      {"MATCH (a)-[:R]->(b) WHERE a.x < b.x RETURN count(b)", "rows"},
      {"MATCH (a)-[e:R]->(b) WHERE e.w > 1 AND b.x > 1 RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) WHERE a.x > 1 AND b.x > 1 RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN count(b.x)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN count(b), sum(a.x)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN a, b, count()", "rows"},
      {"MATCH (a)-[:R]->(a) RETURN count(a)", "rows"},
      {"MATCH (a)-[:R|S]->(b) WHERE a.x > 1 AND b.x > 1 RETURN count()", "rows"},
      {"MATCH (a)-[e:R]->(b), (b)-[e]->(c) WHERE a.x = 1 RETURN count(c)", "rows"},
      {"MATCH (a)-[:R]->(b) WHERE a.x > 1 AND EXISTS { MATCH (b)-[]->() } RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) WITH DISTINCT a, b RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) WITH a, b RETURN count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, count()", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN a, count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (b)-[:R]->(a) WHERE b.x > 1 RETURN a, count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (b)-[:R]->(a) RETURN a, count()", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a, count(c)", "rows"},
      {"MATCH (a:P), (c) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x = c.x RETURN a, count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b MATCH (a)-[:S]->(c) RETURN count(b)", "rows"},
      {"MATCH (a) RETURN count(a)", "rows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_of(c.query, true), c.plan) << c.query;
    if (c.unplaced) {
      EXPECT_EQ(plan_of(c.query, false), c.unplaced) << c.query << " (conditions left in place)";
    }
  }
}

// Aggregates other than counts over counted rows: each reads its argument
// from the rows (w), which keep every name it reads; counts add up (c).
TEST(CountPlanTest, OtherAggregatesWeighTheirRowsByTheCounts) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"MATCH (u:User)-[b:BOUGHT]->(p:Product)-[:IN_CATEGORY]->(c:Category) RETURN c.name, count(b), sum(p.price)",
       "Scan(p:Product) | Expand(p-[:IN_CATEGORY]->c) | Filter('Category' IN labels(c)) ; "
       "p<-[BOUGHT]-(:User) ; cw"},
      {"MATCH (c:Category)<-[:IN_CATEGORY]-(p:Product)<-[b:BOUGHT]-(u:User) RETURN c.name, count(b), sum(p.price)",
       "Scan(c:Category) | Expand(c<-[:IN_CATEGORY]-p) | Filter('Product' IN labels(p)) ; "
       "p<-[BOUGHT]-(:User) ; cw"},
      {"MATCH (a)-[:R]->(b) RETURN count(b.x)", "Scan(b) ; b<-[R]-() ; w"},
      {"MATCH (a)-[:R]->(b) RETURN count(b), sum(a.x), min(a.x), collect(a.y)", "Scan(a) ; a-[R]->() ; cwww"},
      {"MATCH (a:P)-[:R]->(b) RETURN b, avg(b.x)", "Scan(b) ; b<-[R]-(:P) ; w"},
      // What a counted hop reaches or walks stays out of the aggregates.
      {"MATCH (a)-[e:R]->(b) RETURN sum(e.w)", "rows"},
      {"MATCH (a)-[:R]->(b)-[:S]->(c) RETURN sum(a.x), sum(c.x)", "rows"},
      {"MATCH (a)-[:R]->(b)-[:S]->(c) RETURN sum(a.x)", "Scan(a) | Expand(a-[:R]->b) ; b-[S]->() ; w"},
  };
  for (const auto& [query, plan] : cases) EXPECT_EQ(plan_of(query, true, true, true), plan) << query;
}

// A SUM of the property of an edge whose far end only connects (alone, or
// through a WITH that multiplies it by values of the rest of the row) is
// summed along the hop; anything else the edge or the far end is read for,
// and every other shape of the sum, keeps the rows.
TEST(CountPlanTest, SumsOfAnEdgePropertyAlongTheHop) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"MATCH (u:User)-[b:BOUGHT]->(p:Product)-[:IN_CATEGORY]->(c:Category) WITH c, p.price * b.qty AS amount "
       "RETURN c.name, sum(amount)",
       "Scan(p:Product) | Expand(p-[:IN_CATEGORY]->c) | Filter('Category' IN labels(c)) ; p<-[BOUGHT]-(:User) ; "
       "sums p.price*qty"},
      {"MATCH (u:Many)-[b:BOUGHT]->(p:Few) RETURN sum(b.qty)", "Scan(p:Few) ; p<-[BOUGHT]-(:Many) ; sums qty"},
      {"MATCH (p:Many)<-[b:BOUGHT]-(u:Few) RETURN sum(b.qty)", "Scan(u:Few) ; u-[BOUGHT]->(:Many) ; sums qty"},
      {"MATCH (a:Many)-[e:R]->(b:Few) RETURN b, count(e), sum(e.w), sum(b.x)",
       "Scan(b:Few) ; b<-[R]-(:Many) ; ccw ; sums - w -"},
      {"MATCH (a)-[e:R]->(b)-[:S]->(c) WITH c, b, e.w * $k AS v RETURN c, sum(v), max(b.x)",
       "Scan(b) | Expand(b-[:S]->c) ; b<-[R]-() ; cw ; sums w*$k -"},
      // A WITH item of the rest of the row is computed by the rows.
      {"MATCH (u:Many)-[b:BOUGHT]->(p:Few) WITH p.category AS c, p.price * b.qty AS r RETURN c, sum(r)",
       "Scan(p:Few) | Project(p.category AS c, p) ; p<-[BOUGHT]-(:Many) ; sums p.price*qty"},
      {"MATCH (u)-[e:R]->(b)-[:S]->(c) WITH c.x + 1 AS k, e, b.x * e.w AS v RETURN k, count(e), sum(v)",
       "Scan(b) | Expand(b-[:S]->c) | Project((c.x + 1) AS k, b) ; b<-[R]-() ; sums - b.x*w"},
      // Not summed: the edge or its far end read elsewhere, another aggregate
      // of the WITH item, a sum of another shape, sums of two edges.
      {"MATCH (a)-[e:R]->(b) RETURN a.x, sum(e.w)", "Scan(a) ; a-[R]->() ; sums w"},
      {"MATCH (a)-[e:R]->(b) RETURN sum(e.w), max(e.w)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH b, e.w * a.x AS v RETURN b, sum(v)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH b, e.w * b.x AS v RETURN b, sum(v), avg(v)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH a.x AS k, e.w * b.x AS v RETURN k, sum(v)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH b.x AS b, e.w * b.x AS v RETURN b, sum(v)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH b, e.w + b.x AS v RETURN b, sum(v)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH b, e.w * e.w AS v RETURN b, sum(v)", "rows"},
      {"MATCH (a)-[e:R]->(b) WITH b, e.w * b.x AS v, e.w AS w RETURN b, sum(v), sum(w)",
       "Scan(b) ; b<-[R]-() ; sums w*b.x w"},
      {"MATCH (a)-[e:R]->(b)-[f:S]->(c) RETURN sum(e.w), sum(f.w)", "rows"},
  };
  for (const auto& [query, plan] : cases) EXPECT_EQ(plan_of(query, true, true, true, true), plan) << query;
}

// A store without incoming lists walks an edge from its source only: a hop is
// counted from the end it is written from, or not at all.
TEST(CountPlanTest, WithoutIncomingListsHopsAreCountedAsWritten) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"MATCH (a:Many)-[:R]->(b:Few) RETURN count()", "Scan(a:Many) ; a-[R]->(:Few)"},
      {"MATCH (a)<-[:R]-(b) RETURN count(b)", "Scan(a) ; a<-[R]-()"},
      {"MATCH (a:Many)-[:R]-(b:Few) RETURN count()", "Scan(a:Many) ; a-[R]-(:Few)"},
      {"MATCH (a:P)-[:R]->(b) WHERE b.x > 1 RETURN count(a)", "rows"},
      {"MATCH (a:P)-[:R]->(b)-[:S]->(c:Q) RETURN count(c)", "Scan(a:P) | Expand(a-[:R]->b) ; b-[S]->(:Q)"},
      {"MATCH (a)-[:R]->(b), (c)-[:S]->(b) RETURN count()", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, count(b)",
       "Scan(a:P) ; a-[R]->() ; optional ; a group per row"},
      {"MATCH (a:P) OPTIONAL MATCH (b)-[:R]->(a) RETURN a, count(b)", "rows"},
  };
  for (const auto& [query, plan] : cases) EXPECT_EQ(plan_of(query, true, false), plan) << query;
}

}  // namespace
}  // namespace velmora::query
