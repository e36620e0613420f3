/*
 * Checks the optimizer's filter push-down by building small logical plans, running
 * push_filters_down and comparing the shape text of the result. The helpers make leaf scans,
 * single outgoing Expands, and predicates that name one variable, two, or none, so each row varies
 * only in where names are bound. The tables cover which operators a filter may pass and which side
 * of a join it enters. They also cover operators it never passes, predicates whose names come from
 * subqueries, and plans produced by translating queries.
 */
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

OperatorPtr scan(const char* v) { return box(NodeScanOp{v, std::nullopt, nullptr}); }
OperatorPtr expand(const char* from, const char* to, OperatorPtr input, const char* edge = nullptr) {
  std::optional<std::string> e;
  if (edge) e = edge;
  return box(ExpandOp{from, to, e, ExpandDirection::Outgoing, std::nullopt, 1, 1, std::move(input)});
}
// Despite the name, builds v.x > 1, a predicate that names only v.
E prop(const char* v) { return E::binary(E::property(v, "x"), BinaryOp::Gt, E::literal(Value::int64(1))); }
// Names both a and b, as in a.x = b.x.
E both(const char* a, const char* b) {
  return E::binary(E::property(a, "x"), BinaryOp::Eq, E::property(b, "x"));
}
// 1 = 1 names no variable at all.
E constant() { return E::binary(E::literal(Value::int64(1)), BinaryOp::Eq, E::literal(Value::int64(1))); }
// Returns the filter unboxed because pushed takes the root operator by value.
LogicalOperator filter(E predicate, OperatorPtr input) { return FilterOp{std::move(predicate), std::move(input)}; }
OperatorPtr join(OperatorPtr l, OperatorPtr r, JoinType t = JoinType::Cross) {
  return box(JoinOp{std::move(l), std::move(r), t, {}});
}

// Runs the push-down on a fresh Optimizer and returns the result's shape text.
std::string pushed(LogicalOperator op) { return shape(Optimizer().push_filters_down(std::move(op))); }

struct Row {
  const char* name;
  std::function<LogicalOperator()> plan;
  const char* result;
};

