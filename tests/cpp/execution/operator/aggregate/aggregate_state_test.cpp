/*
 * Checks AggregateState, the per-aggregate accumulator built from a kind and a distinct flag. It
 * is fed through update with an optional Value, update_int64, update_float64 or update_times, and
 * read through finalize, which returns a value or an error. Tables fix the final value per kind.
 * Further tests pin exact integer accumulation past 64 bits in sums and averages, and overflow
 * errors for integer-only sums. They also pin agreement between typed and Value updates,
 * repeatable finalize, Min and Max matching sort_compare's ends, and PartialSum parts folded by
 * SumOfSums reproducing a whole Sum.
 */
#include "velmora/execution/operator/aggregate/aggregate_state.h"

#include "velmora/execution/operator/sort/sort_order.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Sums of these leave the 64-bit range, so they show whether accumulation is exact or wraps.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Value I(int64_t i) { return Value::int64(i); }
Value F(double d) { return Value::float64(d); }
Value S(const char* s) { return Value::string(s); }
Value T(int64_t us) { return Value::timestamp(Timestamp(us)); }
Value L(std::vector<Value> items) { return Value::list(std::move(items)); }

// One table row. Inputs of nullopt are updates that carry no value at all.
struct StateCase {
  const char* name;
  AggregateKind kind;
  bool distinct;
  // nullopt counts as an update of its own, separate from Value::null(), for Count and the other
  // kinds.
  std::vector<std::optional<Value>> inputs;  // nullopt: an update without a value
  Value expected;
};

// Feeds every input in order and finalizes. On an error it records a test failure and returns Null
// so the table can continue.
Value run(AggregateKind kind, bool distinct, const std::vector<std::optional<Value>>& inputs) {
  AggregateState state(kind, distinct);
  for (const auto& v : inputs) state.update(v);
  auto out = state.finalize();
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Value::null();
}

// Equal as values, and NaN matching NaN.
void expect_same(const Value& got, const Value& want) {
  // NaN never equals NaN, so a NaN expectation checks the kind and isnan instead of EXPECT_EQ.
  if (want.is(Value::Kind::Float64) && std::isnan(want.as_float64())) {
    ASSERT_TRUE(got.is(Value::Kind::Float64)) << got.debug_string();
    EXPECT_TRUE(std::isnan(got.as_float64()));
    return;
  }
  EXPECT_EQ(got, want) << got.debug_string() << " vs " << want.debug_string();
}

// The ways in that skip building values add averages exactly too.
TEST(AggregateStateTest, AverageFastPathsAreExact) {
  // kMax + kMax + kMin + kMin is -2 exactly, though the running total passes 2^64. Adding 0.5
  // gives -1.5, and five updates give -0.3. A 64-bit running sum would wrap.
  AggregateState direct(K::Avg, false);
  direct.update_int64(kMax);
  direct.update_int64(kMax);
  direct.update_int64(kMin);
  direct.update_int64(kMin);
  direct.update_float64(0.5);
  EXPECT_EQ(*direct.finalize(), F(-1.5 / 5));
  // Each update_times counts as three copies. 3·kMax + 3·kMin is -3 over 6 rows, so -0.5.
  AggregateState weighed(K::Avg, false);
  weighed.update_times(I(kMax), 3);
  weighed.update_times(I(kMin), 3);
  EXPECT_EQ(*weighed.finalize(), F(-0.5));
  // A float arrives first, yet kMax + kMin must still add to -1 exactly. Converting each integer
  // to double would give 2^63 - 2^63 = 0 and an average of 0.5 / 3, not -0.5 / 3.
  AggregateState floats(K::Avg, false);
  floats.update_float64(0.5);
  floats.update_int64(kMax);
  floats.update_times(I(kMin), 1);
  EXPECT_EQ(*floats.finalize(), F(-0.5 / 3));
}

