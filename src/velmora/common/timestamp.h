#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace velmora::common {

// Microseconds since 1970-01-01T00:00:00 UTC; negative values lie before it.
struct Timestamp {
  int64_t micros = 0;

  constexpr Timestamp() = default;
  constexpr explicit Timestamp(int64_t us) : micros(us) {}

  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;
  friend constexpr bool operator==(Timestamp, Timestamp) = default;

  // "Timestamp(1500μs)" (U+03BC).
  std::string debug_string() const;
};

}  // namespace velmora::common
