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
  EXPECT_EQ(without_map.error().to_string(), "Internal error: Parameters not yet supported in filters");
}

}  // namespace
}  // namespace velmora::pipeline_test
