#include "velmora/core/graph/property_versions.h"

#include <algorithm>

namespace velmora::core {

size_t prune_versions(VersionList& list, std::span<const uint64_t> readers, uint64_t floor) {
  // The published versions come first, in the order written; the rest were
  // written after them and are kept whole.
  size_t published = 0;
  while (published < list.size() && list[published].stamp.epoch.value <= floor) ++published;
  if (published == 0) return 0;
  bool ascending = true;
  for (size_t i = 1; i < published; ++i)
    ascending = ascending && list[i - 1].stamp.epoch <= list[i].stamp.epoch;
  std::vector<uint8_t> keep(published, 0);
  if (ascending) {
    // A reader at P stops at the first version stamped at or before P (from
    // the newest): it reads the before-image of the oldest one after P.
    for (uint64_t p : readers) {
      auto it = std::upper_bound(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(published), p,
                                 [](uint64_t e, const PropertyVersion& v) { return e < v.stamp.epoch.value; });
      if (it != list.begin() + static_cast<std::ptrdiff_t>(published)) keep[static_cast<size_t>(it - list.begin())] = 1;
    }
  } else {
    // Stamps out of order (writers at epochs of their own choosing): a
    // reader's walk may pass over any of them, so they go only once every
    // reader sees all of them.
    uint64_t newest = 0;
    for (size_t i = 0; i < published; ++i) newest = std::max(newest, list[i].stamp.epoch.value);
    const bool all_seen = readers.empty() || readers.front() >= newest;
    std::fill(keep.begin(), keep.end(), all_seen ? 0 : 1);
  }
  size_t out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i < published && !keep[i]) continue;
    if (out != i) list[out] = std::move(list[i]);
    ++out;
  }
  const size_t dropped = list.size() - out;
  list.resize(out);
  return dropped;
}

}  // namespace velmora::core