TEST(FilterPushDown, WalkTable) {
  // A filter on a moves below Expand(a-[e]->b) because the Expand's input already binds a. One
  // naming b, e, or both a and b stays above it.
  const Row rows[] = {
      {"passes an Expand from its only name", [] { return filter(prop("a"), expand("a", "b", scan("a"), "e")); },
       "Scan(a) | Filter(a.x > 1) | Expand(a-[e]->b)"},
      {"stays above an Expand binding b", [] { return filter(prop("b"), expand("a", "b", scan("a"), "e")); },
       "Scan(a) | Expand(a-[e]->b) | Filter(b.x > 1)"},
      {"stays above an Expand binding e", [] { return filter(prop("e"), expand("a", "b", scan("a"), "e")); },
       "Scan(a) | Expand(a-[e]->b) | Filter(e.x > 1)"},
      {"stays when naming a and b", [] { return filter(both("a", "b"), expand("a", "b", scan("a"), "e")); },
       "Scan(a) | Expand(a-[e]->b) | Filter(a.x = b.x)"},
      {"b in a chain", [] { return filter(prop("b"), expand("b", "c", expand("a", "b", scan("a")))); },
       "Scan(a) | Expand(a-->b) | Filter(b.x > 1) | Expand(b-->c)"},
      {"a in a chain", [] { return filter(prop("a"), expand("b", "c", expand("a", "b", scan("a")))); },
       "Scan(a) | Expand(a-->b) | Expand(b-->c) | Filter(a.x > 1)"},
      {"a constant through Return and Expand",
       [] { return filter(constant(), box(ReturnOp{{}, false, expand("a", "b", scan("a"))})); },
       "Scan(a) | Filter(1 = 1) | Expand(a-->b) | Return()"},
      {"a constant above a Join", [] { return filter(constant(), join(scan("a"), scan("b"))); },
       "Join[Cross](Scan(a) ; Scan(b)) | Filter(1 = 1)"},
      {"an alias stops at its Project",
       [] {
         // x is bound only by the Project's alias, so x.x > 1 stays above it. The next row filters
         // on n, bound below the Project, and that filter passes.
         std::vector<Projection> p;
         p.push_back({E::property("n", "age"), "x"});
         return filter(prop("x"), box(ProjectOp{std::move(p), scan("n")}));
       },
       "Scan(n) | Project(n.age AS x) | Filter(x.x > 1)"},
      {"a name below a Project passes",
       [] {
         std::vector<Projection> p;
         p.push_back({E::property("n", "age"), "x"});
         return filter(prop("n"), box(ProjectOp{std::move(p), scan("n")}));
       },
       "Scan(n) | Filter(n.x > 1) | Project(n.age AS x)"},
      {"left side of a Join", [] { return filter(prop("a"), join(scan("a"), scan("b"), JoinType::Inner)); },
       "Join[Inner](Scan(a) | Filter(a.x > 1) ; Scan(b))"},
      {"right side of a Join", [] { return filter(prop("b"), join(scan("a"), scan("b"))); },
       "Join[Cross](Scan(a) ; Scan(b) | Filter(b.x > 1))"},
      {"both sides of a Join", [] { return filter(both("a", "b"), join(scan("a"), scan("b"))); },
       "Join[Cross](Scan(a) ; Scan(b)) | Filter(a.x = b.x)"},
      {"neither side of a Join", [] { return filter(prop("c"), join(scan("a"), scan("b"))); },
       "Join[Cross](Scan(a) ; Scan(b)) | Filter(c.x > 1)"},
      {"through a Return", [] { return filter(prop("b"), box(ReturnOp{{}, false, join(scan("a"), scan("b"))})); },
       "Join[Cross](Scan(a) ; Scan(b) | Filter(b.x > 1)) | Return()"},
      {"stacked filters keep their order",
       [] { return filter(prop("a"), box(filter(prop("b"), expand("a", "b", scan("a"))))); },
       "Scan(a) | Expand(a-->b) | Filter(b.x > 1) | Filter(a.x > 1)"},
      {"not into a LeftJoin", [] {
         // The filter on a stays above the LeftJoin, and the filter already inside its right side
         // stays where it was.
         return filter(prop("a"), box(LeftJoinOp{scan("a"), box(filter(prop("b"), expand("b", "c", scan("b")))),
                                                 std::nullopt}));
       },
       "LeftJoin(Scan(a) ; Scan(b) | Expand(b-->c) | Filter(b.x > 1)) | Filter(a.x > 1)"},
  };
  for (const auto& row : rows) EXPECT_EQ(pushed(row.plan()), row.result) << row.name;
}

TEST(FilterPushDown, StaysAboveUnlistedOperators) {
  // Each of these plans must come back unchanged with a constant filter on top: even a predicate
  // naming nothing is not moved below them.
  std::vector<std::function<OperatorPtr()>> below = {
      [] { return scan("a"); },
      [] { return box(AggregateOp{{}, {}, scan("a")}); },
      [] { return box(SortOp{{}, scan("a")}); },
      [] { return box(LimitOp{uint64_t{1}, scan("a")}); },
      [] { return box(SkipOp{uint64_t{1}, scan("a")}); },
      [] { return box(DistinctOp{scan("a")}); },
      [] { return box(UnionOp{}); },
      [] { return box(AntiJoinOp{scan("a"), scan("b")}); },
      [] { return box(DeleteNodeOp{"a", scan("a")}); },
  };
  for (auto& make : below) {
    LogicalOperator op = filter(constant(), make());
    // The expected text is the plan's own shape before the push-down.
    const std::string before = shape(op);
    EXPECT_EQ(pushed(std::move(op)), before);
  }
}

