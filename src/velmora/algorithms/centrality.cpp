/*
 * Computes degree, normalised degree, closeness, betweenness and PageRank scores over a
 * GraphSnapshot whose out-edges are stored compressed: node u's targets are
 * out_targets[out_begin(u), out_end(u)). Each function fills a vector indexed by position and
 * wraps it in a NodeMap over g.nodes. Closeness and betweenness run one breadth-first search per
 * source and reuse their scratch vectors, resetting only the positions that search queued.
 * PageRank regroups the edges by target window once and then iterates. The store overloads build
 * one snapshot per call and forward to the snapshot versions.
 */
#include "velmora/algorithms/centrality.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace velmora::algorithms::centrality {

DegreeCentralityResult degree_centrality(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  std::vector<uint64_t> in(n, 0), out(n, 0), total(n, 0);
  for (Pos u = 0; u < n; ++u) {
    // Out-degree is the width of u's slot range, so parallel edges each count; a self-loop also
    // reaches in[u] on the next line.
    out[u] = g.out_end(u) - g.out_begin(u);
    for (Pos v : g.out(u)) ++in[v];
  }
  for (size_t i = 0; i < n; ++i) total[i] = in[i] + out[i];
  return {NodeMap<uint64_t>(g.nodes, std::move(in)), NodeMap<uint64_t>(g.nodes, std::move(out)),
          NodeMap<uint64_t>(g.nodes, std::move(total))};
}

NodeMap<double> degree_centrality_normalized(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  std::vector<double> score(n, 0.0);
  // Below two nodes the divisor n - 1 would be 0, so every score stays 0.0. With n = 3, a node
  // with two out-edges and one in-edge scores 3 / 2 = 1.5.
  if (n >= 2) {
    const double denom = static_cast<double>(n - 1);
    for (Pos u = 0; u < n; ++u) score[u] += static_cast<double>(g.out_end(u) - g.out_begin(u));
    // out_targets holds every edge's target once, so this adds each node's in-degree without a
    // per-node walk.
    for (Pos v : g.out_targets) score[v] += 1.0;
    for (double& s : score) s /= denom;
  }
  return NodeMap<double>(g.nodes, std::move(score));
}

NodeMap<double> closeness_centrality(const GraphSnapshot& g, bool wf_improved) {
  const size_t n = g.node_count();
  std::vector<double> score(n, 0.0);
  if (n < 2) return NodeMap<double>(g.nodes, std::move(score));
  // UINT32_MAX marks unvisited. The vector is shared by all sources and cleared after each search
  // for the queued positions only.
  std::vector<uint32_t> dist(n, UINT32_MAX);
  std::vector<Pos> queue;
  queue.reserve(n);
  for (Pos s = 0; s < n; ++s) {
    queue.clear();
    queue.push_back(s);
    dist[s] = 0;
    uint64_t total = 0;
    for (size_t head = 0; head < queue.size(); ++head) {
      Pos u = queue[head];
      for (Pos v : g.out(u)) {
        if (dist[v] != UINT32_MAX) continue;
        dist[v] = dist[u] + 1;
        // The source sits at distance 0 and is never added, so total is the sum of hop distances
        // to the other reached nodes.
        total += dist[v];
        queue.push_back(v);
      }
    }
    // The queue holds s plus every node it reached. Example: s reaches a at 1 hop and b at 2, so r
    // = 2, t = 3 and c = 2/3; with wf_improved and n = 5 this becomes 2/3 * 2/4 = 1/3.
    const uint64_t reached = queue.size() - 1;
    if (reached != 0 && total != 0) {
      double r = static_cast<double>(reached);
      double c = r / static_cast<double>(total);
      if (wf_improved) c *= r / static_cast<double>(n - 1);
      score[s] = c;
    }
    for (Pos p : queue) dist[p] = UINT32_MAX;
  }
  return NodeMap<double>(g.nodes, std::move(score));
}

NodeMap<double> betweenness_centrality(const GraphSnapshot& g, bool normalized) {
  const size_t n = g.node_count();
  std::vector<double> bc(n, 0.0);
  // With fewer than three nodes every score stays 0, which also keeps the normalising divisor (n -
  // 1)(n - 2) from being 0.
  if (n < 3) return NodeMap<double>(g.nodes, std::move(bc));
  std::vector<int64_t> dist(n, -1);
  std::vector<double> sigma(n, 0.0);
  std::vector<double> delta(n, 0.0);
  std::vector<Pos> order;  // the queue; read backwards it is the stack
  order.reserve(n);
  for (Pos s = 0; s < n; ++s) {
    order.clear();
    order.push_back(s);
    dist[s] = 0;
    sigma[s] = 1.0;
    for (size_t head = 0; head < order.size(); ++head) {
      Pos v = order[head];
      const int64_t dv = dist[v] + 1;
      for (Pos w : g.out(v)) {
        if (dist[w] < 0) {
          dist[w] = dv;
          order.push_back(w);
        }
        // This runs for a node found just now as well as for one already at depth dv, so sigma[w]
        // counts shortest paths from s. Each parallel edge adds sigma[v] again.
        if (dist[w] == dv) sigma[w] += sigma[v];
      }
    }
    // Dependencies, farthest first: v's share through each shortest-path edge v->w.
    for (size_t i = order.size(); i-- > 0;) {
      // The order is breadth-first, so distances never decrease along it; walking it backwards
      // finalises every delta[w] at depth dv before any v at the depth above reads it.
      Pos v = order[i];
      const int64_t dv = dist[v] + 1;
      double d = 0.0;
      for (Pos w : g.out(v)) {
        if (dist[w] == dv) d += sigma[v] / sigma[w] * (1.0 + delta[w]);
      }
      delta[v] = d;
      // The source takes no credit for paths that start at it.
      if (v != s) bc[v] += d;
    }
    // Only the positions this search reached were changed, so only those are reset to the state
    // the next source expects.
    for (Pos p : order) {
      dist[p] = -1;
      sigma[p] = 0.0;
      delta[p] = 0.0;
    }
  }
  if (normalized) {
    // For n = 4 the scale is 1 / (3 * 2) = 1/6.
    const double scale = 1.0 / (static_cast<double>(n - 1) * static_cast<double>(n - 2));
    for (double& b : bc) b *= scale;
  }
  return NodeMap<double>(g.nodes, std::move(bc));
}

