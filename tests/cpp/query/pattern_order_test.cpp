// Where each pattern shape starts and which way each edge is walked, on the
// figures of a social network: 100k Person, 300k Post, 600k Comment, 100 City;
// 1M KNOWS, 1M LIKES, 900k HAS_CREATOR, 600k REPLY_OF, 100k LIVES_IN.
#include "velmora/query/pattern_order.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plan_shape.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/exists_rows.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/optional_rows.h"
#include "velmora/query/planner_count.h"
#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {
namespace {

// Fixed figures for the planner: 1e6 nodes and 3.6e6 edges. The five edge types add up to exactly
// that edge total. Label and type counts come from map lookups.
class SocialFigures final : public GraphFigures {
 public:
  // The default of true reports incoming lists. The second test passes false to check planning
  // when edges can only be walked as written.
  explicit SocialFigures(bool incoming = true) : incoming_(incoming) {}
  double nodes() const override { return 1e6; }
  double nodes_with_label(std::string_view l) const override { return find(labels_, l); }
  double edges() const override { return 3.6e6; }
  // An unknown type gives 0 through `find`, the same as an unknown label.
  double edges_with_type(std::string_view t) const override { return find(types_, t); }
  bool lists_incoming() const override { return incoming_; }

 private:
  using Counts = std::map<std::string, double, std::less<>>;
  // Looks up a count and returns 0 for a name not in the map, so a label such as "Forum" counts as
  // empty.
  static double find(const Counts& counts, std::string_view name) {
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
  // City at 100 is far smaller than Person at 1e5, which is why the "small label" row starts from
  // `c:City`.
  Counts labels_{{"Person", 1e5}, {"Post", 3e5}, {"Comment", 6e5}, {"City", 100}};
  Counts types_{{"KNOWS", 1e6}, {"LIKES", 1e6}, {"HAS_CREATOR", 9e5}, {"REPLY_OF", 6e5}, {"LIVES_IN", 1e5}};
  bool incoming_;
};

// The plan of `query` as the planner receives it, after the filters are
// placed and the patterns ordered.
LogicalOperator ordered(const std::string& query, const GraphFigures& figures, bool count_from_walk = true) {
  // Runs the passes in a fixed order: translate, push filters down, place conjuncts, then order
  // patterns with the given figures.
  auto plan = translate(query);
  // gtest evaluates the streamed message only when the check fails, so `error()` is only read when
  // `ok()` is false.
  EXPECT_TRUE(plan.ok()) << plan.error().to_string();
  // On a failed translation this returns an empty operator instead of touching `plan->root`. The
  // row's comparison then fails with readable output.
  if (!plan.ok()) return {};
  // `count_from_walk` defaults to true. Only CountedHopLastOnlyWhenTheWalkCounts passes false.
  return order_patterns(place_conjuncts(Optimizer().push_filters_down(std::move(plan->root))), figures,
                        count_from_walk);
}

// The pattern's plan, bottom-up, without the operators above it.
std::string pattern_of(const LogicalOperator& root) {
  // Strips the Return, Aggregate, Sort and Limit operators above the pattern by stepping into each
  // one's `input`.
  const LogicalOperator* op = &root;
  while (op->is(LogicalOperator::Kind::Return) || op->is(LogicalOperator::Kind::Aggregate) ||
         op->is(LogicalOperator::Kind::Sort) || op->is(LogicalOperator::Kind::Limit)) {
    std::visit(
        [&](const auto& p) {
          // The requires-expression compiles the assignment only for variant alternatives that
          // have an `input` member. Other alternatives produce a no-op lambda body.
          if constexpr (requires { p.input; }) op = p.input.get();
        },
        op->data);
  }
  // The shape is renumbered before it is compared, so expected texts can name an unnamed node
  // `_0`, as in the cycle row.
  return testing::renumbered(testing::shape(*op));
}

// Each row gives a description, a query and the expected plan bottom-up, with operators joined by
// " | ". Example: in the first row the equality on `a.id` makes `a` the start, so HAS_CREATOR and
// REPLY_OF are walked against their written direction.
TEST(PatternOrder, WhereEachShapeStarts) {
  struct Row {
    const char* shape;
    const char* query;
    const char* plan;
  };
  const Row rows[] = {
      {"anchor written last: from the anchor, both edges walked backwards",
       "MATCH (c:Comment)-[:REPLY_OF]->(p:Post)-[:HAS_CREATOR]->(a:Person) WHERE a.id = $id RETURN count(c)",
       "Scan(a:Person) | Filter(a.id = 1) | Expand(a<-[:HAS_CREATOR]-p) | Filter('Post' IN labels(p)) | "
       "Expand(p<-[:REPLY_OF]-c) | Filter('Comment' IN labels(c))"},
      {"the same written from the anchor: as written",
       "MATCH (a:Person)<-[:HAS_CREATOR]-(p:Post)<-[:REPLY_OF]-(c:Comment) WHERE a.id = $id RETURN count(c)",
       "Scan(a:Person) | Filter(a.id = 1) | Expand(a<-[:HAS_CREATOR]-p) | Filter('Post' IN labels(p)) | "
       "Expand(p<-[:REPLY_OF]-c) | Filter('Comment' IN labels(c))"},
      {"the same from the middle, in two parts",
       "MATCH (p:Post)-[:HAS_CREATOR]->(a:Person), (c:Comment)-[:REPLY_OF]->(p) WHERE a.id = $id RETURN count(c)",
       "Scan(a:Person) | Filter(a.id = 1) | Expand(a<-[:HAS_CREATOR]-p) | Filter('Post' IN labels(p)) | "
       "Expand(p<-[:REPLY_OF]-c) | Filter('Comment' IN labels(c))"},
      {"anchor written first: as written",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id = $id RETURN count(c)",
       "Scan(a:Person) | Filter(a.id = 1) | Expand(a-[:KNOWS]->b) | Filter('Person' IN labels(b)) | "
       "Expand(b-[:KNOWS]->c) | Filter('Person' IN labels(c))"},
      {"anchor written last, one hop",
       "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE a.id = $id RETURN count(b)",
       "Scan(a:Person) | Filter(a.id = 1) | Expand(a-[:KNOWS]->b) | Filter('Person' IN labels(b))"},
      {"condition on the middle: from the middle, the counted hop last",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIKES]->(p:Post) WHERE b.age < 25 RETURN count(p)",
       "Scan(b:Person) | Filter(b.age < 25) | Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a)) | "
       "Expand(b-[:LIKES]->p) | Filter('Post' IN labels(p))"},
      {"the same written backwards",
       "MATCH (p:Post)<-[:LIKES]-(b:Person)<-[:KNOWS]-(a:Person) WHERE b.age < 25 RETURN count(p)",
       "Scan(b:Person) | Filter(b.age < 25) | Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a)) | "
       "Expand(b-[:LIKES]->p) | Filter('Post' IN labels(p))"},
      {"a node bound by WITH: expanded from, no second scan",
       "MATCH (b:Person) WHERE b.age < 25 WITH b MATCH (a:Person)-[:KNOWS]->(b)-[:LIKES]->(p:Post) "
       "RETURN count(p)",
       "Scan(b:Person) | Filter(b.age < 25) | Project(b) | Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a)) | "
       "Expand(b-[:LIKES]->p) | Filter('Post' IN labels(p))"},
      {"a node bound by an earlier MATCH",
       "MATCH (c:City {name: 'Oslo'}) MATCH (p:Post)-[:HAS_CREATOR]->(a:Person)-[:LIVES_IN]->(c) RETURN p",
       "Scan(c:City) | Filter(c.name = 'Oslo') | Expand(c<-[:LIVES_IN]-a) | Filter('Person' IN labels(a)) | "
       "Expand(a<-[:HAS_CREATOR]-p) | Filter('Post' IN labels(p))"},
      {"an equality beats a range",
       "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age < 30 AND b.id = 7 RETURN a",
       "Scan(b:Person) | Filter(b.id = 7) | Expand(b<-[:KNOWS]-a) | Filter(('Person' IN labels(a)) AND "
       "(a.age < 30))"},
      {"a small label beats a large one",
       "MATCH (m:Comment)-[:HAS_CREATOR]->(a:Person)-[:LIVES_IN]->(c:City) WHERE c.name = 'Oslo' RETURN m",
       "Scan(c:City) | Filter(c.name = 'Oslo') | Expand(c<-[:LIVES_IN]-a) | Filter('Person' IN labels(a)) | "
       "Expand(a<-[:HAS_CREATOR]-m) | Filter('Comment' IN labels(m))"},
      {"an undirected edge stays undirected",
       "MATCH (a:Person)-[:KNOWS]-(b:Person) WHERE b.id = 7 RETURN a",
       "Scan(b:Person) | Filter(b.id = 7) | Expand(b-[:KNOWS]-a) | Filter('Person' IN labels(a))"},
      {"friends counted per person: the counted hop stays last",
       "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, count(b)",
       "Scan(a:Person) | Expand(a-[:KNOWS]->b) | Filter('Person' IN labels(b))"},
      {"counted per reached node: turned so that the counted node is last",
       "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id, count(a)",
       "Scan(b:Person) | Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a))"},
      {"a cycle: the node reached again is tested for being the same",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(a) WHERE c.id = 7 RETURN a",
       "Scan(c:Person) | Filter(c.id = 7) | Expand(c<-[:KNOWS]-b) | Filter('Person' IN labels(b)) | "
       "Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a)) | Expand(c-[:KNOWS]->_0) | Filter(_0 = a)"},
      {"parts joined by nothing: each ordered, joined as written",
       "MATCH (a:Person)-[:KNOWS]->(b:Person), (m:Comment)-[:HAS_CREATOR]->(x:Person) WHERE b.id = 7 AND x.id = 8 "
       "RETURN a, m",
       "Join[Cross](Scan(b:Person) | Filter(b.id = 7) | Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a)) ; "
       "Scan(x:Person) | Filter(x.id = 8) | Expand(x<-[:HAS_CREATOR]-m) | Filter('Comment' IN labels(m)))"},
      {"a MATCH joined on an optional node: expanded from the rows",
       "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) MATCH (c:City)<-[:LIVES_IN]-(b) RETURN a, b, c",
       "LeftJoin(Scan(a:Person) ; Scan(a) | Expand(a-[:KNOWS]->b)) | Expand(b-[:LIVES_IN]->c) | "
       "Filter('City' IN labels(c))"},
      {"the optional side keeps its written order",
       "MATCH (a:Person {id: 1}) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person)-[:LIVES_IN]->(c:City) "
       "WHERE c.name = 'Oslo' RETURN a, c",
       "LeftJoin(Scan(a:Person) | Filter(a.id = 1) ; Scan(a) | Expand(a-[:KNOWS]->b) | "
       "Filter('Person' IN labels(b)) | Expand(b-[:LIVES_IN]->c) | Filter(('City' IN labels(c)) AND "
       "(c.name = 'Oslo')))"},
      {"a node grouped by an earlier aggregation: expanded from",
       "MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS n MATCH (m:Comment)-[:HAS_CREATOR]->(a) RETURN m, n",
       "Scan(a:Person) | Expand(a-[:KNOWS]->b) | Aggregate(a; Count(b) AS n) | Project(a, n) | "
       "Expand(a<-[:HAS_CREATOR]-m) | Filter('Comment' IN labels(m))"},
      {"a value of the earlier rows matched as a node: as written",
       "MATCH (a:Person) WITH a.id AS k MATCH (m:Comment)-[:HAS_CREATOR]->(k) RETURN m",
       "Join[Inner k](Scan(a:Person) | Project(a.id AS k) ; Scan(m:Comment) | Expand(m-[:HAS_CREATOR]->k))"},
  };
  // The default figures list incoming edges, so rows may walk an edge backwards from its target.
  const SocialFigures figures;
  for (const auto& row : rows) {
    std::string query = row.query;
    // Replaces the first "$id" (3 characters) with the literal 1, which is why expected plans read
    // `a.id = 1`. Rows without $id are left unchanged.
    if (auto at = query.find("$id"); at != std::string::npos) query.replace(at, 3, "1");
    // On failure the message carries the row's description and query.
    EXPECT_EQ(pattern_of(ordered(query, figures)), row.plan) << row.shape << "\n  " << row.query;
  }
}

// Without incoming lists an edge cannot be walked from its target. The pattern therefore starts at
// `c`, the first node written, and `a.id = 1` is only tested after the last hop.
TEST(PatternOrder, WithoutIncomingListsEveryEdgeIsWalkedAsWritten) {
  // The `incoming` argument is false, so `lists_incoming()` reports false for every edge.
  const SocialFigures figures(/*incoming=*/false);
  EXPECT_EQ(pattern_of(ordered("MATCH (c:Comment)-[:REPLY_OF]->(p:Post)-[:HAS_CREATOR]->(a:Person) "
                               "WHERE a.id = 1 RETURN count(c)",
                               figures)),
            "Scan(c:Comment) | Expand(c-[:REPLY_OF]->p) | Filter('Post' IN labels(p)) | "
            "Expand(p-[:HAS_CREATOR]->a) | Filter(('Person' IN labels(a)) AND (a.id = 1))");
  // A later MATCH reaching a bound node against the edge's direction stays a join.
  EXPECT_EQ(pattern_of(ordered("MATCH (b:Person) WHERE b.age < 25 WITH b MATCH (a:Person)-[:KNOWS]->(b) "
                               "RETURN a",
                               figures)),
            "Join[Inner b](Scan(b:Person) | Filter(b.age < 25) | Project(b) ; Scan(a:Person) | "
            "Expand(a-[:KNOWS]->b))");
}

// The same query is planned with and without counting from the walk, and only the hop order around
// `b` changes.
TEST(PatternOrder, CountedHopLastOnlyWhenTheWalkCounts) {
  const SocialFigures figures;
  // `b.id = 7` anchors `b` in the middle. One hop goes forward to `c` and one goes backward to
  // `a`, the node that `count(a)` counts.
  const std::string query = "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE b.id = 7 RETURN count(a)";
  // The walk counts the hop that reaches `a`: it goes last.
  EXPECT_EQ(pattern_of(ordered(query, figures)),
            "Scan(b:Person) | Filter(b.id = 7) | Expand(b-[:KNOWS]->c) | Filter('Person' IN labels(c)) | "
            "Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a))");
  // Without counting from the walk both orders make the same rows: the first
  // edge written is walked first.
  EXPECT_EQ(pattern_of(ordered(query, figures, false)),
            "Scan(b:Person) | Filter(b.id = 7) | Expand(b<-[:KNOWS]-a) | Filter('Person' IN labels(a)) | "
            "Expand(b-[:KNOWS]->c) | Filter('Person' IN labels(c))");
}

// The plan an EXISTS runs once the filter's rows are given to it: matched
// from the nodes of those rows, each edge walked from the node they hold, at
// either end of the subquery's pattern; never from a second scan of the
// shared node or over every node.
TEST(PatternOrder, ExistsStartsFromTheRowsItIsAskedAbout) {
  // Each row gives a description, the outer query, and the expected text of the EXISTS subquery
  // cut out of the whole plan.
  struct Row {
    const char* shape;
    const char* query;
    const char* exists;  // the subquery's plan ("as written": left alone)
  };
  const Row rows[] = {
      {"the shared node first, a condition on the far end",
       "MATCH (c:City)<-[:LIVES_IN]-(a:Person) WHERE c.name = 'Oslo' AND "
       "EXISTS { MATCH (a)-[:LIKES]->(p:Post) WHERE p.id > 5 } RETURN a",
       "EXISTS{Scan(c:City) | Filter(c.name = 'Oslo') | Expand(c<-[:LIVES_IN]-a) | Filter('Person' IN labels(a)) | "
       "Project(a) | Distinct | Expand(a-[:LIKES]->p) | Filter(('Post' IN labels(p)) AND (p.id > 5))}"},
      {"the shared node last: walked backwards from it",
       "MATCH (c:City)<-[:LIVES_IN]-(a:Person) WHERE c.name = 'Oslo' AND "
       "EXISTS { MATCH (p:Post)<-[:LIKES]-(a) WHERE p.id > 5 } RETURN a",
       "EXISTS{Scan(c:City) | Filter(c.name = 'Oslo') | Expand(c<-[:LIVES_IN]-a) | Filter('Person' IN labels(a)) | "
       "Project(a) | Distinct | Expand(a-[:LIKES]->p) | Filter(('Post' IN labels(p)) AND (p.id > 5))}"},
      {"an outer name read inside, the shared node last",
       "MATCH (c:City)<-[:LIVES_IN]-(a:Person) WHERE c.name = 'Oslo' AND "
       "EXISTS { MATCH (p:Post)-[:HAS_CREATOR]->(a) WHERE p.id > a.age } RETURN a",
       "EXISTS{Scan(c:City) | Filter(c.name = 'Oslo') | Expand(c<-[:LIVES_IN]-a) | Filter('Person' IN labels(a)) | "
       "Project(a) | Distinct | Expand(a<-[:HAS_CREATOR]-p) | Filter(('Post' IN labels(p)) AND (p.id > a.age))}"},
      {"a bare hop: tested row by row",
       "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->() } RETURN a",
       "EXISTS{Scan(a) | Expand(a-[:KNOWS]->_0)}"},
      {"nothing shared: runs on its own",
       "MATCH (a:Person) WHERE EXISTS { MATCH (b:City)<-[:LIVES_IN]-() } RETURN a",
       "EXISTS{Scan(b:City) | Expand(b<-[:LIVES_IN]-_0)}"},
  };
  const SocialFigures figures;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shape);
    auto plan = translate(r.query);
    ASSERT_TRUE(plan.ok()) << plan.error().to_string();
    // `exists_over_rows` runs after conjunct placement and before ordering. In the expected texts
    // the outer rows reach the subquery as `Project(a) | Distinct`.
    LogicalOperator root = exists_over_rows(place_conjuncts(Optimizer().push_filters_down(std::move(plan->root))));
    // Ordering uses the same figures as above, with counting from the walk on.
    root = order_patterns(std::move(root), figures, true);
    const std::string text = testing::renumbered(testing::shape(root));
    // Finds the first EXISTS block in the rendered plan. The test stops if no block is found.
    const size_t at = text.find("EXISTS{");
    ASSERT_NE(at, std::string::npos) << text;
    int depth = 0;
    // `at + 6` is the '{' after the six letters of "EXISTS", so the first step raises the depth to
    // 1.
    size_t end = at + 6;
    for (; end < text.size(); ++end) {
      // Nested braces raise the depth and closing braces lower it. The loop stops on the brace
      // that returns the depth to 0.
      depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
      if (depth == 0) break;
    }
    // `end - at + 1` keeps the closing brace. If that brace were missing, `end` would equal the
    // text size and `substr` would take the rest of the text.
    EXPECT_EQ(text.substr(at, end - at + 1), r.exists) << text;
  }
}


