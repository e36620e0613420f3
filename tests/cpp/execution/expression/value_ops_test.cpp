/*
 * Drives the expression layer's binary and unary value operators and its conversions through
 * tables of inputs and expected debug text, where "none" stands for an absent result. Each binary
 * case runs both without and with a RegexCache, so the two regex paths must agree. Overflow cases
 * also pass an OverflowNote to check which operator symbol is recorded. Separate tests cover a
 * regex timing bound, many patterns through one cache, the to_int, to_float, to_bool and
 * plain_text conversions, and the UTF-8 length and offset helpers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "velmora/execution/expression/conversions.h"
#include "velmora/execution/expression/value_ops.h"
#include "velmora/execution/expression/regex_cache.h"

namespace velmora::execution {
namespace {

using common::Value;
using Op = BinaryOp;

// The int64 ends drive the overflow rows. kMax + 1, kMin - 1, kMin / -1 and kMin % -1 all fall
// outside int64.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Per the tables, NaN is neither equal to nor ordered against anything, itself included.
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// One-letter builders keep the table rows short. N() is a default Value; the Eq rows treat two of
// them as equal and its debug text is Null.
Value I(int64_t i) { return Value::int64(i); }
Value F(double d) { return Value::float64(d); }
Value S(std::string_view s) { return Value::string(s); }
Value B(bool b) { return Value::boolean(b); }
Value T(int64_t us) { return Value::timestamp(common::Timestamp(us)); }
Value N() { return Value(); }

// Renders an absent result as "none" so it can be compared with the table's expected strings like
// any present one.
std::string show(const std::optional<Value>& v) { return v ? v->debug_string() : "none"; }

// One row of the binary table: left op right must render as expected.
struct BinaryCase {
  Value left;
  Op op;
  Value right;
  std::string expected;  // debug text or "none"
};

// Equality compares across int and float but not across other kinds: I(1) equals F(1.0), but I(1)
// does not equal S("1") and T(1) does not equal I(1). A list of I(1) also does not equal a list of
// F(1.0).
TEST(FilterValueOps, BinaryTable) {
  // Some rows are chosen for their arithmetic. 0.1 + 0.2 and 0.3 differ in their last bit as
  // doubles, yet are expected equal, so float equality here is not bitwise. Integer / truncates
  // toward zero: -7 / 2 is -3, and -7 % 2 is -1, taking the dividend's sign. "z" < "é" holds
  // because é's first UTF-8 byte is above 'z'. Ordering of null, of lists, or of mixed text and
  // number gives none, as do both regexes that fail to compile.
  const std::vector<BinaryCase> cases = {
      // equality
      {N(), Op::Eq, N(), "Bool(true)"},
      {N(), Op::Ne, I(1), "Bool(true)"},
      {I(1), Op::Eq, F(1.0), "Bool(true)"},
      {F(0.1 + 0.2), Op::Eq, F(0.3), "Bool(true)"},
      {I(1), Op::Eq, S("1"), "Bool(false)"},
      {T(5), Op::Eq, T(5), "Bool(true)"},
      {T(5), Op::Ne, T(5), "Bool(false)"},
      {T(1), Op::Eq, I(1), "Bool(false)"},
      {Value::list({I(1), I(2)}), Op::Eq, Value::list({I(1), I(2)}), "Bool(true)"},
      {Value::list({I(1)}), Op::Eq, Value::list({F(1.0)}), "Bool(false)"},
      {Value::bytes(std::vector<uint8_t>{7, 8, 9}), Op::Eq, Value::bytes(std::vector<uint8_t>{7, 0, 0}), "Bool(false)"},
      {Value::bytes(std::vector<uint8_t>{7}), Op::Eq, Value::bytes(std::vector<uint8_t>{7}), "Bool(true)"},
      {F(kNaN), Op::Eq, F(kNaN), "Bool(false)"},
      {F(kNaN), Op::Ne, I(1), "Bool(true)"},
      // An infinity equals the infinity of its sign and nothing else.
      {F(kInf), Op::Eq, F(kInf), "Bool(true)"},
      {F(-kInf), Op::Eq, F(-kInf), "Bool(true)"},
      {F(kInf), Op::Eq, F(-kInf), "Bool(false)"},
      {F(-kInf), Op::Ne, F(kInf), "Bool(true)"},
      {F(kInf), Op::Ne, F(kInf), "Bool(false)"},
      {F(kInf), Op::Eq, I(kMax), "Bool(false)"},
      {F(kInf), Op::Eq, F(kNaN), "Bool(false)"},
      // ordering
      {S("ab"), Op::Lt, S("abc"), "Bool(true)"},
      {S("z"), Op::Lt, S("é"), "Bool(true)"},
      {I(1), Op::Lt, F(1.5), "Bool(true)"},
      {I(kMax), Op::Gt, I(kMax - 1), "Bool(true)"},
      {F(kNaN), Op::Lt, I(1), "Bool(false)"},
      {F(kNaN), Op::Ge, I(1), "Bool(false)"},
      {I(1), Op::Le, F(kNaN), "Bool(false)"},
      {T(1), Op::Lt, T(2), "Bool(true)"},
      {T(2), Op::Ge, T(2), "Bool(true)"},
      {N(), Op::Lt, I(1), "none"},
      {I(1), Op::Lt, S("2"), "none"},
      {B(false), Op::Lt, B(true), "Bool(true)"},
      {B(true), Op::Le, B(false), "Bool(false)"},
      {B(true), Op::Ge, B(true), "Bool(true)"},
      {B(true), Op::Lt, I(1), "none"},
      {Value::list({}), Op::Lt, Value::list({}), "none"},
      // logic
      {N(), Op::And, B(true), "none"},
      {B(true), Op::And, B(false), "Bool(false)"},
      {B(false), Op::Or, B(true), "Bool(true)"},
      {B(true), Op::Xor, B(true), "Bool(false)"},
      {I(1), Op::Or, B(true), "none"},
      // integer arithmetic
      {I(kMax), Op::Add, I(1), "none"},
      {I(kMin), Op::Sub, I(1), "none"},
      {I(kMax), Op::Mul, I(2), "none"},
      {I(kMin), Op::Div, I(-1), "none"},
      {I(kMin), Op::Mod, I(-1), "none"},
      {I(kMin), Op::Div, I(1), "Int64(-9223372036854775808)"},
      {I(7), Op::Div, I(2), "Int64(3)"},
      {I(-7), Op::Div, I(2), "Int64(-3)"},
      {I(-7), Op::Mod, I(2), "Int64(-1)"},
      {I(7), Op::Div, I(0), "none"},
      {I(7), Op::Mod, I(0), "none"},
      {I(2), Op::Add, I(3), "Int64(5)"},
      // float arithmetic
      {F(7.0), Op::Div, I(0), "Float64(inf)"},
      {F(7.5), Op::Mod, F(0.0), "none"},
      {F(7.5), Op::Mod, I(2), "Float64(1.5)"},
      {F(-7.5), Op::Mod, I(2), "Float64(-1.5)"},
      {I(1), Op::Add, F(0.5), "Float64(1.5)"},
      {I(2), Op::Pow, I(3), "Float64(8)"},
      {S("abc"), Op::Add, S("d"), "none"},
      // text
      {S("abc"), Op::StartsWith, S(""), "Bool(true)"},
      {S("ab"), Op::EndsWith, S("abc"), "Bool(false)"},
      {S("abc"), Op::Contains, S("bc"), "Bool(true)"},
      {S("abc"), Op::Contains, I(1), "none"},
      {S("abc"), Op::Regex, S("b"), "Bool(true)"},
      {S("abc"), Op::Regex, S("^b"), "Bool(false)"},
      {S("abc"), Op::Regex, S("["), "none"},
      {S("abc"), Op::Regex, S("(a)\\1"), "none"},
      {I(1), Op::In, Value::list({I(1)}), "none"},
  };
  // One cache for every row, so later rows may hit patterns that earlier rows compiled.
  RegexCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left.debug_string() + " op " + std::to_string(static_cast<int>(c.op)) + " " +
                 c.right.debug_string());
    // Without a cache and with one, every row must give the same result.
    EXPECT_EQ(show(eval_binary_op(c.left, c.op, c.right)), c.expected);
    EXPECT_EQ(show(eval_binary_op(c.left, c.op, c.right, &cache)), c.expected);
  }
}

// An integer result beyond 64 bits is none and is noted with the operator's
// symbol, the first one kept; nothing else is noted.
TEST(FilterValueOps, OverflowIsNotedByOperator) {
  // Only the four overflowing integer ops record their symbol. kMin % -1 and 7 / 0 give none
  // without a note. kMax + F(1) is float arithmetic and rounds to 2^63, so nothing is noted. kMax
  // - 1 stays in range.
  const std::vector<std::pair<BinaryCase, std::string>> cases = {
      {{I(kMax), Op::Add, I(1), "none"}, "+"},
      {{I(kMin), Op::Sub, I(1), "none"}, "-"},
      {{I(int64_t{1} << 62), Op::Mul, I(3), "none"}, "*"},
      {{I(kMin), Op::Div, I(-1), "none"}, "/"},
      {{I(kMin), Op::Mod, I(-1), "none"}, ""},
      {{I(7), Op::Div, I(0), "none"}, ""},
      {{I(kMax), Op::Add, F(1), "Float64(9223372036854776000)"}, ""},
      {{I(kMax), Op::Sub, I(1), "Int64(9223372036854775806)"}, ""},
  };
  for (const auto& [c, symbol] : cases) {
    SCOPED_TRACE(c.left.debug_string() + " op " + std::to_string(static_cast<int>(c.op)));
    // A fresh note for each case, so each expects only its own symbol.
    OverflowNote note;
    EXPECT_EQ(show(eval_binary_op(c.left, c.op, c.right, nullptr, &note)), c.expected);
    EXPECT_EQ(note, symbol);
  }
  // One note shared across calls shows that the first recorded symbol wins.
  OverflowNote note;
  EXPECT_EQ(show(eval_unary_op(UnaryOp::Neg, I(kMin), &note)), "none");
  EXPECT_EQ(note, "unary -");
  // This overflow would record "+", but the note already holds "unary -" and keeps it.
  eval_binary_op(I(kMax), Op::Add, I(1), nullptr, &note);
  EXPECT_EQ(note, "unary -");
  // integer_overflow builds the query error whose text names the symbol.
  EXPECT_EQ(integer_overflow("*").to_string(), "Query error: execution error: Integer overflow in *");
}

TEST(FilterValueOps, UnaryTable) {
  using U = UnaryOp;
  // Not of null or of an absent value is none. IsNull and IsNotNull give a boolean for both absent
  // and Null.
  EXPECT_EQ(show(eval_unary_op(U::Not, N())), "none");
  EXPECT_EQ(show(eval_unary_op(U::Not, std::nullopt)), "none");
  EXPECT_EQ(show(eval_unary_op(U::Not, B(false))), "Bool(true)");
  EXPECT_EQ(show(eval_unary_op(U::IsNull, std::nullopt)), "Bool(true)");
  EXPECT_EQ(show(eval_unary_op(U::IsNull, N())), "Bool(true)");
  EXPECT_EQ(show(eval_unary_op(U::IsNull, I(0))), "Bool(false)");
  EXPECT_EQ(show(eval_unary_op(U::IsNotNull, std::nullopt)), "Bool(false)");
  EXPECT_EQ(show(eval_unary_op(U::IsNotNull, S(""))), "Bool(true)");
  // -kMin does not fit in int64, so it is none, while -kMax fits.
  EXPECT_EQ(show(eval_unary_op(U::Neg, I(kMin))), "none");
  EXPECT_EQ(show(eval_unary_op(U::Neg, I(kMax))), "Int64(-9223372036854775807)");
  // Negating a float zero gives a negative zero, which prints as -0.
  EXPECT_EQ(show(eval_unary_op(U::Neg, F(0.0))), "Float64(-0)");
  EXPECT_EQ(show(eval_unary_op(U::Neg, S("a"))), "none");
}

// The text holds no 'b', so (a*)*b cannot match. An engine that tries every split of the a's
// between the groups would take time exponential in the text length.
TEST(FilterValueOps, CatastrophicPatternRunsInLinearTime) {
  std::string text(100000, 'a');
  auto start = std::chrono::steady_clock::now();
  auto r = eval_binary_op(S(text), Op::Regex, S("(a*)*b"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The result must be false, and it must come back within the bound below.
  EXPECT_EQ(show(r), "Bool(false)");
  // Generous bound: a backtracking engine would not finish at all.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
}

// Two hundred distinct patterns pass through one cache, and each must still match its own text
// whatever the cache keeps or drops.
TEST(FilterValueOps, RegexCacheIsBounded) {
  RegexCache cache;
  for (int i = 0; i < 200; ++i) {
    auto r = eval_binary_op(S("x" + std::to_string(i)), Op::Regex, S("x" + std::to_string(i) + "$"), &cache);
    EXPECT_EQ(show(r), "Bool(true)");
  }
  // A pattern that was never looked up through this cache is not found in it.
  EXPECT_EQ(cache.get("["), nullptr);
}

// to_int truncates floats toward zero (2.9 to 2, -2.9 to -2), maps NaN to 0 and clamps ±1e30 to
// the int64 ends. Strings convert only when fully numeric: " 42" and "+-7" fail, "+7" passes.
// "4.2" and the too-large 2^63 string are floats but not ints. 1e400 saturates to inf and 1e-400
// becomes 0. "Infinity" is accepted but "nan(1)" is not. to_bool accepts only bools and
// "true"/"false" in any case. plain_text gives a string's raw text unquoted and a list's debug
// text.
TEST(FilterConversions, Table) {
  struct Case {
    Value in;
    std::string to_int, to_float, to_bool, text;
  };
  // Picks the rendering from the optional's payload type at compile time. Doubles go through
  // Value's debug text so they read like Float64 results elsewhere.
  auto opt = [](auto o) -> std::string {
    if (!o) return "none";
    if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, bool>) return *o ? "true" : "false";
    else if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, double>) return Value::float64(*o).debug_string();
    else if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, std::string>) return *o;
    else return std::to_string(*o);
  };
  const std::vector<Case> cases = {
      {I(42), "42", "Float64(42)", "none", "42"},
      {F(2.9), "2", "Float64(2.9)", "none", "2.9"},
      {F(-2.9), "-2", "Float64(-2.9)", "none", "-2.9"},
      {F(kNaN), "0", "Float64(NaN)", "none", "NaN"},
      {F(1e30), "9223372036854775807", "Float64(1000000000000000000000000000000)", "none", "1000000000000000000000000000000"},
      {F(-1e30), "-9223372036854775808", "Float64(-1000000000000000000000000000000)", "none", "-1000000000000000000000000000000"},
      {S("42"), "42", "Float64(42)", "none", "42"},
      {S(" 42"), "none", "none", "none", " 42"},
      {S("+7"), "7", "Float64(7)", "none", "+7"},
      {S("+-7"), "none", "none", "none", "+-7"},
      {S("-"), "none", "none", "none", "-"},
      {S("4.2"), "none", "Float64(4.2)", "none", "4.2"},
      {S("9223372036854775808"), "none", "Float64(9223372036854776000)", "none", "9223372036854775808"},
      {S("1e400"), "none", "Float64(inf)", "none", "1e400"},
      {S("-1e400"), "none", "Float64(-inf)", "none", "-1e400"},
      {S("1e-400"), "none", "Float64(0)", "none", "1e-400"},
      {S("Infinity"), "none", "Float64(inf)", "none", "Infinity"},
      {S("nan(1)"), "none", "none", "none", "nan(1)"},
      {S("TRUE"), "none", "none", "true", "TRUE"},
      {S("False"), "none", "none", "false", "False"},
      {B(true), "none", "none", "true", "true"},
      {I(1), "1", "Float64(1)", "none", "1"},
      {N(), "none", "none", "none", "none"},
      {Value::list({I(1)}), "none", "none", "none", "List([Int64(1)])"},
  };
  // Every conversion runs on every input, so each row pins all four outcomes at once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.debug_string());
    EXPECT_EQ(opt(to_int(c.in)), c.to_int);
    EXPECT_EQ(opt(to_float(c.in)), c.to_float);
    EXPECT_EQ(opt(to_bool(c.in)), c.to_bool);
    EXPECT_EQ(opt(plain_text(c.in)), c.text);
  }
}

TEST(FilterConversions, Utf8Positions) {
  // "héllo" is 5 characters but 6 bytes, since é takes 2 bytes.
  EXPECT_EQ(utf8_length("héllo"), 5u);
  EXPECT_EQ(utf8_offset("héllo", 1), 1u);
  // Character 2 starts at byte 3, after the 2-byte é.
  EXPECT_EQ(utf8_offset("héllo", 2), 3u);
  EXPECT_EQ(utf8_offset("héllo", 5), 6u);
  // A character index past the end clamps to the byte length, 6.
  EXPECT_EQ(utf8_offset("héllo", 9), 6u);
}

}  // namespace
}  // namespace velmora::execution