// An empty Sum is Int64(0) but an empty Avg or Min is Null. Sum skips strings, Null and absent
// updates. kMax + 1 - 1 ends back in range, so the passing overflow is not an error. Distinct
// keeps I(1) and F(1.0) apart, and 0.0 and -0.0 apart. Count counts absent updates and Nulls, but
// distinct Count counts no absent update.
TEST(AggregateStateTest, UpdateAndFinalizeTable) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // Min and Max order numbers before texts and NaN after other numbers, compare texts bytewise
  // ("b" > "abc"), and compare int with float exactly. 2^53 + 1 beats the float 2^53 even though
  // it rounds to 2^53 as a double. Lists have no order, so Min keeps the first list. Collect keeps
  // arrival order and duplicates, and distinct Collect keeps first occurrences.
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
      // Averages add integers exactly, as sums do, and divide at the end.
      {"avg of the int64 ends", K::Avg, false, {I(kMax), I(kMin)}, F(-0.5)},
      {"avg beyond 64 bits", K::Avg, false, {I(kMax), I(kMax), I(kMin), I(kMin)}, F(-0.5)},
      {"avg float first", K::Avg, false, {F(0.5), I(kMax), I(kMin)}, F(-0.5 / 3)},
      {"avg float last", K::Avg, false, {I(kMax), I(kMin), F(0.5)}, F(-0.5 / 3)},
      {"avg distinct exact", K::Avg, true, {I(kMax), I(kMax), I(kMin), F(0.5)}, F(-0.5 / 3)},
      {"count absent", K::Count, false, {std::nullopt, std::nullopt, std::nullopt}, I(3)},
      {"count counts nulls", K::Count, false, {I(1), Value::null()}, I(2)},
      {"count distinct absent", K::Count, true, {std::nullopt}, I(0)},
      {"count distinct texts", K::Count, true, {S("a"), S("a"), S("b")}, I(2)},
      {"count distinct zeros", K::Count, true, {F(0.0), F(-0.0)}, I(2)},
      {"count distinct int vs float", K::CountNonNull, true, {I(1), F(1.0), I(1)}, I(2)},
      {"min mixed numbers", K::Min, false, {I(3), F(2.5), I(7)}, F(2.5)},
      {"max texts", K::Max, false, {S("b"), S("ab"), S("abc")}, S("b")},
      {"min numbers before texts", K::Min, false, {S("a"), I(1)}, I(1)},
      {"max texts after numbers", K::Max, false, {S("a"), F(2.5), I(1)}, S("a")},
      {"min timestamps", K::Min, false, {T(5), T(1), T(3)}, T(1)},
      {"max timestamps", K::Max, false, {T(5), T(9), T(3)}, T(9)},
      {"min nan sorts last", K::Min, false, {F(nan), F(1.0)}, F(1.0)},
      {"max nan sorts last", K::Max, false, {F(1.0), F(nan), I(7)}, F(nan)},
      {"max exact int against float", K::Max, false, {F(9007199254740992.0), I(9007199254740993)},
       I(9007199254740993)},
      {"sum float keeps ints exact", K::Sum, false, {I(int64_t{1} << 53), F(0.0), I(1), I(1)},
       F(9007199254740994.0)},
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
  // SCOPED_TRACE names the failing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(run(c.kind, c.distinct, c.inputs), c.expected);
  }
}

TEST(AggregateStateTest, IntegerSumOverflowFails) {
  // Both plain and distinct integer sums fail, in both directions, with the same SUM error.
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
  // After a float the sum continues as a float sum, so 2·kMax is a finite double instead of an
  // error.
  state.update(I(kMax));
  state.update(I(kMax));
  state.update(F(0.0));
  ASSERT_TRUE(state.finalize().ok());
  // finalize is called twice here; both calls must see the same state.
  EXPECT_DOUBLE_EQ(state.finalize()->as_float64(), 2.0 * static_cast<double>(kMax));
}

// Integers beyond 64 bits stay exact beside floats, fed as values or typed,
// before the first float or after it.
TEST(AggregateStateTest, FloatSumsKeepTheirIntegersExact) {
  // 2^64 is exactly representable as a double.
  const double two64 = 18446744073709551616.0;
  struct Case {
    std::vector<Value> inputs;
    double expected;
  };
  // Worked sums: 2·kMax + 2 is 2^64, plus 0.5. 2·kMax + 2·kMin + 2 is 0, plus 0.5. 2·kMin + 2·kMax
  // + 1 - 0.5 is -1.5. 1 + 2^53 + 1 + 1 is 2^53 + 3, rounded once to a double. Adding each 1 to a
  // double 2^53 would lose it.
  const std::vector<Case> cases = {
      {{F(0.5), I(kMax), I(kMax), I(2)}, two64 + 0.5},
      {{I(kMax), I(kMax), F(0.5), I(2), I(kMin), I(kMin)}, 0.5},
      {{I(kMin), F(-0.5), I(kMin), I(kMax), I(kMax), I(1)}, -1.5},
      {{F(1.0), I(int64_t{1} << 53), I(1), I(1)}, 9007199254740995.0},
  };
  for (const auto& c : cases) {
    // The same sequence goes into both: whole Values to one state, raw int64s and doubles to the
    // other.
    AggregateState by_value(K::Sum, false), typed(K::Sum, false);
    for (const auto& v : c.inputs) {
      by_value.update(v);
      if (v.is(Value::Kind::Int64)) typed.update_int64(v.as_int64());
      else typed.update_float64(v.as_float64());
    }
    // Both feeding paths must reach the same float result.
    for (const AggregateState* state : {&by_value, &typed}) {
      auto out = state->finalize();
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(*out, F(c.expected)) << out->debug_string();
    }
  }
}