// Subqueries and unlisted operators report every name they hold, so a filter
// that needs one of them never sinks past where it is bound.
TEST(FilterPushDown, NamesOverApproximate) {
  // The EXISTS plan scans b and expands to m. Over the Expand that binds b, the filter stays put;
  // over a cross join, it enters the right side, which scans b.
  auto exists_b = [] { return E::exists(expand("b", "m", scan("b"))); };
  EXPECT_EQ(pushed(filter(exists_b(), expand("a", "b", scan("a")))),
            "Scan(a) | Expand(a-->b) | FilterEXISTS{Scan(b) | Expand(b-->m)}");
  EXPECT_EQ(pushed(filter(exists_b(), join(scan("a"), scan("b")))),
            "Join[Cross](Scan(a) ; Scan(b) | FilterEXISTS{Scan(b) | Expand(b-->m)})");
  // A LeftJoin on the left reports both its sides: a filter naming c and b stays.
  EXPECT_EQ(pushed(filter(both("c", "b"), join(box(LeftJoinOp{scan("a"), scan("c"), std::nullopt}), scan("b")))),
            "Join[Cross](LeftJoin(Scan(a) ; Scan(c)) ; Scan(b)) | Filter(c.x = b.x)");
  // Many names on each side (and in the predicate) decide the same way.
  auto chain = [] {
    // Ten Expands in a row bind a0 through a10 on the left side.
    OperatorPtr op = scan("a0");
    for (int i = 1; i <= 10; ++i) {
      op = expand(("a" + std::to_string(i - 1)).c_str(), ("a" + std::to_string(i)).c_str(), std::move(op));
    }
    return op;
  };
  // A call naming a0 through a10, plus b when asked, so it needs the left side alone or both
  // sides.
  auto all_of = [](bool with_b) {
    std::vector<E> args;
    for (int i = 0; i <= 10; ++i) args.push_back(E::variable("a" + std::to_string(i)));
    if (with_b) args.push_back(E::variable("b"));
    return E::call("f", std::move(args));
  };
  // Left open before the closing parenthesis so both expectations can append their own ending.
  const std::string names = "f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10";
  const std::string left_filtered = pushed(filter(all_of(false), join(chain(), scan("b"))));
  EXPECT_TRUE(left_filtered.ends_with("Expand(a9-->a10) | Filter" + names + ") ; Scan(b))")) << left_filtered;
  const std::string kept = pushed(filter(all_of(true), join(chain(), scan("b"))));
  EXPECT_TRUE(kept.ends_with("; Scan(b)) | Filter" + names + ", b)")) << kept;
  // The variable of a list comprehension counts as a name.
  E::ListComprehension lc{"x", box(E::property("n", "list")), box(prop("x")), box(E::variable("x"))};
  // x is bound by no operator below, so this filter stays above the Expand, although its only
  // outside name, n, is bound by the scan.
  EXPECT_EQ(pushed(filter(E(std::move(lc)), expand("n", "m", scan("n")))),
            "Scan(n) | Expand(n-->m) | Filter[x IN n.list WHERE (x.x > 1) | x]");
}

// Translated plans: WHERE conditions sink to where their names are bound.
TEST(FilterPushDown, TranslatedQueries) {
  // Translates, pushes filters down, then renumbers generated names so expectations don't depend
  // on the translator's counter.
  auto run = [](const char* query) {
    auto plan = translate(query);
    EXPECT_TRUE(plan.ok()) << query;
    return testing::renumbered(pushed(std::move(plan->root)));
  };
  // With two typed hops the filter stays above both Expands, while the one-hop untyped pattern on
  // the next line lets it move down to the scan.
  EXPECT_EQ(run("MATCH (a:P)-[:K]->(b)-[:K]->(c) WHERE a.age < 30 RETURN c"),
            "Scan(a:P) | Expand(a-[:K]->b) | Expand(b-[:K]->c) | Filter(a.age < 30) | Return(c)");
  EXPECT_EQ(run("MATCH (a)->(b) WHERE a.age < 30 RETURN b"),
            "Scan(a) | Filter(a.age < 30) | Expand(a-->b) | Return(b)");
  // A conjunction is not split: naming both a and b, it stays above the cross join, while b.x = 1
  // alone enters the right side.
  EXPECT_EQ(run("MATCH (a), (b) WHERE b.x = 1 AND a.y = 2 RETURN a"),
            "Join[Cross](Scan(a) ; Scan(b)) | Filter((b.x = 1) AND (a.y = 2)) | Return(a)");
  EXPECT_EQ(run("MATCH (a), (b) WHERE b.x = 1 RETURN a"),
            "Join[Cross](Scan(a) ; Scan(b) | Filter(b.x = 1)) | Return(a)");
  // The WHERE after WITH names n, which is bound below the Project, so it sinks below the
  // projection.
  EXPECT_EQ(run("MATCH (n) WITH n.name AS name, n WHERE n.x = 1 RETURN name"),
            "Scan(n) | Filter(n.x = 1) | Project(n.name AS name, n) | Return(name)");
}

}  // namespace
}  // namespace velmora::query