// The optional side of an OPTIONAL MATCH given the rows that reach it:
// matched from the nodes they hold, at either end of its pattern or inside
// it, never over every node; left as it is where it shares nothing or is one
// hop an aggregation counts per row.
TEST(PatternOrder, OptionalMatchStartsFromTheRowsThatReachIt) {
  // Each row gives a description, the query, and the expected plan of the optional side only.
  struct Row {
    const char* shape;
    const char* query;
    const char* optional;  // the plan of the optional side
  };
  const Row rows[] = {
      {"three hops from the rows' node, after WITH",
       "MATCH (a:Person) WHERE a.id = 7 WITH a OPTIONAL MATCH (a)-[:KNOWS]->(b)-[]-(c)<-[]-(d) RETURN count(b)",
       "Scan(a:Person) | Filter(a.id = 7) | Project(a) | Project(a) | Distinct | Expand(a-[:KNOWS]->b) | "
       "Expand(b--c) | Expand(c<--d)"},
      {"the rows' node at the far end: walked backwards from it",
       "MATCH (a:Person {id: 7}) OPTIONAL MATCH (p:Post)-[:HAS_CREATOR]->(a) RETURN p",
       "Scan(a:Person) | Filter(a.id = 7) | Project(a) | Distinct | Expand(a<-[:HAS_CREATOR]-p) | "
       "Filter('Post' IN labels(p))"},
      {"a condition reading a name the optional side does not bind",
       "MATCH (a:Person {id: 7})-[:LIVES_IN]->(c) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.age > c.size "
       "RETURN a, b",
       "Scan(a:Person) | Filter(a.id = 7) | Expand(a-[:LIVES_IN]->c) | Project(a, c) | Distinct | "
       "Expand(a-[:KNOWS]->b)"},
      {"nothing shared: matched on its own",
       "MATCH (a:Person {id: 7}) OPTIONAL MATCH (b:City)<-[:LIVES_IN]-(x) RETURN a, x",
       "Scan(b:City) | Expand(b<-[:LIVES_IN]-x)"},
      {"one hop counted per row from the walk",
       "MATCH (a:Person {id: 7}) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a, count(b)",
       "Scan(a) | Expand(a-[:KNOWS]->b)"},
  };
  const SocialFigures figures;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shape);
    auto plan = translate(r.query);
    ASSERT_TRUE(plan.ok()) << plan.error().to_string();
    // The callback decides, for each aggregate, whether it counts the optional hop per row. The
    // last row shows that such a hop is left as `Scan(a) | Expand`.
    LogicalOperator root = optional_over_rows(place_conjuncts(Optimizer().push_filters_down(std::move(plan->root))),
                                              [](const AggregateOp& op) { return counts_optional_hop(op, true); });
    root = order_patterns(std::move(root), figures, true);
    // Descends from the root to the first LeftJoin by always following the first child that
    // `for_each_part` reports. Expressions are ignored.
    const LogicalOperator* op = &root;
    while (op && !op->is(LogicalOperator::Kind::LeftJoin)) {
      // A leaf reports no child, so `next` stays null and the loop ends. The ASSERT below then
      // catches a plan with no LeftJoin.
      const LogicalOperator* next = nullptr;
      for_each_part(*op, [&](const LogicalOperator& child) { next = next ? next : &child; }, [](const LogicalExpression&) {});
      op = next;
    }
    ASSERT_TRUE(op) << testing::shape(root);
    // Only the right side of the LeftJoin, which is the optional side, is rendered and compared.
    EXPECT_EQ(testing::renumbered(testing::shape(*std::get<LeftJoinOp>(op->data).right)), r.optional)
        << testing::shape(root);
  }
}

}  // namespace
}  // namespace velmora::query
