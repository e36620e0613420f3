/*
 * Checks the text that `display` produces for logical operators and expressions. Each value is
 * written as its variant name wrapping a struct with named fields in declaration order. Optional
 * parts are written as `Some(...)` or `None` and lists as `[...]`. Strings are written quoted,
 * with quotes, backslashes, control characters and combining marks escaped. The tests cover full
 * verbatim texts, the field order of each remaining operator form, and escapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/query/plan_display.h"

namespace velmora::query {
namespace {

using E = LogicalExpression;
using common::Value;

// A null input pointer is shown as `input: None`.
LogicalOperator person_scan() { return NodeScanOp{"n", "Person", nullptr}; }

// Builds the expression `n.age > 30`, used alone and inside a filter.
E age_over_30() {
  return E::binary(E::property("n", "age"), BinaryOp::Gt, E::literal(Value::int64(30)));
}

TEST(PlanDisplay, VerbatimExamples) {
  EXPECT_EQ(display(person_scan()),
            R"(NodeScan(NodeScanOp { variable: "n", label: Some("Person"), input: None }))");
  EXPECT_EQ(display(age_over_30()),
            R"(Binary { left: Property { variable: "n", property: "age" }, op: Gt, right: Literal(Int64(30)) })");
  // The boxed scan is rendered inline in place of the filter's `input`.
  EXPECT_EQ(display(LogicalOperator(FilterOp{age_over_30(), box(person_scan())})),
            R"(Filter(FilterOp { predicate: Binary { left: Property { variable: "n", property: "age" }, op: Gt, right: Literal(Int64(30)) }, input: NodeScan(NodeScanOp { variable: "n", label: Some("Person"), input: None }) }))");
  // A missing alias is rendered as `alias: None`.
  EXPECT_EQ(display(ReturnItem{E::variable("n"), std::nullopt}),
            R"(ReturnItem { expression: Variable("n"), alias: None })");
  EXPECT_EQ(display(SortKey{E::variable("n"), SortOrder::Descending}),
            R"(SortKey { expression: Variable("n"), order: Descending })");
  PropertyList props;
  props.emplace_back("name", E::literal(Value::string("Alice")));
  EXPECT_EQ(display(props), R"([("name", Literal(String("Alice")))])");
  EXPECT_EQ(display(AggregateExpr{AggregateFunction::Count, std::nullopt, false, "c"}),
            R"(AggregateExpr { function: Count, expression: None, distinct: false, alias: Some("c") })");
  // A default-constructed UnionOp is rendered with an empty `inputs: []` list.
  EXPECT_EQ(display(LogicalOperator(UnionOp{})), "Union(UnionOp { inputs: [] })");
}

TEST(PlanDisplay, FieldOrdersAndForms) {
  struct Case {
    LogicalOperator op;
    const char* text;
  };
  std::vector<Case> cases;
  // A default LogicalOperator is rendered as the bare word "Empty".
  cases.push_back({LogicalOperator(), "Empty"});
  cases.push_back({DistinctOp{box(LogicalOperator())}, "Distinct(DistinctOp { input: Empty })"});
  // The arguments are from, to, edge variable, direction, type, min hops 1 and max hops 3. A boxed
  // Empty input becomes `Some(Empty)`, while the null input in person_scan becomes `None`.
  cases.push_back({ExpandOp{"a", "b", std::nullopt, ExpandDirection::Both, "T", 1, 3,
                            box(NodeScanOp{"a", std::nullopt, box(LogicalOperator())})},
                   R"(Expand(ExpandOp { from_variable: "a", to_variable: "b", edge_variable: None, direction: Both, edge_type: Some("T"), min_hops: 1, max_hops: Some(3), input: NodeScan(NodeScanOp { variable: "a", label: None, input: Some(Empty) }) }))"});
  cases.push_back({CreateEdgeOp{std::nullopt, "a", "b", "T", {}, box(LogicalOperator())},
                   R"(CreateEdge(CreateEdgeOp { variable: None, from_variable: "a", to_variable: "b", edge_type: "T", properties: [], input: Empty }))"});
  // The lambda is called immediately to build the conditions vector in place.
  cases.push_back({JoinOp{box(LogicalOperator()), box(LogicalOperator()), JoinType::Inner,
                          [] {
                            std::vector<JoinCondition> c;
                            c.push_back({E::variable("a"), E::variable("a")});
                            return c;
                          }()},
                   R"(Join(JoinOp { left: Empty, right: Empty, join_type: Inner, conditions: [JoinCondition { left: Variable("a"), right: Variable("a") }] }))"});
  cases.push_back({BindOp{E::literal(Value::boolean(true)), "x", box(LogicalOperator())},
                   R"(Bind(BindOp { expression: Literal(Bool(true)), variable: "x", input: Empty }))"});
  // A numeric count is rendered as a plain number. The SkipOp below shows a parameter count as a
  // `Parameter(...)` expression instead.
  cases.push_back({LimitOp{uint64_t{0}, box(LogicalOperator())}, "Limit(LimitOp { count: 0, input: Empty })"});
  cases.push_back({SkipOp{E::parameter("s"), box(LogicalOperator())},
                   R"(Skip(SkipOp { count: Parameter("s"), input: Empty }))"});
  {
    // Nodes keep their insertion order. Empty labels and properties are rendered as `[]`, and the
    // absent input as `None`.
    CreateNodeOp create;
    create.nodes.push_back({"n", {}, {}});
    create.nodes.push_back({"m", {"L"}, {}});
    cases.push_back({std::move(create),
                     R"(CreateNode(CreateNodeOp { nodes: [NewNode { variable: "n", labels: [], properties: [] }, )"
                     R"(NewNode { variable: "m", labels: ["L"], properties: [] }], input: None }))"});
  }
  cases.push_back({TripleScanOp{{TripleComponent::Variable{"s"}}, {TripleComponent::Iri{"p"}},
                                {TripleComponent::Literal{Value::int64(1)}}, std::nullopt, nullptr},
                   R"(TripleScan(TripleScanOp { subject: Variable("s"), predicate: Iri("p"), object: Literal(Int64(1)), graph: None, input: None }))"});
  // A condition holding a null literal is still present, so it is rendered as
  // `Some(Literal(Null))`, not `None`.
  cases.push_back({LeftJoinOp{box(LogicalOperator()), box(LogicalOperator()), E::literal(Value())},
                   "LeftJoin(LeftJoinOp { left: Empty, right: Empty, condition: Some(Literal(Null)) })"});
  for (const auto& c : cases) EXPECT_EQ(display(c.op), c.text);

  E::Case when;
  when.when_clauses.emplace_back(E::literal(Value::boolean(true)), E::literal(Value::int64(1)));
  EXPECT_EQ(display(E(std::move(when))),
            "Case { operand: None, when_clauses: [(Literal(Bool(true)), Literal(Int64(1)))], else_clause: None }");
  // The subquery's plan is rendered inside ExistsSubquery with no field name.
  EXPECT_EQ(display(E::exists(box(person_scan()))),
            R"(ExistsSubquery(NodeScan(NodeScanOp { variable: "n", label: Some("Person"), input: None })))");
}

// Texts are quoted with escapes, so a display is always one line.
TEST(PlanDisplay, TextEscapes) {
  EXPECT_EQ(display(E::variable("a\"b\\c\nd\te\rf'g")), R"(Variable("a\"b\\c\nd\te\rf'g"))");
  // The explicit length 3 keeps the embedded NUL, which is rendered as `\0`. Built from a plain
  // literal, the string would end at the NUL.
  EXPECT_EQ(display(E::variable(std::string("x\0y", 3))), R"(Variable("x\0y"))");
  EXPECT_EQ(display(E::variable("é\u0301\x01")), R"(Variable("é\u{301}\u{1}"))");
  EXPECT_EQ(display(E::literal(Value::string("a\"\n"))), R"(Literal(String("a\"\n")))");
}

}  // namespace
}  // namespace velmora::query
