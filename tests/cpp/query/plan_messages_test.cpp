// The messages of translation and binding, as the user sees them.
#include <gtest/gtest.h>

#include <string>

#include "velmora/query/binder.h"
#include "velmora/query/gql_translator.h"
#include "velmora/query/translator.h"

namespace velmora::query {
namespace {

using E = LogicalExpression;

// The text of the first failure of translation and binding, or "ok".
std::string failure(std::string_view query) {
  // Translation errors are reported before binding is tried. Binding only runs on a plan that
  // translated successfully.
  auto plan = translate(query);
  if (!plan.ok()) return plan.error().to_string();
  auto bound = Binder().bind(*plan);
  return bound.ok() ? "ok" : bound.error().to_string();
}

// Pairs a query with the exact error text it must produce, or "ok".
struct Row {
  const char* query;
  const char* message;
};

// Translator failures carry the "Internal error:" prefix. LIMIT and SKIP accept only a
// non-negative integer literal or a parameter. Any other expression is quoted in display form.
TEST(PlanMessages, TranslatorCatalogue) {
  const Row rows[] = {
      {"CREATE NODE TYPE Person (name STRING)", "Internal error: Schema statements not yet supported"},
      {"CREATE EDGE TYPE Knows", "Internal error: Schema statements not yet supported"},
      {"INSERT (a)->(b)", "Internal error: Path INSERT not yet supported"},
      {"INSERT (a), (b)-[:T]->(c)", "Internal error: Path INSERT not yet supported"},
      {"MATCH (n) RETURN n LIMIT -1", "Internal error: LIMIT must be a non-negative integer, got Int64(-1)"},
      {"MATCH (n) RETURN n SKIP 1.5", "Internal error: SKIP must be a non-negative integer, got Float64(1.5)"},
      {"MATCH (n) RETURN n SKIP -2.5", "Internal error: SKIP must be a non-negative integer, got Float64(-2.5)"},
      {"MATCH (n) RETURN n LIMIT null", "Internal error: LIMIT must be a non-negative integer, got Null"},
      {"MATCH (n) RETURN n LIMIT 'x'", "Internal error: LIMIT must be a non-negative integer, got String(\"x\")"},
      {"MATCH (n) RETURN n LIMIT 1 + 1",
       "Internal error: LIMIT must be an integer literal or a parameter, got "
       "Binary { left: Literal(Int64(1)), op: Add, right: Literal(Int64(1)) }"},
      {"MATCH (n) RETURN n SKIP n.x",
       "Internal error: SKIP must be an integer literal or a parameter, got Property { variable: \"n\", property: \"x\" }"},
      {"MATCH (n) RETURN n.city, count(n) ORDER BY n.name",
       "Internal error: ORDER BY expression is neither a grouping key nor an aggregate: "
       "Property { variable: \"n\", property: \"name\" }"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure(row.query), row.message) << row.query;
}

// Statement forms the parser never builds.
TEST(PlanMessages, TranslatorCatalogueForTreesBuiltByHand) {
  // Translates a hand-built gql::Statement directly, skipping the parser, so shapes the parser
  // would reject can still be tested.
  auto message = [](gql::Statement s) {
    auto plan = GqlTranslator().translate(s);
    return plan.ok() ? std::string("ok") : plan.error().to_string();
  };
  gql::Statement insert{gql::DataModificationStatement{gql::InsertStatement{}}};
  EXPECT_EQ(message(std::move(insert)), "Internal error: Empty INSERT statement");
  gql::Statement del{gql::DataModificationStatement{gql::DeleteStatement{}}};
  EXPECT_EQ(message(std::move(del)), "Internal error: DELETE requires at least one variable");
  gql::Statement set{gql::DataModificationStatement{gql::SetStatement{}}};
  EXPECT_EQ(message(std::move(set)), "Internal error: SET requires at least one assignment");
  // Builds a query with one default-constructed MATCH clause and a RETURN of `n`, which
  // translation rejects as an empty MATCH.
  gql::QueryStatement query;
  query.match_clauses.emplace_back();
  query.return_clause.items.push_back({gql::Expression::Variable{"n"}, std::nullopt, std::nullopt});
  EXPECT_EQ(message(gql::Statement{std::move(query)}), "Internal error: Empty MATCH clause");
}

// Binder failures carry the "Query error: semantic error:" prefix. The text names the variable
// and, where known, the context in which it was used.
TEST(PlanMessages, BinderCatalogue) {
  const Row rows[] = {
      {"MATCH (n) RETURN m", "Query error: semantic error: Undefined variable 'm'"},
      {"MATCH (n) WHERE m.x = 1 RETURN n", "Query error: semantic error: Undefined variable 'm' in property access"},
      {"MATCH (n) RETURN n ORDER BY m", "Query error: semantic error: Undefined variable 'm'"},
      {"DELETE a, b", "Query error: semantic error: Undefined variable 'b' in DELETE"},
      // A WITH leaves only what it projects.
      {"MATCH (n) WITH n.name AS name RETURN n", "Query error: semantic error: Undefined variable 'n'"},
      {"MATCH (n) WITH n.name AS name RETURN name", "ok"},
      {"MATCH (a) WITH a.x AS x MATCH (x)->(y) RETURN y",
       "Query error: semantic error: Variable 'x' is not a node, cannot expand from it"},
      {"MATCH (a) WITH a AS x MATCH (x)->(y) RETURN y", "ok"},
      {"MATCH (n) RETURN n.city AS c, count(n) AS k ORDER BY k", "ok"},
      {"MATCH (n) RETURN DISTINCT n ORDER BY n.age", "ok"},
      {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.age", "Query error: semantic error: Undefined variable 'n' in property access"},
      // A subquery sees its own names and those of the query around it.
      {"MATCH (n) WHERE EXISTS { MATCH (x)->(y) WHERE z.a = 1 } RETURN n",
       "Query error: semantic error: Undefined variable 'z' in property access"},
      {"MATCH (n) WHERE EXISTS { MATCH (x)->(y {k: z}) } RETURN n", "Query error: semantic error: Undefined variable 'z'"},
      {"MATCH (n) WHERE EXISTS { MATCH (x)->(y) WHERE y.a = n.a AND x.b = 1 } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)->(y) WHERE EXISTS { MATCH (y)->(w) WHERE w.a = n.a } } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)->(y) WHERE EXISTS { MATCH (y)->(w) WHERE w.a = v.a } } RETURN n",
       "Query error: semantic error: Undefined variable 'v' in property access"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)->(y) } AND y.a = 1 RETURN n",
       "Query error: semantic error: Undefined variable 'y' in property access"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure(row.query), row.message) << row.query;
}

TEST(PlanMessages, BinderCatalogueForPlansBuiltByHand) {
  // Returns only the query error's message, without the "Query error: semantic error:" prefix that
  // `failure` includes.
  auto bind = [](LogicalOperator op) {
    auto result = Binder().bind(LogicalPlan{std::move(op)});
    return result.ok() ? std::string("ok") : result.error().query_error().message;
  };
  // Each scan binds a single node name and has a null input.
  auto scan = [](const char* v) { return box(NodeScanOp{v, std::nullopt, nullptr}); };
  EXPECT_EQ(bind(ExpandOp{"x", "b", std::nullopt, ExpandDirection::Outgoing, std::nullopt, 1, 1, scan("a")}),
            "Undefined variable 'x' in EXPAND");
  // The inner expand binds `e` as an edge, so expanding from `e` is refused as expanding from a
  // non-node.
  EXPECT_EQ(bind(ExpandOp{"e", "c", std::nullopt, ExpandDirection::Outgoing, std::nullopt, 1, 1,
                          box(ExpandOp{"a", "b", "e", ExpandDirection::Outgoing, std::nullopt, 1, 1, scan("a")})}),
            "Variable 'e' is not a node, cannot expand from it");
  EXPECT_EQ(bind(CreateEdgeOp{std::nullopt, "x", "a", "T", {}, scan("a")}),
            "Undefined source variable 'x' in CREATE EDGE");
  EXPECT_EQ(bind(CreateEdgeOp{std::nullopt, "a", "y", "T", {}, scan("a")}),
            "Undefined target variable 'y' in CREATE EDGE");
  EXPECT_EQ(bind(DeleteEdgeOp{"r", scan("a")}), "Undefined variable 'r' in DELETE");
  EXPECT_EQ(bind(SetPropertyOp{"x", {}, false, scan("a")}), "Undefined variable 'x' in SET");
  EXPECT_EQ(bind(AddLabelOp{"x", {"L"}, scan("a")}), "Undefined variable 'x' in SET labels");
  EXPECT_EQ(bind(RemoveLabelOp{"x", {"L"}, scan("a")}), "Undefined variable 'x' in REMOVE labels");
  // Function arguments such as labels(x) and id(x) are checked the same way, under the context "in
  // function".
  EXPECT_EQ(bind(FilterOp{E(E::Labels{"x"}), scan("a")}), "Undefined variable 'x' in function");
  EXPECT_EQ(bind(FilterOp{E(E::Id{"x"}), scan("a")}), "Undefined variable 'x' in function");
  // Generated names pass expression checks, not operator checks.
  EXPECT_EQ(bind(FilterOp{E::variable("_anon_7"), scan("a")}), "ok");
  EXPECT_EQ(bind(DeleteNodeOp{"_anon_7", scan("a")}), "Undefined variable '_anon_7' in DELETE");
  // A property value may name the node being created.
  PropertyList props;
  props.emplace_back("k", E::property("n", "j"));
  CreateNodeOp create;
  // The property value reads `n.j` from the node `n` that the same CreateNodeOp creates, and
  // binding accepts it.
  create.nodes.push_back({"n", {}, std::move(props)});
  EXPECT_EQ(bind(std::move(create)), "ok");
  // The two sides of a join add up; the first failure in walk order wins.
  EXPECT_EQ(bind(JoinOp{box(FilterOp{E::variable("q"), scan("a")}), box(FilterOp{E::variable("r"), scan("b")}),
                        JoinType::Cross, {}}),
            "Undefined variable 'q'");
  // A filter above a cross join sees the names from both sides, so `a = b` binds.
  EXPECT_EQ(bind(FilterOp{E::binary(E::variable("a"), BinaryOp::Eq, E::variable("b")),
                          box(JoinOp{scan("a"), scan("b"), JoinType::Cross, {}})}),
            "ok");
}

TEST(PlanMessages, BindingOrderAndKinds) {
  // Binding order follows the pattern as written: node, edge, node.
  auto plan = translate("MATCH (a)-[e]->(b) RETURN a, e, b");
  ASSERT_TRUE(plan.ok());
  auto context = Binder().bind(*plan);
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(context->order(), (std::vector<std::string>{"a", "e", "b"}));
  EXPECT_TRUE(context->find("a")->is_node);
  EXPECT_TRUE(context->find("e")->is_edge);
  // An edge variable carries the Edge logical type, and nodes are flagged `is_node`.
  EXPECT_EQ(context->find("e")->data_type, common::LogicalType(common::LogicalType::Kind::Edge));
  EXPECT_TRUE(context->find("b")->is_node);
  // Past a handful of variables the context looks names up by hash: the
  // order, the kinds and the failures stay the same.
  std::string query = "MATCH (v0)";
  std::vector<std::string> expected = {"v0"};
  for (int i = 1; i <= 12; ++i) {
    query += "-[e" + std::to_string(i) + "]->(v" + std::to_string(i) + ")";
    expected.push_back("e" + std::to_string(i));
    expected.push_back("v" + std::to_string(i));
  }
  auto long_plan = translate(query + " RETURN v12, e3");
  ASSERT_TRUE(long_plan.ok());
  auto long_context = Binder().bind(*long_plan);
  ASSERT_TRUE(long_context.ok());
  EXPECT_EQ(long_context->order(), expected);
  EXPECT_TRUE(long_context->find("e7")->is_edge);
  EXPECT_TRUE(long_context->find("v11")->is_node);
  // The WHERE reads an undefined `w`, so binding fails with the same message as in the short plan.
  EXPECT_EQ(failure(query + " WHERE v3.x = w.x RETURN v1"),
            "Query error: semantic error: Undefined variable 'w' in property access");
  // A default LogicalPlan binds successfully and yields no names.
  auto empty = Binder().bind(LogicalPlan{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->order().empty());
}

}  // namespace
}  // namespace velmora::query
