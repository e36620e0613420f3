// The physical planner over hand-built logical plans: column names and types,
// and every planner message, including those of plans translation never makes.
#include "velmora/query/planner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {
namespace {

using common::Value;
using E = LogicalExpression;
using Op = LogicalOperator;

// A leaf scan: the null input means it reads no rows of another operator. Given an input, the
// planner pairs the two through a HashJoin, as a case below shows.
Op scan(std::string v, std::optional<std::string> label = std::nullopt) {
  return NodeScanOp{std::move(v), std::move(label), nullptr};
}

// Only the names and the input are set; the other ExpandOp fields keep their defaults. Without an
// edge name, the planner invents a column named _anon_edge_N.
Op expand(std::string from, std::string to, Op input, std::optional<std::string> edge = std::nullopt) {
  ExpandOp e;
  e.from_variable = std::move(from);
  e.to_variable = std::move(to);
  e.edge_variable = std::move(edge);
  e.input = box(std::move(input));
  return e;
}

Op filter(E predicate, Op input) { return FilterOp{std::move(predicate), box(std::move(input))}; }

// Attaches input to any operator payload with an input field and wraps it, so a test fills in the
// payload first and gives it its child last.
template <class Payload>
Op over(Payload payload, Op input) {
  payload.input = box(std::move(input));
  return payload;
}

E prop(std::string v, std::string p) { return E::property(std::move(v), std::move(p)); }
E var(std::string v) { return E::variable(std::move(v)); }
E lit(Value v) { return E::literal(std::move(v)); }
// Builds a call with exactly one argument.
E call(std::string name, E arg) {
  std::vector<E> args;
  args.push_back(std::move(arg));
  return E::call(std::move(name), std::move(args));
}

// The store and change recorder are shared by every Planner made from this Fixture. Each planner
// receives the recorder's address, so the Fixture must stay alive while its planners run. Each
// planner() call builds a fresh Planner.
struct Fixture {
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  execution::ChangeRecorder changes;
  Planner planner() { return Planner(std::nullopt, store, common::EpochId(0), &changes); }
};

// Prints each column as name:type, separated by spaces, with "-" for an unnamed column. An inner
// join whose right key is hidden gives "a:Node -:Node e:Edge b:Node".
std::string columns(const PhysicalPlan& p) {
  std::string out;
  for (size_t i = 0; i < p.width(); ++i) {
    out += (i ? " " : "") + (p.columns[i].empty() ? std::string("-") : p.columns[i]) + ":" +
           p.types()[i].debug_string();
  }
  return out;
}

TEST(PlannerTest, ColumnsAndTypes) {
  Fixture f;
  // Each case names itself for the trace, builds its plan on demand, and gives the expected column
  // text and root operator name.
  struct Case {
    const char* what;
    std::function<Op()> plan;
    std::string columns;
    std::string root;  // the root operator's name
  };
  const std::vector<Case> cases = {
      {"anonymous edges numbered innermost first",
       [] { return expand("b", "c", expand("a", "b", scan("a"))); },
       "a:Node _anon_edge_0:Edge b:Node _anon_edge_1:Edge c:Node", "Expand"},
      {"a cross join keeps both sides",
       [] { return Op(JoinOp{box(scan("a")), box(scan("b")), JoinType::Cross, {}}); },
       "a:Node b:Node", "HashJoin"},
      {"an inner join hides the right copy of its key",
       [] {
         // Joining a to a: the right side's copy of a keeps its slot but loses its name. It prints
         // as -:Node between a and the right side's e and b.
         std::vector<JoinCondition> on;
         on.push_back({var("a"), var("a")});
         return Op(JoinOp{box(scan("a")), box(expand("a", "b", scan("a"), "e")), JoinType::Inner, std::move(on)});
       },
       "a:Node -:Node e:Edge b:Node", "HashJoin"},
      {"a scan with an input pairs with its rows",
       [] { return Op(NodeScanOp{"b", std::nullopt, box(scan("a"))}); }, "a:Node b:Node", "HashJoin"},
      {"an anti join keeps the left side",
       [] { return Op(AntiJoinOp{box(scan("a")), box(expand("a", "b", scan("a")))}); }, "a:Node", "HashJoin"},
      {"return of the input's columns adds nothing",
       [] {
         // Both items are plain input columns, so the root stays the HashJoin; b only gains the
         // name x.
         ReturnOp r;
         r.items.push_back({var("a"), std::nullopt});
         r.items.push_back({var("b"), std::string("x")});
         return over(std::move(r), Op(JoinOp{box(scan("a")), box(scan("b")), JoinType::Cross, {}}));
       },
       "a:Node x:Node", "HashJoin"},
      {"return names and types",
       [] {
         // Property and literal items are computed, which puts a Project at the root. Their
         // columns are named after their expressions and typed Any, and e, not returned, is
         // dropped.
         ReturnOp r;
         r.items.push_back({var("b"), std::nullopt});
         r.items.push_back({prop("a", "age"), std::nullopt});
         r.items.push_back({lit(Value::int64(1)), std::nullopt});
         r.items.push_back({lit(Value::float64(1.5)), std::nullopt});
         return over(std::move(r), expand("a", "b", scan("a"), "e"));
       },
       "b:Node a.age:Any Int64(1):Any Float64(1.5):Any", "Project"},
      {"aggregates named and typed",
       [] {
         // Group keys come first, then the aggregates in order. Unaliased aggregates are named
         // count(...) or sum(...), and both counts, with and without an argument, are Int64.
         AggregateOp a;
         a.group_by.push_back(prop("n", "city"));
         a.group_by.push_back(var("n"));
         a.aggregates.push_back({AggregateFunction::Count, var("n"), false, std::nullopt});
         a.aggregates.push_back({AggregateFunction::Sum, prop("n", "age"), false, std::nullopt});
         a.aggregates.push_back({AggregateFunction::Min, prop("n", "age"), false, std::string("m")});
         a.aggregates.push_back({AggregateFunction::Count, std::nullopt, false, std::nullopt});
         return over(std::move(a), scan("n"));
       },
       "n.city:Any n:Node count(...):Int64 sum(...):Any m:Any count(...):Int64", "HashAggregate"},
      {"a sort key on a property travels in a helper column",
       [] {
         // Sorting by n.age adds an unnamed Any column after n to hold the key.
         SortOp s;
         s.keys.push_back({prop("n", "age"), SortOrder::Descending});
         return over(std::move(s), scan("n"));
       },
       "n:Node -:Any", "Sort"},
      {"mutations count what they change",
       [] { return over(DeleteNodeOp{"n", nullptr}, scan("n")); }, "deleted_count:Int64", "DeleteNode"},
      {"labels added",
       [] { return over(AddLabelOp{"n", {"L"}, nullptr}, scan("n")); }, "labels_added:Int64", "AddLabel"},
      {"created nodes and edges",
       [] {
         // A CreateEdge from a to n sits over a CreateNode of n over a scan of a. Each step adds
         // its own variable's column, giving a, n, r in that order.
         CreateEdgeOp e;
         e.variable = "r";
         e.from_variable = "a";
         e.to_variable = "n";
         e.edge_type = "R";
         CreateNodeOp c;
         c.nodes.push_back({"n", {"L"}, {}});
         c.input = box(scan("a"));
         return over(std::move(e), Op(std::move(c)));
       },
       "a:Node n:Node r:Edge", "CreateEdge"},
  };
  // Every case gets a fresh planner and a freshly built plan. ASSERT_TRUE ends the whole test at
  // the first case that fails, printing the planner's error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Planner planner = f.planner();
    auto plan = planner.plan_operator(c.plan());
    ASSERT_TRUE(plan.ok()) << plan.error().to_string();
    EXPECT_EQ(columns(*plan), c.columns);
    EXPECT_EQ(plan->op->name(), c.root);
  }
  // A new planner numbers its anonymous edges from 0 again.
  Planner planner = f.planner();
  auto again = planner.plan_operator(expand("a", "b", scan("a")));
  ASSERT_TRUE(again.ok());
  // Column 1 is the edge between a and b. Earlier planners in this test already used _anon_edge_0
  // and _anon_edge_1.
  EXPECT_EQ(again->columns[1], "_anon_edge_0");
}

