/*
 * compare_values orders values within the boolean, number and string groups, and gives none
 * otherwise. record_write counts each value, counts nulls apart, and widens min and max through
 * that order. record_writes first handles a leading run of Int64 values in one pass, when the
 * bounds are Int64 or unset, then passes the rest to record_write.
 */
#include "velmora/core/index/zone_map.h"

#include <algorithm>
#include <cmath>

namespace velmora::core {

using common::Value;

std::optional<std::partial_ordering> compare_values(const Value& a, const Value& b) {
  using K = Value::Kind;
  auto order = [](auto x, auto y) -> std::optional<std::partial_ordering> {
    auto o = x <=> y;
    // NaN against anything is unordered, so it gives none.
    if (o == std::partial_ordering::unordered) return std::nullopt;
    return std::partial_ordering(o);
  };
  switch (a.kind()) {
    case K::Bool:
      if (b.is(K::Bool)) return order(a.as_bool(), b.as_bool());
      return std::nullopt;
    case K::Int64:
      if (b.is(K::Int64)) return order(a.as_int64(), b.as_int64());
      // Mixed integer and float pairs compare as doubles.
      if (b.is(K::Float64)) return order(static_cast<double>(a.as_int64()), b.as_float64());
      return std::nullopt;
    case K::Float64:
      if (b.is(K::Float64)) return order(a.as_float64(), b.as_float64());
      if (b.is(K::Int64)) return order(a.as_float64(), static_cast<double>(b.as_int64()));
      return std::nullopt;
    case K::String:
      if (b.is(K::String)) return order(a.as_string(), b.as_string());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void ZoneMapEntry::record_write(const Value& value) {
  ++value_count;
  // A null raises both counts but never touches the bounds.
  if (value.is_null()) {
    ++null_count;
    return;
  }
  if (!min) {
    min = value;
  } else if (auto o = compare_values(value, *min); o && *o < 0) {
    min = value;
  }
  if (!max) {
    max = value;
  } else if (auto o = compare_values(value, *max); o && *o > 0) {
    max = value;
  }
}

void ZoneMapEntry::record_writes(std::span<const Value> values) {
  using K = Value::Kind;
  // Integers against integer bounds order as integers: the bounds are their
  // least and greatest (the first of equals is the same value).
  const bool integers = (!min || min->is(K::Int64)) && (!max || max->is(K::Int64));
  size_t at = 0;
  // E.g. min 5, max 9, values {3, 12, "x"}: the loop stops at "x" with at = 2, the bounds become 3
  // and 12, and "x" goes to record_write.
  if (integers && !values.empty() && values[0].is(K::Int64)) {
    int64_t lo = min ? min->as_int64() : values[0].as_int64();
    int64_t hi = max ? max->as_int64() : values[0].as_int64();
    for (; at < values.size() && values[at].is(K::Int64); ++at) {
      const int64_t v = values[at].as_int64();
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    min = Value::int64(lo);
    max = Value::int64(hi);
    value_count += at;
  }
  // Carries on from the first value that is not Int64.
  for (; at < values.size(); ++at) record_write(values[at]);
}

}  // namespace velmora::core
