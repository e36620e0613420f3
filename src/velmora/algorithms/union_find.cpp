/*
 * Implements UnionFind. find walks up to the root, then walks the path again and points each node
 * on it straight at that root, so later finds on those nodes take one step.
 */
#include "velmora/algorithms/union_find.h"

namespace velmora::algorithms::components {

UnionFind::UnionFind(uint64_t n) : parent_(n), rank_(n, 0) {
  for (uint64_t i = 0; i < n; ++i) parent_[i] = i;
}

uint64_t UnionFind::find(uint64_t x) {
  uint64_t root = x;
  while (parent_[root] != root) root = parent_[root];
  while (parent_[x] != root) {
    uint64_t next = parent_[x];
    parent_[x] = root;
    x = next;
  }
  return root;
}

bool UnionFind::unite(uint64_t x, uint64_t y) {
  uint64_t rx = find(x);
  uint64_t ry = find(y);
  if (rx == ry) return false;
  if (rank_[rx] < rank_[ry]) {
    parent_[rx] = ry;
  } else if (rank_[rx] > rank_[ry]) {
    parent_[ry] = rx;
  } else {
    // On equal ranks, y's root goes under x's. Only this case can make the tree taller, so only
    // here does a rank grow.
    parent_[ry] = rx;
    ++rank_[rx];
  }
  return true;
}

}  // namespace velmora::algorithms::components
