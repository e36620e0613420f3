#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/common/value.h"

namespace velmora::core {

// The partial order that property summaries use: booleans, numbers (integers
// and floats compare as doubles) and strings (by bytes) are ordered within
// their group; every other pair, NaN included, is unordered (none).
std::optional<std::partial_ordering> compare_values(const common::Value& a, const common::Value& b);

// Summary of every value ever written to one property column. It only widens
// and only counts up; removals never narrow it.
struct ZoneMapEntry {
  std::optional<common::Value> min;
  std::optional<common::Value> max;
  uint64_t null_count = 0;
  uint64_t value_count = 0;

  void record_write(const common::Value& value);
  // record_write of each value in turn.
  void record_writes(std::span<const common::Value> values);
};

}  // namespace velmora::core