// A filter over a scan of n whose predicate is an EXISTS over the given plan.
Op exists_filter(Op subquery) {
  return filter(E(E::ExistsSubquery(box(std::move(subquery)))), scan("n"));
}

// Every case must fail to plan, and the error's display text must equal "Internal error: "
// followed by the case's message exactly.
TEST(PlannerTest, MessageCatalogue) {
  Fixture f;
  struct Case {
    std::function<Op()> plan;
    std::string message;
  };
  // The helpers below each wrap one expression in a small plan: RETURN, SET, CREATE, aggregation
  // and ORDER BY. All but create read from a scan of n.
  auto ret = [](E e, Op input) {
    ReturnOp r;
    r.items.push_back({std::move(e), std::nullopt});
    return over(std::move(r), std::move(input));
  };
  auto set = [](std::string v, std::string key, E value) {
    SetPropertyOp s;
    s.variable = std::move(v);
    s.properties.emplace_back(std::move(key), std::move(value));
    return over(std::move(s), scan("n"));
  };
  // The created node has no input and a single property p holding the given value expression.
  auto create = [](E value) {
    CreateNodeOp c;
    NewNode& n = c.nodes.emplace_back();
    n.variable = "n";
    n.properties.emplace_back("p", std::move(value));
    return Op(std::move(c));
  };
  // group_by stays empty when no group key is given; the aggregate is always a Sum over the given
  // argument.
  auto aggregate = [](std::optional<E> group, std::optional<E> argument) {
    AggregateOp a;
    if (group) a.group_by.push_back(std::move(*group));
    a.aggregates.push_back({AggregateFunction::Sum, std::move(argument), false, std::nullopt});
    return over(std::move(a), scan("n"));
  };
  auto sort = [](E key) {
    SortOp s;
    s.keys.push_back({std::move(key), SortOrder::Ascending});
    return over(std::move(s), scan("n"));
  };
  auto binary = [](E l, BinaryOp op, E r) { return E::binary(std::move(l), op, std::move(r)); };
  const std::vector<Case> cases = {
      {[] { return Op::empty(); }, "Empty plan"},
      {[] { return Op(EdgeScanOp{"e", std::nullopt, nullptr}); }, "Unsupported operator: Discriminant(1)"},
      {[] { return Op(TripleScanOp{}); }, "Unsupported operator: Discriminant(20)"},
      {[] { return over(BindOp{lit(Value::int64(1)), "x", nullptr}, scan("n")); },
       "Unsupported operator: Discriminant(24)"},
      {[] { return expand("x", "m", scan("n")); }, "Source variable 'x' not found in input columns"},
      {[] {
         // Join conditions must be bare variables; here the left side is the property a.x.
         std::vector<JoinCondition> on;
         on.push_back({prop("a", "x"), var("b")});
         return Op(JoinOp{box(scan("a")), box(scan("b")), JoinType::Inner, std::move(on)});
       },
       "Only variables supported in join conditions"},
      {[] {
         // z is bound on neither side of the join.
         std::vector<JoinCondition> on;
         on.push_back({var("a"), var("z")});
         return Op(JoinOp{box(scan("a")), box(scan("b")), JoinType::Inner, std::move(on)});
       },
       "Variable 'z' not found"},
      {[] { return Op(UnionOp{}); }, "Union requires at least one input"},
      {[=] { return sort(var("x")); }, "Variable 'x' not found for ORDER BY"},
      {[=] { return sort(prop("x", "age")); }, "Variable 'x' not found for ORDER BY"},
      {[=] { return sort(E::call("count", {})); },
       "Unsupported ORDER BY expression: FunctionCall { name: \"count\", args: [] }"},
      {[=] { return sort(E::parameter("p")); }, "Unsupported ORDER BY expression: Parameter(\"p\")"},
      {[=] { return filter(binary(E::parameter("p"), BinaryOp::Concat, lit(Value::int64(1))), scan("n")); },
       "Parameters not yet supported in filters"},
      {[=] { return filter(E::unary(UnaryOp::Not, binary(prop("n", "a"), BinaryOp::Concat, prop("n", "b"))),
                           scan("n")); },
       "Binary operator Concat not yet supported in filters"},
      {[=] { return filter(binary(prop("n", "a"), BinaryOp::Like, lit(Value::string("x%"))), scan("n")); },
       "Binary operator Like not yet supported in filters"},
      {[] { return filter(E(E::CountSubquery(box(scan("m")))), scan("n")); }, "COUNT subqueries not yet supported"},
      {[] { return exists_filter(scan("n", "L")); }, "EXISTS subquery must contain an edge pattern"},
      {[] {
         // An EXISTS whose plan aggregates over an expansion fails as an unsupported pattern. The
         // scan-only case above fails for lacking an edge.
         AggregateOp a;
         return exists_filter(over(std::move(a), expand("n", "m", scan("n"))));
       },
       "Unsupported EXISTS subquery pattern"},
      {[=] { return ret(var("x"), scan("n")); }, "Variable 'x' not found in input"},
      {[=] { return ret(prop("x", "name"), scan("n")); }, "Variable 'x' not found in input"},
      {[=] { return ret(binary(prop("n", "age"), BinaryOp::Add, lit(Value::int64(1))), scan("n")); },
       "Unsupported RETURN expression: Binary { left: Property { variable: \"n\", property: \"age\" }, op: Add, "
       "right: Literal(Int64(1)) }"},
      {[=] { return aggregate(call("size", var("n")), var("n")); },
       "Cannot resolve expression to column: FunctionCall { name: \"size\", args: [Variable(\"n\")] }"},
      {[=] { return aggregate(std::nullopt, var("x")); }, "Variable 'x' not found"},
      {[=] { return aggregate(std::nullopt, prop("x", "age")); }, "Variable 'x' not found for property projection"},
      {[] {
         // Neither a nor b is bound by the scan of n; the message names the source.
         CreateEdgeOp e;
         e.from_variable = "a";
         e.to_variable = "b";
         return over(std::move(e), scan("n"));
       },
       "Source variable 'a' not found"},
      {[] {
         // With the source n bound, the missing target b is the one reported.
         CreateEdgeOp e;
         e.from_variable = "n";
         e.to_variable = "b";
         return over(std::move(e), scan("n"));
       },
       "Target variable 'b' not found"},
      {[] { return over(DeleteNodeOp{"x", nullptr}, scan("n")); }, "Variable 'x' not found for delete"},
      {[] { return over(DeleteEdgeOp{"x", nullptr}, scan("n")); }, "Variable 'x' not found for delete"},
      {[=] { return set("x", "p", lit(Value::int64(1))); }, "Variable 'x' not found for SET"},
      {[=] { return set("n", "p", var("y")); }, "Variable 'y' not found for property source"},
      {[=] { return set("n", "p", prop("n", "q")); },
       "Unsupported expression type for property source: Property { variable: \"n\", property: \"q\" }"},
      {[] { return over(AddLabelOp{"x", {"L"}, nullptr}, scan("n")); }, "Variable 'x' not found for ADD LABEL"},
      {[] { return over(RemoveLabelOp{"x", {"L"}, nullptr}, scan("n")); }, "Variable 'x' not found for REMOVE LABEL"},
      {[=] { return create(var("m")); }, "Unsupported expression type for property source: Variable(\"m\")"},
      {[=] { return create(binary(lit(Value::int64(1)), BinaryOp::Div, lit(Value::int64(0)))); },
       "Cannot evaluate property value: Binary { left: Literal(Int64(1)), op: Div, right: Literal(Int64(0)) }"},
      {[] { return over(UnwindOp{var("xs"), "x", nullptr}, scan("n")); }, "Variable 'xs' not found for UNWIND"},
      {[] {
         // A WITH projection of a name that nothing binds.
         ProjectOp p;
         p.projections.push_back({var("x"), std::nullopt});
         return over(std::move(p), scan("n"));
       },
       "Variable 'x' not found for WITH"},
      {[=] {
         // 1 + 1 is not folded: LIMIT accepts only an integer literal or a parameter, and the
         // message shows the rejected expression.
         LimitOp l;
         l.count = binary(lit(Value::int64(1)), BinaryOp::Add, lit(Value::int64(1)));
         return over(std::move(l), scan("n"));
       },
       "LIMIT must be an integer literal or a parameter, got Binary { left: Literal(Int64(1)), op: Add, right: "
       "Literal(Int64(1)) }"},
  };
  // Same pattern as the first test: a fresh planner per case, traced by its expected message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Planner planner = f.planner();
    auto plan = planner.plan_operator(c.plan());
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().to_string(), "Internal error: " + c.message);
  }
}

}  // namespace
}  // namespace velmora::query
