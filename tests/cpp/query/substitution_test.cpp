/*
 * Checks that substitute_parameters puts parameter values into a translated plan in place, and
 * that resolve_row_count then checks SKIP and LIMIT counts. Each case translates a query,
 * substitutes a ParameterMap built by params, and compares the plan's shape or the error's display
 * with the expected text. The tests also pin down which parameter is reported when several are
 * missing: the first one reached in the walk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plan_shape.h"
#include "velmora/query/logical_plan_row_count.h"
#include "velmora/query/parameters.h"

namespace velmora::query {
namespace {

using common::Value;

// Builds a ParameterMap from brace lists of name and value pairs, so each table row can give its
// parameters inline.
ParameterMap params(std::initializer_list<std::pair<const char*, Value>> entries) {
  ParameterMap map;
  for (const auto& [k, v] : entries) map.emplace(k, v);
  return map;
}

// The shape after substitution, or the error's display.
std::string substituted(const char* query, const ParameterMap& map) {
  auto plan = translate(query);
  // Translation errors get a prefix, so they cannot be mistaken for substitution errors, which are
  // returned bare.
  if (!plan.ok()) return "translation: " + plan.error().to_string();
  // The plan is changed in place: the shape below is read from the same plan after substitution.
  auto status = substitute_parameters(*plan, map);
  if (!status.ok()) return status.error().to_string();
  return testing::renumbered(testing::shape(plan->root));
}

// Parameters are replaced wherever they occur: pattern properties, WHERE, ORDER BY, SKIP, LIMIT,
// RETURN, INSERT properties, aggregate arguments and EXISTS subqueries.
TEST(ParameterSubstitution, ReplacesEveryReference) {
  // The unused entry shows that extra parameters are accepted; z holds a null Value, which
  // displays as null.
  const auto map = params({{"p", Value::int64(7)},
                           {"s", Value::string("x")},
                           {"l", Value::list({Value::int64(1), Value::int64(2)})},
                           {"z", Value()},
                           {"unused", Value::boolean(true)}});
  const std::pair<const char*, const char*> rows[] = {
      {"MATCH (n) WHERE n.a = $p AND n.b = $p RETURN n",
       "Scan(n) | Filter((n.a = 7) AND (n.b = 7)) | Return(n)"},
      {"MATCH (n {a: $s})->(m:L {b: $z}) RETURN $p, size($l) ORDER BY $s SKIP $p LIMIT $p",
       "Scan(n) | Filter(n.a = 'x') | Expand(n-->m) | Filter(('L' IN labels(m)) AND (m.b = null)) | "
       "Sort('x') | Skip(7) | Limit(7) | Return(7, size([1, 2]))"},
      {"INSERT (:A {x: $p, y: -$p, z: [$s, 1]})", "Create(_0:A {x: 7, y: -7, z: ['x', 1]}) | Return(_0)"},
      {"MATCH (n) RETURN n.g, count($p) AS c", "Scan(n) | Aggregate(n.g; Count(7) AS c) | Return(n.g, c)"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)->(m {k: $p}) WHERE m.q = $s } RETURN n",
       "Scan(n) | FilterEXISTS{Scan(n) | Expand(n-->m) | Filter(m.k = 7) | Filter(m.q = 'x')} | Return(n)"},
      {"MATCH (n) RETURN n", "Scan(n) | Return(n)"},
  };
  for (const auto& [query, shape] : rows) EXPECT_EQ(substituted(query, map), shape) << query;
  // An empty map is fine when the query references no parameter.
  EXPECT_EQ(substituted("MATCH (n) RETURN n", {}), "Scan(n) | Return(n)");
}

// SKIP and LIMIT counts given as parameters are checked once their values
// are in: only a non-negative integer stands, anything else names its clause.
TEST(ParameterSubstitution, RowCountsResolveAfterSubstitution) {
  // An empty optional skips substitution altogether, so the LIMIT count is still the parameter
  // when it is resolved.
  auto resolved = [](std::optional<Value> value) -> std::string {
    // SKIP is a literal, so its count must resolve to 2 whatever happens to LIMIT.
    auto plan = translate("MATCH (n) RETURN n SKIP 2 LIMIT $n");
    EXPECT_TRUE(plan.ok());
    if (value) {
      auto status = substitute_parameters(*plan, params({{"n", *value}}));
      if (!status.ok()) return status.error().to_string();
    }
    // Per the clause order, Return sits on Limit and Limit on Skip; std::get throws if the plan
    // has another shape.
    const auto& limit = std::get<LimitOp>(std::get<ReturnOp>(plan->root.data).input->data);
    const auto& skip = std::get<SkipOp>(limit.input->data);
    auto skipped = resolve_row_count(skip.count, RowCountClause::Skip);
    EXPECT_TRUE(skipped.ok() && *skipped == 2);
    auto n = resolve_row_count(limit.count, RowCountClause::Limit);
    return n.ok() ? std::to_string(*n) : n.error().to_string();
  };
  // Zero is accepted as non-negative; the string "3" is not converted to a number.
  const std::pair<std::optional<Value>, const char*> rows[] = {
      {Value::int64(3), "3"},
      {Value::int64(0), "0"},
      {Value::int64(-1), "Internal error: LIMIT must be a non-negative integer, got Int64(-1)"},
      {Value::float64(2.5), "Internal error: LIMIT must be a non-negative integer, got Float64(2.5)"},
      {Value(), "Internal error: LIMIT must be a non-negative integer, got Null"},
      {Value::string("3"), "Internal error: LIMIT must be a non-negative integer, got String(\"3\")"},
      {std::nullopt, "Internal error: Missing parameter for LIMIT: $n"},  // never substituted
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(resolved(value), expected);
  // A count the translator never builds is refused by its display.
  LogicalExpression sum = LogicalExpression::binary(LogicalExpression::literal(Value::int64(1)), BinaryOp::Add,
                                                    LogicalExpression::literal(Value::int64(1)));
  // A Binary expression is not folded to 2 and is refused, even though both sides are literals.
  auto refused = resolve_row_count(RowCount(std::move(sum)), RowCountClause::Skip);
  // ASSERT stops the test before error() is read on a result that succeeded.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "Internal error: SKIP must be an integer literal or a parameter, got "
            "Binary { left: Literal(Int64(1)), op: Add, right: Literal(Int64(1)) }");
}

// The first missing parameter in walk order is the one reported: an
// operator's own expressions before its input, a join's sides before its
// conditions, the count of a LIMIT before what lies below it.
TEST(ParameterSubstitution, FirstMissingParameterWins) {
  // Return is the top operator, so its $r beats the Filter's $f. In "$a = $b" the left operand
  // comes first. LIMIT sits above SKIP, so $l wins over $s. Sort lies below a literal LIMIT, so $k
  // is reported.
  const std::pair<const char*, const char*> rows[] = {
      {"MATCH (n) WHERE n.a = $f RETURN $r", "Internal error: Missing parameter: $r"},
      {"MATCH (n) WHERE n.a = $f RETURN n", "Internal error: Missing parameter: $f"},
      {"MATCH (n) WHERE $a = $b RETURN n", "Internal error: Missing parameter: $a"},
      {"MATCH (n) WHERE n.a = $f RETURN n LIMIT $l", "Internal error: Missing parameter for LIMIT: $l"},
      {"MATCH (n) WHERE n.a = $f RETURN n SKIP $s", "Internal error: Missing parameter for SKIP: $s"},
      {"MATCH (n) WHERE n.a = $f RETURN n SKIP $s LIMIT $l", "Internal error: Missing parameter for LIMIT: $l"},
      {"MATCH (n) RETURN n ORDER BY $k LIMIT 1", "Internal error: Missing parameter: $k"},
      {"MATCH (a {x: $j}) MATCH (b {x: $k}), (a)->(b) RETURN a", "Internal error: Missing parameter: $j"},
      {"MATCH (n) WHERE EXISTS { MATCH (n {k: $e}) } RETURN n", "Internal error: Missing parameter: $e"},
  };
  // With an empty map, every reference is missing, so only the walk order decides the message.
  for (const auto& [query, message] : rows) EXPECT_EQ(substituted(query, {}), message) << query;

  // Joins visit their sides before their conditions.
  LogicalOperator join = JoinOp{box(FilterOp{LogicalExpression::parameter("left"), box(NodeScanOp{"a", {}, {}})}),
                                box(NodeScanOp{"b", {}, {}}), JoinType::Inner, {}};
  // The join condition also names a missing parameter, yet $left from the join's left side is
  // reported.
  std::get<JoinOp>(join.data).conditions.push_back(
      {LogicalExpression::parameter("cond"), LogicalExpression::variable("b")});
  // substitute_in_operator works on a bare operator built by hand, with no plan around it.
  auto status = substitute_in_operator(join, {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().to_string(), "Internal error: Missing parameter: $left");
}

}  // namespace
}  // namespace velmora::query
