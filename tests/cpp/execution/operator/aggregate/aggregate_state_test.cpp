#include "velmora/execution/operator/aggregate/aggregate_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora::execution {
namespace {

using common::Timestamp;
using common::Value;
using K = AggregateKind;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Value I(int64_t i) { return Value::int64(i); }
Value F(double d) { return Value::float64(d); }
Value S(const char* s) { return Value::string(s); }
Value T(int64_t us) { return Value::timestamp(Timestamp(us)); }
Value L(std::vector<Value> items) { return Value::list(std::move(items)); }

struct StateCase {
  const char* name;
  AggregateKind kind;
  bool distinct;
  std::vector<std::optional<Value>> inputs;  // nullopt: an update without a value
  Value expected;
};

Value run(AggregateKind kind, bool distinct, const std::vector<std::optional<Value>>& inputs) {
  AggregateState state(kind, distinct);
  for (const auto& v : inputs) state.update(v);
  auto out = state.finalize();
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Value::null();
}

// Equal as values, and NaN matching NaN.
void expect_same(const Value& got, const Value& want) {
  if (want.is(Value::Kind::Float64) && std::isnan(want.as_float64())) {
    ASSERT_TRUE(got.is(Value::Kind::Float64)) << got.debug_string();
    EXPECT_TRUE(std::isnan(got.as_float64()));
    return;
  }
  EXPECT_EQ(got, want) << got.debug_string() << " vs " << want.debug_string();
}

TEST(AggregateStateTest, UpdateAndFinalizeTable) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<StateCase> cases = {
      {"sum int then float", K::Sum, false, {I(1), I(2), F(0.5)}, F(3.5)},
      {"sum float then int", K::Sum, false, {F(0.5), I(1)}, F(1.5)},
      {"sum ints", K::Sum, false, {I(1), I(2)}, I(3)},
      {"sum of nothing", K::Sum, false, {}, I(0)},
      {"sum ignores non-numbers", K::Sum, false, {I(1), S("x"), Value::null(), std::nullopt}, I(1)},
      {"sum back in range", K::Sum, false, {I(kMax), I(1), I(-1)}, I(kMax)},
      {"sum distinct", K::Sum, true, {I(2), I(2), I(3)}, I(5)},
      {"sum distinct int and float", K::Sum, true, {I(1), F(1.0)}, F(2.0)},
      {"avg of nothing", K::Avg, false, {}, Value::null()},
      {"avg", K::Avg, false, {I(1), I(2)}, F(1.5)},
      {"avg distinct", K::Avg, true, {I(4), I(4), I(2)}, F(3.0)},
      {"count absent", K::Count, false, {std::nullopt, std::nullopt, std::nullopt}, I(3)},
      {"count counts nulls", K::Count, false, {I(1), Value::null()}, I(2)},
      {"count distinct absent", K::Count, true, {std::nullopt}, I(0)},
      {"count distinct texts", K::Count, true, {S("a"), S("a"), S("b")}, I(2)},
      {"count distinct zeros", K::Count, true, {F(0.0), F(-0.0)}, I(2)},
      {"count distinct int vs float", K::CountNonNull, true, {I(1), F(1.0), I(1)}, I(2)},
      {"min mixed numbers", K::Min, false, {I(3), F(2.5), I(7)}, F(2.5)},
      {"max texts", K::Max, false, {S("b"), S("ab"), S("abc")}, S("b")},
      {"min unordered pair", K::Min, false, {S("a"), I(1)}, S("a")},
      {"min timestamps", K::Min, false, {T(5), T(1), T(3)}, T(1)},
      {"max timestamps", K::Max, false, {T(5), T(9), T(3)}, T(9)},
      {"min nan first", K::Min, false, {F(nan), F(1.0)}, F(nan)},
      {"min lists unordered", K::Min, false, {L({I(2)}), L({I(1)})}, L({I(2)})},
      {"min of nothing", K::Min, false, {}, Value::null()},
      {"max bools", K::Max, false, {Value::boolean(false), Value::boolean(true)}, Value::boolean(true)},
      {"collect distinct", K::Collect, true, {I(1), I(2), I(1), I(3)}, L({I(1), I(2), I(3)})},
      {"collect of nothing", K::Collect, false, {}, L({})},
      {"collect keeps order", K::Collect, false, {S("b"), I(1), S("b")}, L({S("b"), I(1), S("b")})},
      {"first", K::First, false, {I(4), I(5)}, I(4)},
      {"last", K::Last, false, {I(4), I(5)}, I(5)},
      {"min ignores distinct", K::Min, true, {I(4), I(2)}, I(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(run(c.kind, c.distinct, c.inputs), c.expected);
  }
}

TEST(AggregateStateTest, IntegerSumOverflowFails) {
  for (bool distinct : {false, true}) {
    for (auto inputs : {std::vector<int64_t>{kMax, 1}, std::vector<int64_t>{kMin, -1}}) {
      AggregateState state(K::Sum, distinct);
      for (int64_t v : inputs) state.update(I(v));
      auto out = state.finalize();
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().to_string(), "Query error: execution error: Integer overflow in SUM");
    }
  }
  // Once a float arrives the sum is a float sum and cannot overflow.
  AggregateState state(K::Sum, false);
  state.update(I(kMax));
  state.update(I(kMax));
  state.update(F(0.0));
  ASSERT_TRUE(state.finalize().ok());
  EXPECT_DOUBLE_EQ(state.finalize()->as_float64(), 2.0 * static_cast<double>(kMax));
}

TEST(AggregateStateTest, TypedUpdatesMatchValueUpdates) {
  for (auto kind : {K::Count, K::CountNonNull, K::Sum, K::Avg, K::Min, K::Max, K::First, K::Last,
                    K::Collect}) {
    for (bool distinct : {false, true}) {
      AggregateState by_value(kind, distinct), typed(kind, distinct);
      for (int64_t v : {3, -1, 3, 8}) {
        by_value.update(I(v));
        typed.update_int64(v);
      }
      for (double v : {0.5, 0.5, -2.0}) {
        by_value.update(F(v));
        typed.update_float64(v);
      }
      EXPECT_EQ(*by_value.finalize(), *typed.finalize()) << static_cast<int>(kind) << distinct;
    }
  }
}

TEST(AggregateStateTest, FinalizeLeavesTheStateUnchanged) {
  AggregateState state(K::Collect, true);
  state.update(I(1));
  Value first = *state.finalize();
  EXPECT_EQ(*state.finalize(), first);
  state.update(I(2));
  EXPECT_EQ(*state.finalize(), L({I(1), I(2)}));
}

TEST(AggregateStateTest, AggregateCompareOrdersOnlyComparablePairs) {
  using O = std::partial_ordering;
  EXPECT_EQ(aggregate_compare(I(1), F(1.5)), O::less);
  EXPECT_EQ(aggregate_compare(F(0.0), F(-0.0)), O::equivalent);
  EXPECT_EQ(aggregate_compare(T(2), T(1)), O::greater);
  EXPECT_EQ(aggregate_compare(T(1), I(1)), O::unordered);
  EXPECT_EQ(aggregate_compare(F(std::nan("")), F(1.0)), O::unordered);
  EXPECT_EQ(aggregate_compare(Value::null(), Value::null()), O::unordered);
  EXPECT_EQ(aggregate_compare(S("\xC3\xA9"), S("z")), O::greater);  // bytes, unsigned
}

}  // namespace
}  // namespace velmora::execution
