// Plain hand-written kernels over a snapshot's CSR arrays: the baseline that
// the library's kernels are measured against. Each does the same job and
// returns its result by node id or by position, without any tuning.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::bench::baseline {

using algorithms::EdgeValues;
using algorithms::GraphSnapshot;
using algorithms::Pos;
using common::NodeId;

// Breadth-first discovery order from `start`.
inline std::vector<NodeId> bfs(const GraphSnapshot& g, Pos start) {
  std::vector<uint8_t> seen(g.node_count(), 0);
  std::vector<Pos> queue{start};
  seen[start] = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    const Pos u = queue[head];
    for (uint32_t k = g.out_offsets[u]; k < g.out_offsets[u + 1]; ++k) {
      const Pos v = g.out_targets[k];
      if (!seen[v]) {
        seen[v] = 1;
        queue.push_back(v);
      }
    }
  }
  std::vector<NodeId> order;
  order.reserve(queue.size());
  for (Pos p : queue) order.push_back(g.id(p));
  return order;
}

// Power iteration with dangling redistribution; stops after `iterations` or
// once the largest change is below `tolerance`.
inline std::vector<double> pagerank(const GraphSnapshot& g, double damping, int iterations, double tolerance) {
  const size_t n = g.node_count();
  std::vector<double> cur(n, 1.0 / static_cast<double>(n)), next(n);
  for (int it = 0; it < iterations; ++it) {
    double dangling = 0.0;
    for (size_t u = 0; u < n; ++u) {
      if (g.out_offsets[u] == g.out_offsets[u + 1]) dangling += cur[u];
    }
    const double base = (dangling * damping + 1.0 - damping) / static_cast<double>(n);
    for (double& x : next) x = base;
    for (size_t u = 0; u < n; ++u) {
      const uint32_t b = g.out_offsets[u], e = g.out_offsets[u + 1];
      if (b == e) continue;
      const double share = cur[u] * damping / static_cast<double>(e - b);
      for (uint32_t k = b; k < e; ++k) next[g.out_targets[k]] += share;
    }
    double change = 0.0;
    for (size_t u = 0; u < n; ++u) change = std::max(change, std::fabs(cur[u] - next[u]));
    cur.swap(next);
    if (change < tolerance) break;
  }
  return cur;
}

// Weakly connected components: union-find with path halving, ids by first
// appearance in node-list order.
inline std::vector<uint64_t> weak_components(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  std::vector<Pos> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = static_cast<Pos>(i);
  auto find = [&](Pos x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (size_t u = 0; u < n; ++u) {
    for (uint32_t k = g.out_offsets[u]; k < g.out_offsets[u + 1]; ++k) {
      const Pos a = find(static_cast<Pos>(u)), b = find(g.out_targets[k]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<uint64_t> id_of_root(n, UINT64_MAX), ids(n);
  uint64_t count = 0;
  for (size_t u = 0; u < n; ++u) {
    uint64_t& id = id_of_root[find(static_cast<Pos>(u))];
    if (id == UINT64_MAX) id = count++;
    ids[u] = id;
  }
  return ids;
}

// Distances from `source` with a binary heap and lazy deletion (infinity:
// not reached).
inline std::vector<double> dijkstra(const GraphSnapshot& g, Pos source, const EdgeValues& w) {
  std::vector<double> dist(g.node_count(), std::numeric_limits<double>::infinity());
  using Entry = std::pair<double, Pos>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  dist[source] = 0.0;
  heap.emplace(0.0, source);
  while (!heap.empty()) {
    const auto [d, u] = heap.top();
    heap.pop();
    if (d > dist[u]) continue;
    for (uint32_t k = g.out_offsets[u]; k < g.out_offsets[u + 1]; ++k) {
      const Pos v = g.out_targets[k];
      const double cand = d + w[k];
      if (cand < dist[v]) {
        dist[v] = cand;
        heap.emplace(cand, v);
      }
    }
  }
  return dist;
}

}  // namespace velmora::bench::baseline
