/*
 * Defines the order ORDER BY puts values in: kinds first fall into families, then values compare
 * within a family, and Int64 and Float64 compare exactly against each other. compare_key_cells
 * adds a key's null placement and direction on top of sort_compare, and sort_word_float64 maps
 * doubles to unsigned words that sort in that same number order.
 */
#include "velmora/execution/operator/sort/sort_order.h"

#include <bit>
#include <cmath>

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

namespace {

// Families in their cross-family order; Int64 and Float64 share one.
int family(Kind k) noexcept {
  switch (k) {
    case Kind::Null: return 0;
    case Kind::Bool: return 1;
    case Kind::Int64:
    case Kind::Float64: return 2;
    case Kind::String: return 3;
    case Kind::Bytes: return 4;
    case Kind::Timestamp: return 5;
    case Kind::List: return 6;
    case Kind::Map: return 7;
  }
  // Any kind outside the switch ranks after every listed family.
  return 8;
}

std::weak_ordering compare_doubles(double a, double b) noexcept {
  bool na = std::isnan(a), nb = std::isnan(b);
  // NaN ranks after every other double and equal to another NaN, so the order stays total where
  // the built-in operators would call NaN unordered.
  if (na && nb) return std::weak_ordering::equivalent;
  if (na) return std::weak_ordering::greater;
  if (nb) return std::weak_ordering::less;
  if (a < b) return std::weak_ordering::less;
  if (a > b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Exact comparison of an integer with a float (no rounding of the integer).
std::weak_ordering compare_int_double(int64_t i, double d) noexcept {
  // 2^63 is exact as a double and lies just past the int64 range, so these bounds settle NaN and
  // out-of-range floats before the truncated value is cast.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(d) || d >= kTwo63) return std::weak_ordering::less;
  if (d < -kTwo63) return std::weak_ordering::greater;
  double whole = std::trunc(d);
  auto w = static_cast<int64_t>(whole);
  if (i != w) return i <=> w;
  // With equal whole parts the fraction decides: i=3 against d=3.5 leaves 0.5, so i is less; i=-3
  // against d=-3.5 leaves -0.5, so i is greater.
  double frac = d - whole;
  if (frac > 0) return std::weak_ordering::less;
  if (frac < 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering reverse(std::weak_ordering o) noexcept { return 0 <=> o; }

}  // namespace

std::weak_ordering sort_compare(const Value& a, const Value& b) noexcept {
  int fa = family(a.kind()), fb = family(b.kind());
  if (fa != fb) return fa <=> fb;
  switch (a.kind()) {
    case Kind::Bool: return a.as_bool() <=> b.as_bool();
    case Kind::Int64:
      if (b.is(Kind::Int64)) return a.as_int64() <=> b.as_int64();
      return compare_int_double(a.as_int64(), b.as_float64());
    case Kind::Float64:
      if (b.is(Kind::Float64)) return compare_doubles(a.as_float64(), b.as_float64());
      return reverse(compare_int_double(b.as_int64(), a.as_float64()));
    case Kind::String: {
      int c = a.as_string().compare(b.as_string());
      return c <=> 0;
    }
    case Kind::Timestamp: return a.as_timestamp().micros <=> b.as_timestamp().micros;
    default: return std::weak_ordering::equivalent;
  }
}

std::weak_ordering compare_key_cells(const Value& a, const Value& b, const SortColumn& key) noexcept {
  std::weak_ordering o = std::weak_ordering::equivalent;
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return o;
    // With nulls_last, a null a is greater and a null b makes a less; the reversal below then
    // moves nulls first for a descending key.
    const bool null_first = !key.nulls_last;
    o = a.is_null() == null_first ? std::weak_ordering::less : std::weak_ordering::greater;
  } else {
    o = sort_compare(a, b);
  }
  return key.descending ? reverse(o) : o;
}

uint64_t sort_word_float64(double d) noexcept {
  if (std::isnan(d)) return ~uint64_t{0};
  if (d == 0.0) d = 0.0;
  auto bits = std::bit_cast<uint64_t>(d);
  // Negative doubles get every bit flipped, so larger magnitudes give smaller words; non-negative
  // ones get the sign bit set and land above all negatives.
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

}  // namespace velmora::execution
