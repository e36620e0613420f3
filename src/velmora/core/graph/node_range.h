#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core {

// Node ids lo <= id < hi, among which `members` nodes of a label (see
// LpgStore::label_ranges).
struct NodeRange {
  uint64_t lo = 0;
  uint64_t hi = 0;
  size_t members = 0;
};

}  // namespace velmora::core
