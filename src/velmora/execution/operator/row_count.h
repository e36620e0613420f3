#pragma once

// Counts of rows worked out without making the rows (products of edge
// counts and of run lengths), handed on as Int64s. A count too large for one
// is kept as kCountOverflow until it is known to matter: a later factor of 0
// still makes it 0, and only a row that ends up counting it fails.

#include <cstdint>
#include <limits>

#include "velmora/execution/expression/value_ops.h"
#include "velmora/execution/operator/operator_error.h"

namespace velmora::execution {

inline constexpr uint64_t kLargestCount = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// A count beyond kLargestCount; read back from an Int64 column as -1.
inline constexpr uint64_t kCountOverflow = std::numeric_limits<uint64_t>::max();

// count * factor, kCountOverflow when it is larger than an Int64 holds.
inline uint64_t count_times(uint64_t count, uint64_t factor) noexcept {
  // A factor of 0 makes 0 without overflowing; with none, a factor past
  // kLargestCount makes a product past it too.
  uint64_t product = 0;
  if (__builtin_mul_overflow(count, factor, &product) || product > kLargestCount) return kCountOverflow;
  return product;
}

// The error of a row whose count does not fit: "Integer overflow in COUNT".
inline OperatorError count_overflow() { return OperatorError::engine(integer_overflow("COUNT")); }

}  // namespace velmora::execution
