#include "velmora/algorithms/mst.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "velmora/algorithms/kernel_support.h"
#include "velmora/algorithms/min_heap.h"

namespace velmora::algorithms::mst {

namespace {

struct Candidate {
  Pos from;
  Pos to;
  uint32_t slot;
};

// An unsigned integer ordered as the weights are: -0.0 and 0.0 equal, every
// NaN after +infinity.
uint64_t weight_order_key(double w) {
  if (std::isnan(w)) return UINT64_MAX;
  if (w == 0.0) w = 0.0;
  const uint64_t bits = std::bit_cast<uint64_t>(w);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

struct SortKey {
  uint64_t key;
  uint32_t index;
};

// Least-significant-digit radix sort on `key`, stable: entries with equal keys
// keep their relative order. Digits on which every entry agrees are skipped,
// so equal or narrow-ranged weights cost little more than one counting pass.
void sort_by_key_stable(std::vector<SortKey>& keys) {
  constexpr unsigned kBits = 11;
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  constexpr size_t kBuckets = size_t{1} << kBits;
  constexpr uint64_t kMask = kBuckets - 1;
  const size_t n = keys.size();
  if (n < 2) return;
  std::vector<uint32_t> counts(kPasses * kBuckets, 0);
  for (const SortKey& k : keys) {
    for (unsigned d = 0; d < kPasses; ++d) ++counts[d * kBuckets + ((k.key >> (d * kBits)) & kMask)];
  }
  std::vector<SortKey> other(n);
  for (unsigned d = 0; d < kPasses; ++d) {
    uint32_t* count = counts.data() + d * kBuckets;
    const unsigned shift = d * kBits;
    if (count[(keys[0].key >> shift) & kMask] == n) continue;
    uint32_t sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t c = count[b];
      count[b] = sum;
      sum += c;
    }
    for (const SortKey& k : keys) other[count[(k.key >> shift) & kMask]++] = k;
    keys.swap(other);
  }
}

}  // namespace

MstResult prim(const GraphSnapshot& g, const EdgeValues& weights, std::optional<NodeId> start) {
  MstResult result;
  const size_t n = g.node_count();
  if (n == 0) return result;
  std::optional<Pos> s = start ? g.position(*start) : std::optional<Pos>(0);
  if (!s) return result;
  const Adjacency& in = g.reverse();
  std::vector<uint8_t> in_tree(n, 0);
  MinHeap<Candidate> heap;
  auto join = [&](Pos v) {
    in_tree[v] = 1;
    for (uint32_t k = g.out_begin(v); k < g.out_end(v); ++k) {
      Pos t = g.out_targets[k];
      if (!in_tree[t]) heap.push(weights[k], Candidate{v, t, k});
    }
    for (uint32_t k = in.begin(v); k < in.end(v); ++k) {
      Pos u = in.targets[k];
      if (!in_tree[u]) heap.push(weights[in.slots[k]], Candidate{v, u, in.slots[k]});
    }
  };
  auto grow = [&](Pos root) {
    join(root);
    while (!heap.empty() && result.edges.size() + 1 < n) {
      auto [w, c] = heap.pop();
      if (in_tree[c.to]) continue;
      result.edges.push_back(MstEdge{g.id(c.from), g.id(c.to), g.edge_ids[c.slot], w});
      result.total_weight += w;
      join(c.to);
    }
    while (!heap.empty()) heap.pop();
  };
  grow(*s);
  if (!start) {
    for (Pos r = 0; r < n && result.edges.size() + 1 < n; ++r) {
      if (!in_tree[r]) grow(r);
    }
  }
  return result;
}

MstResult kruskal(const GraphSnapshot& g, const EdgeValues& weights) {
  MstResult result;
  const size_t n = g.node_count();
  if (n == 0) return result;
  std::vector<Candidate> cands;
  cands.reserve(g.edge_count());
  for (Pos u = 0; u < n; ++u) {
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      if (g.out_targets[k] != u) cands.push_back(Candidate{u, g.out_targets[k], k});
    }
  }
  // A total order: ascending weight, NaN last, equal weights (-0.0 and 0.0
  // alike) in collection order (the slot order). Weights become unsigned
  // integers of the same order; a stable radix sort of the keys, which start
  // in collection order, yields exactly that order.
  std::vector<SortKey> keys(cands.size());
  for (uint32_t i = 0; i < cands.size(); ++i) keys[i] = SortKey{weight_order_key(weights[cands[i].slot]), i};
  sort_by_key_stable(keys);
  // Joining decides on the sets alone, so any disjoint-set forest serves.
  PosSets sets(n);
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (result.edges.size() + 1 >= n) break;
    if (i + kAhead < keys.size()) {
      const Candidate& next = cands[keys[i + kAhead].index];
      __builtin_prefetch(sets.parents() + next.from);
      __builtin_prefetch(sets.parents() + next.to);
    }
    const Candidate& c = cands[keys[i].index];
    if (!sets.unite(c.from, c.to)) continue;
    const double w = weights[c.slot];
    result.edges.push_back(MstEdge{g.id(c.from), g.id(c.to), g.edge_ids[c.slot], w});
    result.total_weight += w;
  }
  return result;
}

// ---- Over the store: one snapshot per call ----

double extract_weight(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name) {
  return read_edge_value(store, edge, name, 1.0);
}

MstResult prim(const core::LpgStore& store, std::optional<std::string_view> weight, std::optional<NodeId> start) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return prim(g, read_edge_values(store, g, weight, 1.0), start);
}

MstResult kruskal(const core::LpgStore& store, std::optional<std::string_view> weight) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return kruskal(g, read_edge_values(store, g, weight, 1.0));
}

}  // namespace velmora::algorithms::mst
