#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "velmora/common/value.h"

namespace velmora::execution {

// One ORDER BY key of the sort operator.
struct SortColumn {
  size_t column = 0;        // input column compared
  bool descending = false;  // reverses the key's order, null placement included
  bool nulls_last = true;   // nulls (and missing cells) after the values (before reversal), else before
};

// The order ORDER BY puts non-null values in: a total preorder, so any two
// values compare consistently.
//
// Values of one family are ordered among themselves: booleans (false first),
// numbers (Int64 and Float64 by their exact numeric values, NaN after every
// other number, 0.0 equal to -0.0), texts byte by byte, timestamps by their
// microseconds. Bytes, lists and maps are all equal within their kind.
// Different families are ordered by kind: Bool, numbers, String, Bytes,
// Timestamp, List, Map.
std::weak_ordering sort_compare(const common::Value& a, const common::Value& b) noexcept;

// How two cells of one key compare under ORDER BY: null (and missing) cells
// placed by the key, values by sort_compare, the whole reversed for a
// descending key.
std::weak_ordering compare_key_cells(const common::Value& a, const common::Value& b, const SortColumn& key) noexcept;

// An order-preserving 64-bit image of an Int64, and of a Float64 under the
// number order above (NaN last, -0.0 as 0.0); for sorting typed columns.
inline uint64_t sort_word_int64(int64_t i) noexcept {
  return static_cast<uint64_t>(i) ^ (uint64_t{1} << 63);
}
uint64_t sort_word_float64(double d) noexcept;

}  // namespace velmora::execution
