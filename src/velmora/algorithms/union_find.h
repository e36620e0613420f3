#pragma once

#include <cstdint>
#include <vector>

namespace velmora::algorithms::components {

// Disjoint sets over the positions 0..n-1: union by rank, full path compression.
class UnionFind {
 public:
  explicit UnionFind(uint64_t n);

  // The root of x's set; every element on the way ends up pointing at it.
  uint64_t find(uint64_t x);
  // Joins the sets of x and y (find(x) first, then find(y)); on equal ranks the
  // root of x stays root. Returns whether the sets were different.
  bool unite(uint64_t x, uint64_t y);

  const std::vector<uint64_t>& parent() const noexcept { return parent_; }
  const std::vector<uint64_t>& rank() const noexcept { return rank_; }

 private:
  std::vector<uint64_t> parent_;
  std::vector<uint64_t> rank_;
};

}  // namespace velmora::algorithms::components
