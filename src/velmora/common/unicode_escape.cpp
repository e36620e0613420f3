/*
 * Answers needs_unicode_escape by binary search over kRanges, a table of inclusive code point
 * ranges whose order the static_assert checks at compile time.
 */
#include <algorithm>
#include <iterator>

#include "velmora/common/text.h"
#include "velmora/common/unicode_escape_table.h"

namespace velmora::common {

namespace {

using unicode_escape_table::kRanges;

constexpr bool ranges_sorted_and_disjoint() {
  for (size_t i = 0; i < std::size(kRanges); ++i) {
    if (kRanges[i].first > kRanges[i].last || kRanges[i].last > 0x10FFFF) return false;
    if (i > 0 && kRanges[i - 1].last >= kRanges[i].first) return false;
  }
  return true;
}
static_assert(ranges_sorted_and_disjoint(), "the escape table must be sorted and disjoint");

}  // namespace

bool needs_unicode_escape(char32_t cp) noexcept {
  // The first range starting after cp; the one before it is the only candidate.
  const auto* after = std::upper_bound(std::begin(kRanges), std::end(kRanges), cp,
                                       [](char32_t c, const auto& r) { return c < r.first; });
  // With ranges 10..20 and 30..40: cp 35 finds the end, and the range before it holds 35. cp 25
  // finds 30..40, and 25 lies past 20. cp 5 finds the first range, so no range precedes it.
  if (after == std::begin(kRanges)) return false;
  return cp <= std::prev(after)->last;
}

}  // namespace velmora::common
