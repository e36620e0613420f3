/*
 * Checks pattern parsing. only_pattern wraps a pattern in `MATCH ... RETURN 1` and hands back its
 * first pattern. The tests then read node and edge fields directly: direction, variable, edge
 * types, labels, ordered property lists and the absence of spans.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gql_test_util.h"

namespace velmora::gql {
namespace {

using testing::parse_ok;
using testing::query_of;
using testing::show;

// The one pattern of `MATCH <pattern> RETURN 1`.
Pattern only_pattern(const std::string& pattern) {
  // parse_ok supplies the parsed statement. std::get assumes it is a query statement.
  Statement s = parse_ok("MATCH " + pattern + " RETURN 1");
  auto& clauses = std::get<QueryStatement>(s.data).match_clauses;
  // Returns an empty Pattern when no pattern was parsed, so the tests fail on their kind
  // assertions instead of indexing an empty vector.
  if (clauses.empty() || clauses[0].patterns.empty()) return Pattern{};
  // Moved out because s is a local that is destroyed on return.
  return std::move(clauses[0].patterns[0]);
}

TEST(ParserPatterns, StepForms) {
  struct Case {
    const char* step;
    EdgeDirection direction;
    std::optional<std::string> variable;
    std::vector<std::string> types;
  };
  using D = EdgeDirection;
  // "- ->" gives the same edge as "->", and "- -" the same as "--", so the arrow's pieces stand as
  // separate tokens. "<-[e]" with nothing before the target is still incoming. Types split by |
  // and by : end up in one flat list, kept in the order written.
  const Case cases[] = {
      {"->", D::Outgoing, {}, {}},
      {"-[r:T]->", D::Outgoing, "r", {"T"}},
      {"- ->", D::Outgoing, {}, {}},
      {"--", D::Both, {}, {}},
      {"-[r]-", D::Both, "r", {}},
      {"- -", D::Both, {}, {}},
      {"<-", D::Incoming, {}, {}},
      {"<--", D::Incoming, {}, {}},
      {"<-[:T1:T2]-", D::Incoming, {}, {"T1", "T2"}},
      {"-[r:A|B:C|D]->", D::Outgoing, "r", {"A", "B", "C", "D"}},
      {"<-[e]", D::Incoming, "e", {}},
      {"-[]->", D::Outgoing, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Pattern p = only_pattern(std::string("(a)") + c.step + "(b)");
    ASSERT_EQ(p.kind(), Pattern::Kind::Path);
    const auto& path = std::get<PathPattern>(p.data);
    EXPECT_EQ(path.start.variable, "a");
    ASSERT_EQ(path.edges.size(), 1u);
    const EdgePattern& e = path.edges[0];
    EXPECT_EQ(e.direction, c.direction);
    EXPECT_EQ(e.variable, c.variable);
    EXPECT_EQ(e.types, c.types);
    EXPECT_EQ(e.target.variable, "b");
    // Neither the edge nor the path gets a span when parsed this way.
    EXPECT_FALSE(e.span.has_value());
    EXPECT_FALSE(path.span.has_value());
  }
  // The failing forms are in the error table: -->, <-[r]->, -[r]--, -[*1..3]->.
}

TEST(ParserPatterns, NodeShapes) {
  Pattern empty = only_pattern("()");
  ASSERT_EQ(empty.kind(), Pattern::Kind::Node);
  const auto& e = std::get<NodePattern>(empty.data);
  EXPECT_FALSE(e.variable.has_value());
  EXPECT_TRUE(e.labels.empty());
  EXPECT_TRUE(e.properties.empty());
  EXPECT_FALSE(e.span.has_value());

  Pattern label_only = only_pattern("(:Person)");
  EXPECT_FALSE(std::get<NodePattern>(label_only.data).variable.has_value());
  EXPECT_EQ(std::get<NodePattern>(label_only.data).labels, std::vector<std::string>{"Person"});

  // Properties stay a list in source order. A repeated key is kept rather than merged, and values
  // are full expressions, so 30 + 1 stays Add(30, 1).
  Pattern full = only_pattern("(n:Person:Employee {name: 'Ann', age: 30 + 1, name: $n})");
  const auto& n = std::get<NodePattern>(full.data);
  EXPECT_EQ(n.variable, "n");
  EXPECT_EQ(n.labels, (std::vector<std::string>{"Person", "Employee"}));
  ASSERT_EQ(n.properties.size(), 3u);
  EXPECT_EQ(n.properties[0].first, "name");
  EXPECT_EQ(show(n.properties[0].second), "'Ann'");
  EXPECT_EQ(n.properties[1].first, "age");
  EXPECT_EQ(show(n.properties[1].second), "Add(30, 1)");
  EXPECT_EQ(n.properties[2].first, "name");  // a repeated key stays
  EXPECT_EQ(show(n.properties[2].second), "$n");

  Pattern empty_map = only_pattern("(n {})");
  EXPECT_TRUE(std::get<NodePattern>(empty_map.data).properties.empty());
}

// Each step keeps its own direction. A target node carries its own labels and properties, just
// like the start node.
TEST(ParserPatterns, LongerPaths) {
  Pattern two = only_pattern("(a)->(b)<-(c:C {x: 1})");
  const auto& path = std::get<PathPattern>(two.data);
  ASSERT_EQ(path.edges.size(), 2u);
  EXPECT_EQ(path.edges[0].direction, EdgeDirection::Outgoing);
  EXPECT_EQ(path.edges[0].target.variable, "b");
  EXPECT_EQ(path.edges[1].direction, EdgeDirection::Incoming);
  EXPECT_EQ(path.edges[1].target.variable, "c");
  EXPECT_EQ(path.edges[1].target.labels, std::vector<std::string>{"C"});
  EXPECT_EQ(path.edges[1].target.properties.size(), 1u);
}

}  // namespace
}  // namespace velmora::gql
