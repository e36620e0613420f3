#pragma once

#include <cstdint>

namespace velmora::common {

// The room to give n items that grow in place: the smallest of 1, 2, 3, 4, 6,
// 8, 12, 16, 24, ... (powers of two and the halfway points between them) at or
// above n. Room grows by a half or a third at a time, so little of it stays
// unused while a regrowth stays rare.
inline uint64_t room_size(uint64_t n) noexcept {
  // Small counts, the common case, from a table.
  static constexpr uint8_t kSmall[16] = {0, 1, 2, 3, 4, 6, 6, 8, 8, 12, 12, 12, 12, 16, 16, 16};
  if (n < 16) return kSmall[n];
  const unsigned high = 63 - static_cast<unsigned>(__builtin_clzll(n - 1));  // 2^high < n <= 2^(high+1)
  const uint64_t half = (uint64_t{3} << high) >> 1;                        // 1.5 * 2^high
  return n <= half ? half : uint64_t{2} << high;
}

}  // namespace velmora::common
