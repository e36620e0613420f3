#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::algorithms {

// Stable grouping of entries by a key below `key_count`, for building
// compressed adjacency from an edge list. `each(emit)` calls emit(key, payload)
// once per entry, in input order, the same way every time (it is called
// twice). Afterwards `offsets[key] .. offsets[key + 1]` delimit each key's
// entries, and `put(i, payload)` has been called for every entry with its
// place i in that layout: keys ascending, input order within a key.
//
// A plain counting sort scatters every entry to a random place of the output,
// which on a large graph is a cache miss per entry. Here the entries are first
// split into windows of nearby keys (a few hundred sequential streams), and
// each window is then placed within its own cache-sized stretch.
template <class Payload, class Each, class Put>
void group_by_key(size_t key_count, Each&& each, Put&& put, std::vector<uint32_t>& offsets) {
  offsets.assign(key_count + 1, 0);
  // Keys per window: its counters stay in the first-level cache.
  constexpr unsigned kWindowBits = 12;
  const size_t windows = (key_count >> kWindowBits) + 1;
  if (windows == 1) {
    each([&](uint32_t key, const Payload&) { ++offsets[key + 1]; });
    for (size_t k = 0; k < key_count; ++k) offsets[k + 1] += offsets[k];
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    each([&](uint32_t key, const Payload& payload) { put(fill[key]++, payload); });
    return;
  }
  struct Entry {
    uint32_t key;
    Payload payload;
  };
  // Split into windows, keeping input order within each.
  std::vector<uint32_t> window_start(windows + 1, 0);
  each([&](uint32_t key, const Payload&) { ++window_start[(key >> kWindowBits) + 1]; });
  for (size_t w = 0; w < windows; ++w) window_start[w + 1] += window_start[w];
  const size_t entry_count = window_start[windows];
  auto split = std::make_unique_for_overwrite<Entry[]>(entry_count);
  {
    std::vector<uint32_t> fill(window_start.begin(), window_start.end() - 1);
    each([&](uint32_t key, const Payload& payload) { split[fill[key >> kWindowBits]++] = Entry{key, payload}; });
  }
  // Place each window's entries by key within the window's own stretch.
  std::vector<uint32_t> fill(size_t{1} << kWindowBits);
  for (size_t w = 0; w < windows; ++w) {
    const size_t first_key = w << kWindowBits;
    const size_t width = std::min(key_count, first_key + (size_t{1} << kWindowBits)) - first_key;
    std::fill(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(width), 0);
    for (uint32_t i = window_start[w]; i < window_start[w + 1]; ++i) ++fill[split[i].key - first_key];
    uint32_t at = window_start[w];
    for (size_t k = 0; k < width; ++k) {
      offsets[first_key + k] = at;
      const uint32_t count = fill[k];
      fill[k] = at;
      at += count;
    }
    for (uint32_t i = window_start[w]; i < window_start[w + 1]; ++i) {
      put(fill[split[i].key - first_key]++, split[i].payload);
    }
  }
  offsets[key_count] = static_cast<uint32_t>(entry_count);
}

}  // namespace velmora::algorithms
