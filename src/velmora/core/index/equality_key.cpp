#include "velmora/core/index/equality_key.h"

#include <bit>
#include <cmath>
#include <string_view>

#include "absl/hash/hash.h"

namespace velmora::core {

using common::Value;
using Kind = Value::Kind;

namespace {

// Kinds of key; numbers take two (near zero, and the rest).
enum Tag : uint64_t { kNull = 1, kBool, kSmallNumber, kNumber, kString, kBytes, kTimestamp, kList, kMap, kElement };

uint64_t mix(uint64_t tag, uint64_t payload) {
  uint64_t x = payload ^ (tag * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

uint64_t text_hash(std::string_view s) { return absl::Hash<std::string_view>{}(s); }

uint64_t bytes_hash(std::span<const uint8_t> b) {
  return text_hash(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Below this magnitude doubles lie closer together than the epsilon of `=`.
constexpr double kNearZero = 2.0;
constexpr double kStepsPerUnit = 0x1p52;  // 1 / epsilon

// A number as `=` sees it: its double, unless NaN (an infinity is keyed
// by its bits like any number from 2 up).
std::optional<double> number(const Value& v) {
  const double d = v.is(Kind::Int64) ? static_cast<double>(v.as_int64()) : v.as_float64();
  if (std::isnan(d)) return std::nullopt;
  return d;
}

// The multiple of the epsilon at or below a number near zero (exact: the
// product only shifts the exponent).
int64_t step_below(double d) { return static_cast<int64_t>(std::floor(d * kStepsPerUnit)); }

// An element of a list or map, as Value::equals compares it: by kind and
// scalar content (0.0 and -0.0 alike); a nested container by its size only.
uint64_t element_part(const Value& v) {
  uint64_t part = 0;
  switch (v.kind()) {
    case Kind::Null: break;
    case Kind::Bool: part = v.as_bool(); break;
    case Kind::Int64: part = static_cast<uint64_t>(v.as_int64()); break;
    case Kind::Float64: part = v.as_float64() == 0.0 ? 0 : std::bit_cast<uint64_t>(v.as_float64()); break;
    case Kind::String: part = text_hash(v.as_string()); break;
    case Kind::Bytes: part = bytes_hash(v.as_bytes()); break;
    case Kind::Timestamp: part = static_cast<uint64_t>(v.as_timestamp().micros); break;
    case Kind::List: part = v.as_list().size(); break;
    case Kind::Map: part = v.as_map().size(); break;
  }
  return mix(kElement + static_cast<uint64_t>(v.kind()), part);
}

uint64_t container_key(const Value& v) {
  if (v.is(Kind::List)) {
    uint64_t h = mix(kList, v.as_list().size());
    for (const Value& e : v.as_list()) h = mix(h, element_part(e));
    return h;
  }
  uint64_t h = mix(kMap, v.as_map().size());
  for (const common::MapEntry& e : v.as_map()) h = mix(mix(h, text_hash(e.key.view())), element_part(e.value));
  return h;
}

}  // namespace

std::optional<uint64_t> equality_key(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return mix(kNull, 0);
    case Kind::Bool: return mix(kBool, value.as_bool());
    case Kind::Int64:
    case Kind::Float64: {
      auto d = number(value);
      if (!d) return std::nullopt;
      if (std::fabs(*d) < kNearZero) return mix(kSmallNumber, static_cast<uint64_t>(step_below(*d)));
      return mix(kNumber, std::bit_cast<uint64_t>(*d));
    }
    case Kind::String: return mix(kString, text_hash(value.as_string()));
    case Kind::Bytes: return mix(kBytes, bytes_hash(value.as_bytes()));
    case Kind::Timestamp: return mix(kTimestamp, static_cast<uint64_t>(value.as_timestamp().micros));
    case Kind::List:
    case Kind::Map: return container_key(value);
  }
  return std::nullopt;
}

EqualityProbe equality_probe_keys(const Value& value) {
  EqualityProbe keys;
  if (value.is(Kind::Int64) || value.is(Kind::Float64)) {
    auto d = number(value);
    if (d && std::fabs(*d) < kNearZero) {
      // Values within the epsilon lie less than one step away.
      const int64_t step = step_below(*d);
      for (int64_t s = step - 1; s <= step + 1; ++s) keys.push_back(mix(kSmallNumber, static_cast<uint64_t>(s)));
      return keys;
    }
  }
  if (auto key = equality_key(value)) keys.push_back(*key);
  return keys;
}

}  // namespace velmora::core
