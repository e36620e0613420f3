/*
 * Checks sort_compare and the sort words on plain values. It tries a table of pairs in both
 * directions, tests transitivity over a mixed sample, and compares the int and float sort words
 * against number order.
 */
#include "velmora/core/execution/sort_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace velmora::core {
namespace {

using common::Timestamp;
using common::Value;

// Short makers for the int, float and string values used in the tables.
Value I(int64_t i) { return Value::int64(i); }
Value F(double d) { return Value::float64(d); }
Value S(const char* s) { return Value::string(s); }

TEST(SortOrderTest, PairTable) {
  using W = std::weak_ordering;
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value a, b;
    W want;
  };
  // Mixed ints and floats compare exactly. 2^53 + 1 rounds to 2^53 as a double yet sorts above the
  // float 2^53, int64 max sits below the float 2^63, and int64 min equals -2^63. NaN is above
  // every number and equal to any NaN. Lists and byte strings tie with their own kind.
  std::vector<Case> cases = {
      {I(2), F(1.5), W::greater},
      {I(1), F(1.0), W::equivalent},
      {F(0.0), F(-0.0), W::equivalent},
      {F(nan), F(inf), W::greater},
      {F(nan), I(std::numeric_limits<int64_t>::max()), W::greater},
      {F(nan), F(-nan), W::equivalent},
      {I(9007199254740993), F(9007199254740992.0), W::greater},  // exact, not via double
      {I(std::numeric_limits<int64_t>::max()), F(9223372036854775808.0), W::less},
      {I(std::numeric_limits<int64_t>::min()), F(-9223372036854775808.0), W::equivalent},
      {I(-1), F(-0.5), W::less},
      {S("ab"), S("a"), W::greater},
      {S("\xC3\xA9"), S("z"), W::greater},
      {Value::boolean(false), Value::boolean(true), W::less},
      {Value::timestamp(Timestamp(1)), Value::timestamp(Timestamp(2)), W::less},
      {Value::list({I(2)}), Value::list({I(1)}), W::equivalent},
      {Value::bytes(std::vector<uint8_t>{2}), Value::bytes(std::vector<uint8_t>{1}), W::equivalent},
      // Different families by kind.
      {Value::boolean(true), I(0), W::less},
      {I(5), S("a"), W::less},
      {S("a"), Value::timestamp(Timestamp(0)), W::less},
      {Value::timestamp(Timestamp(0)), Value::list({}), W::less},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.debug_string() + " vs " + c.b.debug_string());
    EXPECT_EQ(sort_compare(c.a, c.b), c.want);
    // Swapping the arguments must reverse the answer: 0 <=> want turns less into greater and keeps
    // equivalent.
    EXPECT_EQ(sort_compare(c.b, c.a), 0 <=> c.want);
  }
}

// The order is a total preorder on a mixed sample: every triple is transitive.
TEST(SortOrderTest, MixedValuesFormATotalPreorder) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Value> sample = {I(1), I(2), F(1.0), F(1.5), F(nan), F(-0.0), I(0), S("a"), S("b"),
                               Value::boolean(true), Value::timestamp(Timestamp(3)),
                               Value::list({}), Value::bytes(std::vector<uint8_t>{}),
                               Value::map({}), I(9007199254740993), F(9007199254740992.0)};
  // 16 values give 4096 ordered triples, each checked for transitivity of <=.
  for (const auto& a : sample)
    for (const auto& b : sample)
      for (const auto& c : sample) {
        if (sort_compare(a, b) <= 0 && sort_compare(b, c) <= 0) {
          EXPECT_TRUE(sort_compare(a, c) <= 0) << a.debug_string() << b.debug_string() << c.debug_string();
        }
      }
}

TEST(SortOrderTest, SortWordsFollowTheNumberOrder) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // Ascending with NaN last. The pairs -0.0, 0.0 and NaN, -NaN must share a word, matching their
  // equivalence in the pair table.
  std::vector<double> floats = {-inf, -1e300, -1.5, -0.0, 0.0, 1e-300, 2.0, inf, nan};
  for (size_t i = 0; i + 1 < floats.size(); ++i) {
    EXPECT_LE(sort_word_float64(floats[i]), sort_word_float64(floats[i + 1])) << i;
  }
  EXPECT_EQ(sort_word_float64(-0.0), sort_word_float64(0.0));
  EXPECT_EQ(sort_word_float64(nan), sort_word_float64(-nan));
  EXPECT_LT(sort_word_int64(std::numeric_limits<int64_t>::min()), sort_word_int64(-1));
  EXPECT_LT(sort_word_int64(-1), sort_word_int64(0));
  EXPECT_LT(sort_word_int64(0), sort_word_int64(std::numeric_limits<int64_t>::max()));
}

}  // namespace
}  // namespace velmora::core
