#include "velmora/core/index/zone_map.h"

#include <cmath>

namespace velmora::core {

using common::Value;

std::optional<std::partial_ordering> compare_values(const Value& a, const Value& b) {
  using K = Value::Kind;
  auto order = [](auto x, auto y) -> std::optional<std::partial_ordering> {
    auto o = x <=> y;
    if (o == std::partial_ordering::unordered) return std::nullopt;
    return std::partial_ordering(o);
  };
  switch (a.kind()) {
    case K::Bool:
      if (b.is(K::Bool)) return order(a.as_bool(), b.as_bool());
      return std::nullopt;
    case K::Int64:
      if (b.is(K::Int64)) return order(a.as_int64(), b.as_int64());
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

}  // namespace velmora::core
