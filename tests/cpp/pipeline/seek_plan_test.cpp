// Which query shapes find their start through the store's equality index
// (the index of a label and key exists only once a seek asked for it), with
// the same rows as the plain scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

struct Shape {
  const char* query;
  bool seeks;
  std::optional<engine::QueryParams> params = std::nullopt;
};

std::vector<std::string> run(Pipeline& p, const Shape& s) {
  auto result = s.params ? p.session.execute_with_params(s.query, *s.params) : p.session.execute(s.query);
  EXPECT_TRUE(result.ok()) << result.error().to_string();
  if (!result.ok()) return {};
  auto rows = row_texts(*result);
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(SeekPlanTest, LabelledScansWithAnEqualitySeek) {
  const std::vector<Shape> shapes = {
      {"MATCH (p:Person) WHERE p.age = 30 RETURN p.name", true},
      {"MATCH (p:Person {age: 30.0}) RETURN p.name", true},
      {"MATCH (p:Person) WHERE 40 = p.age RETURN p.name", true},
      {"MATCH (p:Person {age: $a}) RETURN p.name", true, engine::QueryParams{{"a", Value::int64(25)}}},
      {"MATCH (p:Person) WHERE p.age > 1 AND p.name = 'Bob' RETURN p.age", true},
      {"MATCH (p:Person)-[:KNOWS]->(q) WHERE p.name = 'Alice' RETURN count(q)", true},
      {"MATCH (p:Person)-[:KNOWS]->(q) WHERE p.name = 'Alice' AND q.age > 26 RETURN q.name", true},
      {"MATCH (p:Person:Admin {age: 35}) RETURN p.name", true},
      {"MATCH (p:Person) WITH p WHERE p.age = 30 RETURN p.name", true},
      // A value computed from literals alone.
      {"MATCH (p:Person {age: 20 + 5}) RETURN p.name", true},
      {"MATCH (p:Person) WHERE p.age = -(-40) RETURN p.name", true},
      // A seek for a value nothing equals finds nothing without building the index.
      {"MATCH (p:Person) WHERE p.age = $a RETURN p.name", false, engine::QueryParams{{"a", Value::float64(std::nan(""))}}},
      // Scans: no label, no equality with a value, or an equality inside OR.
      {"MATCH (p) WHERE p.age = 30 RETURN p.name", false},
      {"MATCH (p:Person) WHERE p.age > 30 RETURN p.name", false},
      {"MATCH (p:Person) WHERE p.age = 30 OR p.age = 40 RETURN p.name", false},
      {"MATCH (p:Person) WHERE p.age = p.age + 0 RETURN p.name", false},
      {"MATCH (p:Person) WHERE p.age = 1 / 0 RETURN p.name", false},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.query);
    Pipeline seeking, scanning;
    load_people(*seeking.store);
    load_people(*scanning.store);
    scanning.session.plan_options().index_seek = false;
    const std::vector<std::string> expected = run(scanning, s);
    // The first two seeks of a label and key read its values; the third builds the index.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(seeking, s), expected);
    EXPECT_EQ(seeking.store->equality_index_bytes() > 0, s.seeks);
    EXPECT_EQ(scanning.store->equality_index_bytes(), 0u);
  }
}

// A statement's writes reach a built index.
TEST(SeekPlanTest, SeeksSeeWhatStatementsInsert) {
  Pipeline p;
  load_people(*p.store);
  const Shape alice = {"MATCH (p:Person {age: 30}) RETURN p.name", true};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(p, alice), (std::vector<std::string>{"String(\"Alice\")"}));
  ASSERT_GT(p.store->equality_index_bytes(), 0u);
  ASSERT_TRUE(p.session.execute("INSERT (:Person {name: 'Eve', age: 30.0})").ok());
  EXPECT_EQ(run(p, alice), (std::vector<std::string>{"String(\"Alice\")", "String(\"Eve\")"}));
}

}  // namespace
}  // namespace velmora::pipeline_test
