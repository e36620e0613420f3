// The plan's passes seen from a session: what only a whole run can show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

// A parameter inside an EXISTS subquery gets its value like any other, so the
// subquery's property map and WHERE restrict by it; without a parameter map
// the query fails instead of dropping the restriction.
TEST(PlanPipeline, ParametersReachExistsSubqueries) {
  Pipeline p;
  load_people(*p.store);
  const std::string query =
      "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:LIVES_IN]->(c {name: $city}) WHERE c.name <> $not } "
      "RETURN a.name";
  engine::QueryParams params;
  params.emplace("city", Value::string("Paris"));
  params.emplace("not", Value::string("Rome"));
  auto rows = p.session.execute_with_params(query, params);
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  auto got = row_texts(*rows);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"String(\"Alice\")", "String(\"Carol\")"}));

  params.erase("not");
  auto missing = p.session.execute_with_params(query, params);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Internal error: Missing parameter: $not");
  auto without_map = p.session.execute(query);
  ASSERT_FALSE(without_map.ok());
  EXPECT_EQ(without_map.error().to_string(), "Internal error: Missing parameter: $not");
}

// Counts from every node of an edge type's ends, without labels, list only
// the nodes of a label every such edge has at that end: the same answers as
// plain plans, also once an edge leaves that label or a node loses it.
TEST(PlanPipeline, UnlabelledCountsAgreeAsTheGraphChanges) {
  Pipeline p;
  load_people(*p.store);
  const char* queries[] = {
      "MATCH (a)-[:KNOWS]->(b) RETURN count(b)",
      "MATCH (a)<-[:LIVES_IN]-(b) RETURN count()",
      "MATCH (a)-[]->(b) RETURN count(b)",
      "MATCH (a)-[:KNOWS]->(b) WHERE a.age > 26 RETURN count(), sum(a.age)",
      "MATCH (a)-[:NONE]->(b) RETURN count(b)",
  };
  auto agree = [&](const char* step) {
    for (const char* q : queries) {
      SCOPED_TRACE(std::string(step) + ": " + q);
      p.session.plan_options() = {};
      auto chosen = p.session.execute(q);
      p.session.plan_options() = query::PlanOptions::none();
      auto plain = p.session.execute(q);
      ASSERT_TRUE(chosen.ok()) << chosen.error().to_string();
      ASSERT_TRUE(plain.ok()) << plain.error().to_string();
      EXPECT_EQ(row_texts(*chosen), row_texts(*plain));
    }
  };
  agree("every KNOWS from a Person");
  const common::EpochId epoch(0);
  auto city = p.store->create_node_versioned({"City"}, epoch, common::kSystemTx);
  auto alice = p.store->create_node_versioned({"Person"}, epoch, common::kSystemTx);
  p.store->create_edge_versioned(city, alice, "KNOWS", epoch, common::kSystemTx);
  agree("a KNOWS from a City");
  auto loner = p.store->create_node_versioned(std::initializer_list<std::string_view>{}, epoch, common::kSystemTx);
  p.store->create_edge_versioned(loner, city, "LIVES_IN", epoch, common::kSystemTx);
  p.store->create_edge_versioned(loner, alice, "KNOWS", epoch, common::kSystemTx);
  agree("edges from a node without labels");
  EXPECT_TRUE(p.store->remove_label(alice, "Person"));
  agree("a node lost its label");
}

}  // namespace
}  // namespace velmora::pipeline_test