namespace {

// The edges split into windows of nearby targets, each window's edges in
// slot order (sources ascending): a pass over one window adds into a
// cache-sized stretch of scores, and every score still receives its shares in
// slot order, so each sum is exactly that of a plain walk over the edges.
struct TargetWindows {
  // A window covers 2^16 consecutive positions, which lets a target be stored as a 16-bit offset
  // within its window.
  static constexpr unsigned kBits = 16;
  std::vector<uint32_t> start;  // windows + 1
  std::vector<Pos> sources;
  std::vector<uint16_t> targets;  // within the window

  explicit TargetWindows(const GraphSnapshot& g) {
    const size_t n = g.node_count(), m = g.edge_count();
    // One window per 65536 positions, the last one partial: n = 70000 gives 2 windows, and n =
    // 65536 also gives 2, the second empty.
    const size_t windows = (n >> kBits) + 1;
    start.assign(windows + 1, 0);
    // A counting sort: edges per window go into start[w + 1], and the prefix sums on the next line
    // turn them into window starts.
    for (Pos t : g.out_targets) ++start[(t >> kBits) + 1];
    for (size_t w = 0; w < windows; ++w) start[w + 1] += start[w];
    sources.resize(m);
    targets.resize(m);
    // Write cursors at each window's start. Sources are visited in ascending order, so within each
    // window the edges stay in slot order.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (Pos u = 0; u < n; ++u) {
      for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
        const Pos t = g.out_targets[k];
        const uint32_t at = fill[t >> kBits]++;
        sources[at] = u;
        targets[at] = static_cast<uint16_t>(t & ((1u << kBits) - 1));
      }
    }
  }
  size_t windows() const { return start.size() - 1; }
};

}  // namespace

NodeMap<double> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance) {
  const size_t n = g.node_count();
  // An empty graph returns an empty map before 1 / n is ever computed.
  if (n == 0) return NodeMap<double>(g.nodes, {});
  std::vector<Pos> dangling;
  // Nodes without out-edges never appear as an edge source; their rank is spread over all nodes
  // through base instead.
  for (Pos u = 0; u < n; ++u) {
    if (g.out_begin(u) == g.out_end(u)) dangling.push_back(u);
  }
  const double big_n = static_cast<double>(n);
  std::vector<double> cur(n, 1.0 / big_n);
  std::vector<double> next(n, 0.0);
  // Zero iterations returns the uniform start of 1 / n per node.
  if (max_iterations == 0) return NodeMap<double>(g.nodes, std::move(cur));
  const TargetWindows edges(g);
  std::vector<double> share(n, 0.0);
  for (uint64_t iter = 0; iter < max_iterations; ++iter) {
    double dangling_sum = 0.0;
    for (Pos p : dangling) dangling_sum += cur[p];
    // Every node starts the round with the teleport share plus an equal part of the dangling rank.
    // With n = 4, damping 0.85 and dangling_sum 0.25: 0.053125 + 0.0375 = 0.090625.
    const double base = (dangling_sum * damping) / big_n + (1.0 - damping) / big_n;
    std::fill(next.begin(), next.end(), base);
    for (Pos u = 0; u < n; ++u) {
      const uint32_t count = g.out_end(u) - g.out_begin(u);
      // share stays 0 for dangling nodes, but no edge reads it, since they have no out-edges.
      if (count != 0) share[u] = (cur[u] * damping) / static_cast<double>(count);
    }
    for (size_t w = 0; w < edges.windows(); ++w) {
      // Window w starts at position w * 65536, and the edge's 16-bit target is an offset from
      // there.
      double* window = next.data() + (w << TargetWindows::kBits);
      for (uint32_t i = edges.start[w]; i < edges.start[w + 1]; ++i) window[edges.targets[i]] += share[edges.sources[i]];
    }
    // The stopping test uses the largest absolute change over all nodes.
    double change = 0.0;
    for (size_t k = 0; k < n; ++k) {
      double diff = std::fabs(cur[k] - next[k]);
      if (diff > change) change = diff;
    }
    std::swap(cur, next);
    // The test comes after the swap, so the ranks returned include the round that met the
    // tolerance.
    if (change < tolerance) break;
  }
  return NodeMap<double>(g.nodes, std::move(cur));
}

// ---- Over the store: one snapshot per call ----

DegreeCentralityResult degree_centrality(const core::LpgStore& store) {
  return degree_centrality(*snapshot_of(store));
}
NodeMap<double> degree_centrality_normalized(const core::LpgStore& store) {
  return degree_centrality_normalized(*snapshot_of(store));
}
NodeMap<double> closeness_centrality(const core::LpgStore& store, bool wf_improved) {
  return closeness_centrality(*snapshot_of(store), wf_improved);
}
NodeMap<double> betweenness_centrality(const core::LpgStore& store, bool normalized) {
  return betweenness_centrality(*snapshot_of(store), normalized);
}
NodeMap<double> pagerank(const core::LpgStore& store, double damping, uint64_t max_iterations, double tolerance) {
  return pagerank(*snapshot_of(store), damping, max_iterations, tolerance);
}

}  // namespace velmora::algorithms::centrality
