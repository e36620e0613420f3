/*
 * Tests LogicalType equality, deep cloning and debug text for scalar, list, map and struct kinds.
 * The helpers only wrap the static factories. Each equality case is checked in both orders, so
 * `==` must be symmetric. The clone test compares addresses of nested parts to show that the copy
 * shares no storage with the original.
 */
#include "velmora/common/logical_type.h"

#include <gtest/gtest.h>

namespace velmora::common {
namespace {

using K = LogicalType::Kind;

LogicalType list(LogicalType t) { return LogicalType::list(std::move(t)); }
LogicalType map(LogicalType k, LogicalType v) { return LogicalType::map(std::move(k), std::move(v)); }
LogicalType record(std::vector<LogicalType::Field> fields) { return LogicalType::structure(std::move(fields)); }

TEST(LogicalType, Equality) {
  struct Case {
    LogicalType a;
    LogicalType b;
    bool equal;
  };
  // A default-constructed LogicalType equals Any, but a list of Any or an empty struct does not.
  // Struct fields compare by position and by exact, case-sensitive name.
  const Case cases[] = {
      {K::Int64, K::Int64, true},
      {K::Int64, K::Int32, false},
      {K::Node, K::Edge, false},
      {LogicalType(), K::Any, true},
      {list(K::Int64), list(K::Int64), true},
      {list(K::Int64), list(K::Int32), false},
      {list(K::Int64), list(K::Any), false},
      {list(K::Any), K::Any, false},
      {map(K::String, K::Int64), map(K::String, K::Int64), true},
      {map(K::String, K::Int64), map(K::String, K::Float64), false},
      {map(K::String, K::Int64), map(K::Int64, K::String), false},
      {map(K::String, K::Int64), list(K::String), false},
      {record({{"a", K::Int64}, {"b", K::String}}), record({{"a", K::Int64}, {"b", K::String}}), true},
      {record({{"a", K::Int64}, {"b", K::String}}), record({{"b", K::String}, {"a", K::Int64}}), false},
      {record({{"a", K::Int64}}), record({{"A", K::Int64}}), false},
      {record({{"a", K::Int64}}), record({{"a", K::Int64}, {"b", K::Int64}}), false},
      {record({{"a", list(K::Int64)}}), record({{"a", list(K::Int8)}}), false},
      {record({}), record({}), true},
      {record({}), K::Any, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.a == c.b, c.equal) << "case " << i << ": " << c.a.debug_string() << " vs " << c.b.debug_string();
    // Running the case swapped catches an equality that only holds one way round.
    EXPECT_EQ(c.b == c.a, c.equal) << "case " << i << " reversed";
  }
}

TEST(LogicalType, CloneIsDeepAndSharesNothing) {
  const LogicalType original =
      list(map(K::String, record({{"name", K::String}, {"tags", list(K::String)}})));
  LogicalType copy = original.clone();
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.debug_string(), original.debug_string());
  // Each level, down to the element type of the "tags" field (index 1), must sit at a different
  // address, so clone copied every level.
  EXPECT_NE(&copy.element(), &original.element());
  EXPECT_NE(&copy.element().value(), &original.element().value());
  EXPECT_NE(&copy.element().value().fields(), &original.element().value().fields());
  EXPECT_NE(&copy.element().value().fields()[1].type.element(),
            &original.element().value().fields()[1].type.element());

  // Changing the copy leaves the original alone.
  copy = list(map(K::String, record({{"name", K::String}})));
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.element().value().fields().size(), 2u);

  // Copy-assigning into a default (Any) type must also give an equal type.
  LogicalType assigned;
  assigned = original;
  EXPECT_EQ(assigned, original);
  EXPECT_EQ(LogicalType(K::Node).clone().kind(), K::Node);
}

TEST(LogicalType, DebugText) {
  EXPECT_EQ(map(K::String, list(K::Any)).debug_string(), "Map(String, List(Any))");
  // Struct text lists (name, type) pairs in brackets, with each name quoted and an embedded quote
  // escaped by a backslash.
  EXPECT_EQ(record({{"a", K::Int64}, {"b\"", K::Timestamp}}).debug_string(),
            R"(Struct([("a", Int64), ("b\"", Timestamp)]))");
  EXPECT_EQ(record({}).debug_string(), "Struct([])");
}

}  // namespace
}  // namespace velmora::common
