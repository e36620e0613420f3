/*
 * Evaluates the binary and unary operators of filter expressions on Values, with none standing for
 * a result the operator cannot give, such as wrong kinds, overflow, division by zero or a failed
 * pattern. eval_binary_op sends each operator family to its helper, and ordering comparisons reuse
 * filter_compare_values. Int64 pairs stay in integer arithmetic, while mixed numeric pairs are
 * widened to double.
 */
#include "velmora/execution/expression/filter_value_ops.h"

#include <cmath>
#include <limits>

#include "velmora/execution/expression/regex_cache.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

namespace {

// Absolute tolerance for numeric equality once either side is Float64: values closer than this
// compare equal.
constexpr double kEpsilon = 2.220446049250313e-16;

bool is_number(const Value& v) { return v.is(Kind::Int64) || v.is(Kind::Float64); }

double as_double(const Value& v) {
  return v.is(Kind::Int64) ? static_cast<double>(v.as_int64()) : v.as_float64();
}

bool has_nan(const Value& a, const Value& b) {
  return (a.is(Kind::Float64) && std::isnan(a.as_float64())) ||
         (b.is(Kind::Float64) && std::isnan(b.as_float64()));
}

// Int64 arithmetic that gives none instead of wrapping: for example, INT64_MAX + 1 overflows and
// gives none rather than a negative number.
std::optional<Value> int_arith(int64_t a, BinaryFilterOp op, int64_t b) {
  int64_t r = 0;
  switch (op) {
    case BinaryFilterOp::Add:
      if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
      return Value::int64(r);
    case BinaryFilterOp::Sub:
      if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
      return Value::int64(r);
    case BinaryFilterOp::Mul:
      if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
      return Value::int64(r);
    case BinaryFilterOp::Div:
    case BinaryFilterOp::Mod:
      if (b == 0) return std::nullopt;
      // INT64_MIN / -1 has no Int64 result, and INT64_MIN % -1 is undefined in C++, so both give
      // none.
      if (a == std::numeric_limits<int64_t>::min() && b == -1) return std::nullopt;
      // Both truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1.
      return Value::int64(op == BinaryFilterOp::Div ? a / b : a % b);
    default: return std::nullopt;
  }
}

std::optional<Value> float_arith(double a, BinaryFilterOp op, double b) {
  switch (op) {
    case BinaryFilterOp::Add: return Value::float64(a + b);
    case BinaryFilterOp::Sub: return Value::float64(a - b);
    case BinaryFilterOp::Mul: return Value::float64(a * b);
    // Division by zero follows IEEE rules, so 1.0 / 0 gives infinity and 0.0 / 0 gives NaN, while
    // Mod by zero gives none.
    case BinaryFilterOp::Div: return Value::float64(a / b);
    case BinaryFilterOp::Mod:
      if (b == 0.0) return std::nullopt;
      // fmod keeps the sign of the dividend, so -7.5 % 2 gives -1.5.
      return Value::float64(std::fmod(a, b));
    default: return std::nullopt;
  }
}

std::optional<Value> compare_op(const Value& l, BinaryFilterOp op, const Value& r) {
  // Any ordered comparison with NaN is false.
  if (is_number(l) && is_number(r) && has_nan(l, r)) return Value::boolean(false);
  // Kinds with no order between them, such as Bool, Null, lists, or String against Int64, give
  // none rather than false.
  auto ord = filter_compare_values(l, r);
  if (!ord) return std::nullopt;
  switch (op) {
    case BinaryFilterOp::Lt: return Value::boolean(*ord < 0);
    case BinaryFilterOp::Le: return Value::boolean(*ord <= 0);
    case BinaryFilterOp::Gt: return Value::boolean(*ord > 0);
    // Reached only for Ge, the last of the four operators eval_binary_op sends here.
    default: return Value::boolean(*ord >= 0);
  }
}

std::optional<Value> text_op(const Value& l, BinaryFilterOp op, const Value& r, RegexCache* regexes) {
  if (!l.is(Kind::String) || !r.is(Kind::String)) return std::nullopt;
  std::string_view a = l.as_string(), b = r.as_string();
  switch (op) {
    case BinaryFilterOp::StartsWith: return Value::boolean(a.starts_with(b));
    case BinaryFilterOp::EndsWith: return Value::boolean(a.ends_with(b));
    case BinaryFilterOp::Contains: return Value::boolean(a.find(b) != std::string_view::npos);
    default: {
      // Regex: b is the pattern, and a none from regex_search passes through as none.
      auto found = regex_search(a, b, regexes);
      if (!found) return std::nullopt;
      return Value::boolean(*found);
    }
  }
}

}  // namespace

