// Which aggregations count a hop from the adjacency walk, and which need the
// hop's rows: one row per query shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// "rows", or the counted hop as "from-dir->to:Labels, optional", for the
// plan as push-down leaves it and, when `placed`, as conditions are then
// placed part by part.
std::string plan_of(const std::string& query, bool placed) {
  auto plan = translate(query);
  if (!plan.ok()) return plan.error().to_string();
  LogicalPlan optimized = Optimizer().optimize(std::move(*plan));
  if (placed) optimized.root = place_conjuncts(std::move(optimized.root));
  const AggregateOp* aggregate = first_aggregate(optimized.root);
  if (!aggregate) return "no aggregation";
  auto hop = counted_hop(*aggregate);
  if (!hop) return "rows";
  const ExpandOp& e = *hop->expand;
  std::string out = e.from_variable;
  out += e.direction == ExpandDirection::Incoming ? "<-" : "-";
  if (e.edge_type) out += "[" + *e.edge_type + "]";
  out += e.direction == ExpandDirection::Outgoing ? "->" : "-";
  out += e.to_variable;
  for (const auto& l : hop->target_labels) out += ":" + l;
  if (hop->optional) out += ", optional";
  return out;
}

TEST(CountPlanTest, ShapesThatCountFromTheWalk) {
  struct Case {
    const char* query;
    const char* plan;
  };
  const std::vector<Case> cases = {
      // One hop, its reached node and edge read by nothing but counts.
      {"MATCH (a)-[:R]->(b) RETURN count(b)", "a-[R]->b"},
      {"MATCH (a)-[:R]->(b) RETURN count()", "a-[R]->b"},
      {"MATCH (a)<-[e]-(b) RETURN count(e), count(b)", "a<--b"},
      {"MATCH (a)-[:R]-(b) RETURN a, count(b)", "a-[R]-b"},
      {"MATCH (a:P)-[:R]->(b) RETURN a.age, count(b)", "a-[R]->b"},
      {"MATCH (a)-[:R]->(b) RETURN a.age, count(b) ORDER BY count(b) DESC LIMIT 3", "a-[R]->b"},
      {"MATCH (a)-[:R]->(b) WITH a, count(b) AS n WHERE n > 1 RETURN a, n", "a-[R]->b"},
      {"MATCH (a)-[:R]->(b) RETURN DISTINCT a.age, count(b)", "a-[R]->b"},
      // Labels of the reached node are tested in the walk.
      {"MATCH (a:P)-[:R]->(b:P) RETURN count(b)", "a-[R]->b:P"},
      {"MATCH (a)-[:R]->(b:P:Q) RETURN a, count(b)", "a-[R]->b:P:Q"},
      // Conditions on the start and earlier nodes are applied before counting.
      {"MATCH (a)-[:R]->(b) WHERE a.x > 1 RETURN count(b)", "a-[R]->b"},
      {"MATCH (a)-[:R]->(b:P) WHERE a.x > 1 AND a.y < 2 RETURN count(b)", "a-[R]->b:P"},
      {"MATCH (a {x: 1})-[:R]->(b) WHERE 1 = 1 RETURN count(b)", "a-[R]->b"},
      // The last hop of a longer pattern.
      {"MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a, count(c)", "b-[S]->c"},
      {"MATCH (a)-[:R]->(b)-[:S]->(c:P) WHERE b.x = 1 RETURN count(c)", "b-[S]->c:P"},
      {"MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN count(c)", "b-[S]->c"},
      // OPTIONAL MATCH from a bound node: a row without edges counts 0.
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, count(b)", "a-[R]->b, optional"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[e:R]-(b:Q) RETURN a.name, count(e)", "a-[R]-b:Q, optional"},

      // The hop's rows are needed.
      {"MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN count(b)", "rows"},
      {"MATCH (a)-[e:R]->(b) WHERE e.w > 1 RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) WHERE a.x < b.x RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b {x: 1}) RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN b.name, count(a)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN count(a)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN count(b.x)", "rows"},
      {"MATCH (a)-[:R]->(b) RETURN count(b), sum(a.x)", "rows"},
      {"MATCH (a)-[:R]->(a) RETURN count(a)", "rows"},
      {"MATCH (a)-[e:R]->(b), (b)-[e]->(c) RETURN count(c)", "rows"},
      {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (b)-[]->() } RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) WITH DISTINCT a, b RETURN count(b)", "rows"},
      {"MATCH (a)-[:R]->(b) WITH a, b RETURN count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, count()", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN a, count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a:Q)-[:R]->(b) RETURN a, count(b)", "rows"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a, count(c)", "rows"},
      {"MATCH (a:P), (c) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x = c.x RETURN a, count(b)", "rows"},
      {"MATCH (a) RETURN count(a)", "rows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_of(c.query, false), c.plan) << c.query;
    EXPECT_EQ(plan_of(c.query, true), c.plan) << c.query << " (conditions placed part by part)";
  }
}

}  // namespace
}  // namespace velmora::query