TEST(AggregateStateTest, TypedUpdatesMatchValueUpdates) {
  // Every kind with distinct on and off. The inputs repeat 3 and 0.5 so distinct changes the
  // result.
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

// finalize reads without consuming. A second call repeats the first, and later updates extend the
// same state.
TEST(AggregateStateTest, FinalizeLeavesTheStateUnchanged) {
  AggregateState state(K::Collect, true);
  state.update(I(1));
  Value first = *state.finalize();
  EXPECT_EQ(*state.finalize(), first);
  state.update(I(2));
  EXPECT_EQ(*state.finalize(), L({I(1), I(2)}));
}

// MIN and MAX give the first and the last value ORDER BY gives, in whatever
// order the values come.
TEST(AggregateStateTest, MinAndMaxAreTheEndsOfTheSortOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each set mixes kinds. The last puts the float 2^63 between kMax and kMin, so ordering must
  // compare int and float exactly.
  std::vector<std::vector<Value>> sets = {
      {I(1), S("a"), F(2.5)},
      {Value::boolean(true), I(-3), F(nan), S(""), T(4)},
      {L({I(1)}), T(9), S("z"), F(-0.5)},
      {I(kMax), F(9223372036854775808.0), I(kMin)},
  };
  for (auto values : sets) {
    // Sorting first makes next_permutation start from the lowest arrangement and visit every order
    // of the set. first and last are sort_compare's ends.
    std::sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return sort_compare(a, b) < 0; });
    const Value first = values.front(), last = values.back();
    do {
      AggregateState min(K::Min, false), max(K::Max, false);
      for (const auto& v : values) {
        min.update(v);
        max.update(v);
      }
      expect_same(*min.finalize(), first);
      expect_same(*max.finalize(), last);
    } while (std::next_permutation(values.begin(), values.end(), [](const Value& a, const Value& b) {
      return sort_compare(a, b) < 0;
    }));
  }
}

// A sum made of parts (each part's partial_sum folded into a SumOfSums) is
// the sum of all the values, cut wherever.
TEST(AggregateStateTest, SumOfPartialSumsIsTheSumOfTheRows) {
  // Each set crosses 64 bits somewhere, mixes floats in, or is empty, so parts may hold partial
  // sums outside int64.
  std::vector<std::vector<Value>> inputs = {
      {I(kMax), I(5), I(-10)},
      {I(kMax), I(kMax), I(-kMax), I(-5)},
      {I(kMin), I(-1), I(1)},
      {I(kMax), I(1), F(0.5), I(kMax)},
      {F(0.25), I(kMax), I(kMax), F(0.25), I(3)},
      {I(kMax), I(1)},  // too large for 64 bits at the end as well
      {F(1.5), F(-0.5)},
      {},
  };
  for (const auto& values : inputs) {
    AggregateState whole(K::Sum, false);
    for (const auto& v : values) whole.update(v);
    auto want = whole.finalize();
    // Every pair cut1 <= cut2 splits the values into three contiguous parts, any of which may be
    // empty.
    for (size_t cut1 = 0; cut1 <= values.size(); ++cut1) {
      for (size_t cut2 = cut1; cut2 <= values.size(); ++cut2) {
        AggregateState sums(K::SumOfSums, false);
        for (auto [from, to] : {std::pair{size_t{0}, cut1}, {cut1, cut2}, {cut2, values.size()}}) {
          AggregateState part(K::PartialSum, false);
          for (size_t i = from; i < to; ++i) part.update(values[i]);
          // Each part's partial_sum is fed to SumOfSums as one value.
          sums.update(part.partial_sum());
        }
        auto got = sums.finalize();
        SCOPED_TRACE(std::to_string(cut1) + "," + std::to_string(cut2));
        // When the whole sum fails, as {kMax, 1} does, the parts must fail the same way with the
        // same text.
        ASSERT_EQ(got.ok(), want.ok());
        if (got.ok()) expect_same(*got, *want);
        else EXPECT_EQ(got.error().to_string(), want.error().to_string());
      }
    }
  }
  // A plain SUM takes a list as it takes any other non-number: not at all.
  AggregateState plain(K::Sum, false);
  // A list with numbers inside is not a number, so Sum skips it and stays 0.
  plain.update(L({I(1), I(2), Value::null()}));
  EXPECT_EQ(*plain.finalize(), I(0));
}

}  // namespace
}  // namespace velmora::execution