// Equality for Eq and Ne, which, unlike ordering, gives a result for every pair of kinds:
// differing non-numeric kinds are simply unequal, and Null equals Null.
bool filter_values_equal(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    if (a.is(Kind::Int64) && b.is(Kind::Int64)) return a.as_int64() == b.as_int64();
    // Mixed or Float64 pairs compare as doubles within kEpsilon, so Int64 1 equals Float64 1.0;
    // NaN never passes the test, so it equals nothing, itself included.
    return std::fabs(as_double(a) - as_double(b)) < kEpsilon;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Timestamp: return a.as_timestamp() == b.as_timestamp();
    default: return a.equals(b);  // bytes, lists and maps: structural equality
  }
}

std::optional<std::weak_ordering> filter_compare_values(const Value& a, const Value& b) {
  // Int64 pairs compare exactly, since above 2^53 distinct integers can widen to the same double.
  if (a.is(Kind::Int64) && b.is(Kind::Int64)) return a.as_int64() <=> b.as_int64();
  if (is_number(a) && is_number(b)) {
    double x = as_double(a), y = as_double(b);
    // Only > is used, so a NaN falls through to equivalent; compare_op rules NaN out before
    // calling.
    if (y > x) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  // Strings order byte by byte, so "Z" sorts before "a", with no locale collation.
  if (a.is(Kind::String) && b.is(Kind::String)) return a.as_string() <=> b.as_string();
  if (a.is(Kind::Timestamp) && b.is(Kind::Timestamp)) return a.as_timestamp() <=> b.as_timestamp();
  return std::nullopt;
}

std::optional<Value> eval_binary_op(const Value& l, BinaryFilterOp op, const Value& r, RegexCache* regexes) {
  switch (op) {
    case BinaryFilterOp::Eq:
    case BinaryFilterOp::Ne: {
      bool eq = filter_values_equal(l, r);
      return Value::boolean(op == BinaryFilterOp::Eq ? eq : !eq);
    }
    case BinaryFilterOp::Lt:
    case BinaryFilterOp::Le:
    case BinaryFilterOp::Gt:
    case BinaryFilterOp::Ge: return compare_op(l, op, r);
    case BinaryFilterOp::And:
    case BinaryFilterOp::Or:
    case BinaryFilterOp::Xor: {
      // There is no three-valued logic here: Null AND false, or any non-Bool side, gives none
      // rather than false.
      if (!l.is(Kind::Bool) || !r.is(Kind::Bool)) return std::nullopt;
      bool a = l.as_bool(), b = r.as_bool();
      if (op == BinaryFilterOp::And) return Value::boolean(a && b);
      if (op == BinaryFilterOp::Or) return Value::boolean(a || b);
      return Value::boolean(a != b);
    }
    case BinaryFilterOp::Add:
    case BinaryFilterOp::Sub:
    case BinaryFilterOp::Mul:
    case BinaryFilterOp::Div:
    case BinaryFilterOp::Mod:
      if (!is_number(l) || !is_number(r)) return std::nullopt;
      if (l.is(Kind::Int64) && r.is(Kind::Int64)) return int_arith(l.as_int64(), op, r.as_int64());
      return float_arith(as_double(l), op, as_double(r));
    case BinaryFilterOp::Pow:
      if (!is_number(l) || !is_number(r)) return std::nullopt;
      // Pow always gives Float64, even for integers: 2 ^ 3 is 8.0.
      return Value::float64(std::pow(as_double(l), as_double(r)));
    case BinaryFilterOp::StartsWith:
    case BinaryFilterOp::EndsWith:
    case BinaryFilterOp::Contains:
    case BinaryFilterOp::Regex: return text_op(l, op, r, regexes);
    case BinaryFilterOp::In: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Value> eval_unary_op(UnaryFilterOp op, std::optional<Value> operand) {
  switch (op) {
    case UnaryFilterOp::Not:
      if (!operand || !operand->is(Kind::Bool)) return std::nullopt;
      return Value::boolean(!operand->as_bool());
    // An absent operand counts as null, so IsNull is true both for Null and for an expression that
    // gave none.
    case UnaryFilterOp::IsNull: return Value::boolean(!operand || operand->is_null());
    case UnaryFilterOp::IsNotNull: return Value::boolean(operand && !operand->is_null());
    case UnaryFilterOp::Neg:
      if (!operand) return std::nullopt;
      if (operand->is(Kind::Int64)) {
        int64_t i = operand->as_int64();
        // Negating INT64_MIN overflows, so it gives none.
        if (i == std::numeric_limits<int64_t>::min()) return std::nullopt;
        return Value::int64(-i);
      }
      if (operand->is(Kind::Float64)) return Value::float64(-operand->as_float64());
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora::execution
