/*
 * Applies expression operators to Values: equality, ordering, logic, arithmetic, power and text
 * matching. eval_binary_op picks a helper by operator. Two Int64 operands use checked 64-bit
 * arithmetic, and mixed numbers go through double. Operands an operator cannot take give none. An
 * integer overflow also gives none and records the first symbol in the caller's OverflowNote,
 * which integer_overflow turns into the statement's error.
 */
#include "velmora/execution/expression/value_ops.h"

#include <cmath>
#include <limits>
#include <string>

#include "velmora/execution/expression/regex_cache.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

namespace {

// This absolute tolerance is used only by values_equal. compare_values has no tolerance, so two
// values that compare equal can still order as less or greater.
constexpr double kEpsilon = 2.220446049250313e-16;

bool is_number(const Value& v) { return v.is(Kind::Int64) || v.is(Kind::Float64); }

// Callers check is_number first, and anything not Int64 is read as Float64.
double as_double(const Value& v) {
  return v.is(Kind::Int64) ? static_cast<double>(v.as_int64()) : v.as_float64();
}

bool has_nan(const Value& a, const Value& b) {
  return (a.is(Kind::Float64) && std::isnan(a.as_float64())) ||
         (b.is(Kind::Float64) && std::isnan(b.as_float64()));
}

// Only the first overflow is kept, and later ones leave the note as it is. The symbols are string
// literals, so the view stays valid. Returning nullopt lets callers return the call directly.
std::nullopt_t overflowed(OverflowNote* overflow, std::string_view symbol) {
  if (overflow && overflow->empty()) *overflow = symbol;
  return std::nullopt;
}

std::optional<Value> int_arith(int64_t a, BinaryOp op, int64_t b, OverflowNote* overflow) {
  int64_t r = 0;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(a, b, &r)) return overflowed(overflow, "+");
      return Value::int64(r);
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(a, b, &r)) return overflowed(overflow, "-");
      return Value::int64(r);
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(a, b, &r)) return overflowed(overflow, "*");
      return Value::int64(r);
    case BinaryOp::Div:
    case BinaryOp::Mod:
      // Division or modulo by zero gives none without noting an overflow.
      if (b == 0) return std::nullopt;
      if (a == std::numeric_limits<int64_t>::min() && b == -1) {
        // The quotient 2^63 does not fit; the remainder 0 is not computed
        // (the machine's division traps on it).
        if (op == BinaryOp::Div) return overflowed(overflow, "/");
        return std::nullopt;
      }
      return Value::int64(op == BinaryOp::Div ? a / b : a % b);
    default: return std::nullopt;
  }
}

// Float division by zero follows IEEE rules, so 1.0 / 0.0 gives infinity. Only a float modulo by
// zero gives none.
std::optional<Value> float_arith(double a, BinaryOp op, double b) {
  switch (op) {
    case BinaryOp::Add: return Value::float64(a + b);
    case BinaryOp::Sub: return Value::float64(a - b);
    case BinaryOp::Mul: return Value::float64(a * b);
    case BinaryOp::Div: return Value::float64(a / b);
    case BinaryOp::Mod:
      if (b == 0.0) return std::nullopt;
      return Value::float64(std::fmod(a, b));
    default: return std::nullopt;
  }
}

// compare_values reports NaN as equivalent, because neither greater-than test holds. Without this
// check, NaN <= x and NaN >= x would be true.
std::optional<Value> compare_op(const Value& l, BinaryOp op, const Value& r) {
  // Any ordered comparison with NaN is false.
  if (is_number(l) && is_number(r) && has_nan(l, r)) return Value::boolean(false);
  // Pairs with no ordering, such as a String with an Int64 or any Null, give none.
  auto ord = compare_values(l, r);
  if (!ord) return std::nullopt;
  switch (op) {
    case BinaryOp::Lt: return Value::boolean(*ord < 0);
    case BinaryOp::Le: return Value::boolean(*ord <= 0);
    case BinaryOp::Gt: return Value::boolean(*ord > 0);
    default: return Value::boolean(*ord >= 0);
  }
}

// An empty right operand makes StartsWith, EndsWith and Contains true, since find("") returns 0.
std::optional<Value> text_op(const Value& l, BinaryOp op, const Value& r, RegexCache* regexes) {
  if (!l.is(Kind::String) || !r.is(Kind::String)) return std::nullopt;
  std::string_view a = l.as_string(), b = r.as_string();
  switch (op) {
    case BinaryOp::StartsWith: return Value::boolean(a.starts_with(b));
    case BinaryOp::EndsWith: return Value::boolean(a.ends_with(b));
    case BinaryOp::Contains: return Value::boolean(a.find(b) != std::string_view::npos);
    // Only Regex reaches here. The right operand is the pattern, and it matches anywhere in the
    // text; a pattern that does not compile gives none.
    default: {
      auto found = regex_search(a, b, regexes);
      if (!found) return std::nullopt;
      return Value::boolean(*found);
    }
  }
}

}  // namespace

