#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::algorithms {

// One flag per position, packed (a large graph's flags stay in cache).
class PosBits {
 public:
  explicit PosBits(size_t n) : words_((n + 63) / 64, 0) {}

  bool test(Pos p) const { return (words_[p >> 6] >> (p & 63)) & 1; }
  void set(Pos p) { words_[p >> 6] |= uint64_t{1} << (p & 63); }
  void clear(Pos p) { words_[p >> 6] &= ~(uint64_t{1} << (p & 63)); }
  // Sets the flag; returns whether it was set before.
  bool test_and_set(Pos p) {
    uint64_t& w = words_[p >> 6];
    const uint64_t bit = uint64_t{1} << (p & 63);
    const bool was = (w & bit) != 0;
    w |= bit;
    return was;
  }

 private:
  std::vector<uint64_t> words_;
};

// Disjoint sets of positions with path halving; the partition, not the shape
// of the trees, is what the callers read.
class PosSets {
 public:
  explicit PosSets(size_t n) : parent_(std::make_unique_for_overwrite<Pos[]>(n)) {
    for (size_t i = 0; i < n; ++i) parent_[i] = static_cast<Pos>(i);
  }
  Pos find(Pos x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  // Joins the sets of a and b; false when they were one already.
  bool unite(Pos a, Pos b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    parent_[std::max(a, b)] = std::min(a, b);
    return true;
  }
  const Pos* parents() const { return parent_.get(); }

 private:
  std::unique_ptr<Pos[]> parent_;
};

// Appends the ids of `positions` to `out`.
inline void append_ids(const GraphSnapshot& g, std::span<const Pos> positions, std::vector<NodeId>& out) {
  out.reserve(out.size() + positions.size());
  if (g.nodes->is_identity()) {
    for (Pos p : positions) out.emplace_back(p);
  } else {
    for (Pos p : positions) out.push_back(g.id(p));
  }
}

// Loads the cache line at `p` ahead of its use (reads).
inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

}  // namespace velmora::algorithms