common::Error integer_overflow(std::string_view symbol) {
  return common::Error::query(
      common::QueryError(common::QueryErrorKind::Execution, "Integer overflow in " + std::string(symbol)));
}

bool values_equal(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    if (a.is(Kind::Int64) && b.is(Kind::Int64)) return a.as_int64() == b.as_int64();
    // Two infinities of one sign are equal, though their difference is NaN.
    const double x = as_double(a), y = as_double(b);
    // Example: 0.1 + 0.2 and 0.3 differ by about 5.6e-17, which is below epsilon, so they are
    // equal. For NaN both tests are false, so NaN equals nothing, not even itself.
    return x == y || std::fabs(x - y) < kEpsilon;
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

std::optional<std::weak_ordering> compare_values(const Value& a, const Value& b) {
  // Two Int64 values are compared exactly, because converting both to double would round apart
  // values above 2^53 to the same value.
  if (a.is(Kind::Int64) && b.is(Kind::Int64)) return a.as_int64() <=> b.as_int64();
  if (is_number(a) && is_number(b)) {
    double x = as_double(a), y = as_double(b);
    if (y > x) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  if (a.is(Kind::String) && b.is(Kind::String)) return a.as_string() <=> b.as_string();
  if (a.is(Kind::Timestamp) && b.is(Kind::Timestamp)) return a.as_timestamp() <=> b.as_timestamp();
  // false before true, as ORDER BY, min and max put them.
  if (a.is(Kind::Bool) && b.is(Kind::Bool)) return a.as_bool() <=> b.as_bool();
  return std::nullopt;
}

// Eq and Ne always give a value, so Null = Null is true here.
std::optional<Value> eval_binary_op(const Value& l, BinaryOp op, const Value& r, RegexCache* regexes,
                                    OverflowNote* overflow) {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      bool eq = values_equal(l, r);
      return Value::boolean(op == BinaryOp::Eq ? eq : !eq);
    }
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: return compare_op(l, op, r);
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor: {
      if (!l.is(Kind::Bool) || !r.is(Kind::Bool)) return std::nullopt;
      bool a = l.as_bool(), b = r.as_bool();
      if (op == BinaryOp::And) return Value::boolean(a && b);
      if (op == BinaryOp::Or) return Value::boolean(a || b);
      return Value::boolean(a != b);
    }
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod:
      if (!is_number(l) || !is_number(r)) return std::nullopt;
      // Int64 7 / 2 gives 3 and -7 % 2 gives -1 (C++ truncation). Int64 7 / Float64 2.0 goes
      // through double and gives 3.5.
      if (l.is(Kind::Int64) && r.is(Kind::Int64)) return int_arith(l.as_int64(), op, r.as_int64(), overflow);
      return float_arith(as_double(l), op, as_double(r));
    case BinaryOp::Pow:
      if (!is_number(l) || !is_number(r)) return std::nullopt;
      // The result is always Float64, even for two integers: 2 Pow 3 gives 8.0.
      return Value::float64(std::pow(as_double(l), as_double(r)));
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith:
    case BinaryOp::Contains:
    case BinaryOp::Regex: return text_op(l, op, r, regexes);
    case BinaryOp::In: return std::nullopt;
  }
  // This is reached only for an op value outside the enumerators.
  return std::nullopt;
}

// An absent operand counts as null for IsNull and IsNotNull, and gives none for Not and Neg.
std::optional<Value> eval_unary_op(UnaryOp op, std::optional<Value> operand, OverflowNote* overflow) {
  switch (op) {
    case UnaryOp::Not:
      if (!operand || !operand->is(Kind::Bool)) return std::nullopt;
      return Value::boolean(!operand->as_bool());
    case UnaryOp::IsNull: return Value::boolean(!operand || operand->is_null());
    case UnaryOp::IsNotNull: return Value::boolean(operand && !operand->is_null());
    case UnaryOp::Neg:
      if (!operand) return std::nullopt;
      if (operand->is(Kind::Int64)) {
        int64_t i = operand->as_int64();
        // The negation of -2^63 would be 2^63, which does not fit in 64 bits.
        if (i == std::numeric_limits<int64_t>::min()) return overflowed(overflow, "unary -");
        return Value::int64(-i);
      }
      if (operand->is(Kind::Float64)) return Value::float64(-operand->as_float64());
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora::execution
