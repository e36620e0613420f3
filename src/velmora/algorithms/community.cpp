#include "velmora/algorithms/community.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>
#include <vector>

namespace velmora::algorithms::community {

namespace {

// Ids 0..k-1 for the values of `labels` (each below n) by first appearance.
std::vector<uint64_t> renumber(const std::vector<Pos>& labels, uint64_t& count) {
  std::vector<uint64_t> id_of(labels.size(), UINT64_MAX);
  std::vector<uint64_t> ids(labels.size());
  count = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    uint64_t& id = id_of[labels[i]];
    if (id == UINT64_MAX) id = count++;
    ids[i] = id;
  }
  return ids;
}

}  // namespace

namespace {

// Label propagation with per-visit counts of type Count (wide enough for a
// node's number of edge ends).
template <class Count>
std::vector<Pos> propagate(const GraphSnapshot& g, uint64_t budget) {
  const size_t n = g.node_count();
  const Adjacency& in = g.reverse();
  std::vector<Pos> label(n);
  for (Pos i = 0; i < n; ++i) label[i] = i;
  std::vector<Count> count(n, 0);
  std::vector<Pos> touched;
  // The labels of the next few neighbours are fetched while this node counts:
  // both lists are read in order, node after node.
  constexpr uint32_t kAhead = 16;
  const Pos* out = g.out_targets.data();
  const Pos* src = in.targets.data();
  const uint32_t m = static_cast<uint32_t>(g.edge_count());
  for (uint64_t iter = 0; iter < budget; ++iter) {
    bool changed = false;
    for (Pos v = 0; v < n; ++v) {
      touched.clear();
      auto hear = [&](Pos other) {
        Pos l = label[other];
        if (count[l]++ == 0) touched.push_back(l);
      };
      for (uint32_t k = g.out_begin(v), e = g.out_end(v); k < e; ++k) {
        if (k + kAhead < m) __builtin_prefetch(&label[out[k + kAhead]]);
        hear(out[k]);
      }
      for (uint32_t k = in.begin(v), e = in.end(v); k < e; ++k) {
        if (k + kAhead < m) __builtin_prefetch(&label[src[k + kAhead]]);
        hear(src[k]);
      }
      if (touched.empty()) continue;
      Count best = 0;
      Pos best_label = kNoPos;
      for (Pos l : touched) {
        if (count[l] > best || (count[l] == best && l < best_label)) {
          best = count[l];
          best_label = l;
        }
        count[l] = 0;
      }
      if (best_label != label[v]) {
        label[v] = best_label;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return label;
}

}  // namespace

NodeMap<uint64_t> label_propagation(const GraphSnapshot& g, uint64_t max_iterations) {
  const size_t n = g.node_count();
  if (n == 0) return NodeMap<uint64_t>(g.nodes, {});
  const uint64_t budget = max_iterations != 0 ? max_iterations : 10 * static_cast<uint64_t>(n);
  // A count never exceeds a node's edge ends, at most twice the edges.
  const std::vector<Pos> label = g.edge_count() < (uint64_t{1} << 31) ? propagate<uint32_t>(g, budget)
                                                                       : propagate<uint64_t>(g, budget);
  uint64_t k = 0;
  return NodeMap<uint64_t>(g.nodes, renumber(label, k));
}

LouvainResult louvain(const GraphSnapshot& g, double resolution) {
  const size_t n = g.node_count();
  LouvainResult result;
  // The undirected view with parallel entries merged: (neighbour, weight).
  Adjacency sym = undirected_lists(g);
  Adjacency view;
  std::vector<double> weight;
  view.offsets.assign(n + 1, 0);
  std::vector<double> degree(n, 0.0);
  for (Pos u = 0; u < n; ++u) {
    auto first = sym.targets.begin() + sym.offsets[u];
    auto last = sym.targets.begin() + sym.offsets[u + 1];
    std::sort(first, last);
    for (auto it = first; it != last; ++it) {
      if (it != first && *it == *(it - 1)) {
        weight.back() += 1.0;
      } else {
        view.targets.push_back(*it);
        weight.push_back(1.0);
      }
    }
    view.offsets[u + 1] = static_cast<uint32_t>(view.targets.size());
    degree[u] = static_cast<double>(last - first);
  }
  const double m = static_cast<double>(g.edge_count());
  std::vector<Pos> comm(n);
  for (Pos i = 0; i < n; ++i) comm[i] = i;
  if (m == 0) {
    std::vector<uint64_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = i;
    result.communities = NodeMap<uint64_t>(g.nodes, std::move(ids));
    result.num_communities = n;
    return result;
  }
  const double two_m = 2.0 * m;
  // A move must raise the modularity by more than 1e-9 (gains here are m
  // times the modularity change); tinier moves only shuffle nodes between
  // equally linked communities and would take hundreds of passes.
  const double min_gain = 1e-9 * m;
  std::vector<double> total(degree);
  // Weight from the visited node to each community, and whether it is listed
  // in `touched`, side by side.
  struct Link {
    double weight = 0.0;
    uint8_t listed = 0;
  };
  std::vector<Link> link(n);
  std::vector<Pos> touched;
  constexpr uint32_t kAhead = 16;
  const uint32_t entries = static_cast<uint32_t>(view.targets.size());
  for (int pass = 0; pass < kLouvainMaxPasses; ++pass) {
    bool moved = false;
    for (Pos i = 0; i < n; ++i) {
      const double k = degree[i];
      if (k == 0) continue;
      const Pos own = comm[i];
      touched.clear();
      for (uint32_t e = view.begin(i); e < view.end(i); ++e) {
        // Two stages ahead: a neighbour's community, then that community's entries.
        if (e + kAhead < entries) __builtin_prefetch(&comm[view.targets[e + kAhead]]);
        if (e + kAhead / 2 < entries) {
          const Pos c = comm[view.targets[e + kAhead / 2]];
          __builtin_prefetch(&link[c]);
          __builtin_prefetch(&total[c]);
        }
        const Pos j = view.targets[e];
        if (j == i) continue;  // a self-loop counts for no community
        Link& l = link[comm[j]];
        if (!l.listed) {
          l.listed = 1;
          touched.push_back(comm[j]);
        }
        l.weight += weight[e];
      }
      const double w_own = link[own].weight;
      Pos best = own;
      double best_gain = min_gain;
      for (Pos c : touched) {
        if (c == own) continue;
        const double gain = (link[c].weight - w_own) - resolution * k * (total[c] - total[own] + k) / two_m;
        if (gain > best_gain) {
          best_gain = gain;
          best = c;
        }
      }
      for (Pos c : touched) link[c] = Link{};
      if (best != own) {
        total[own] -= k;
        total[best] += k;
        comm[i] = best;
        moved = true;
      }
    }
    if (!moved) break;
  }
  // Q = sum over communities of L_c / m - resolution (S_c / 2m)^2, with
  // 2 L_c the weight of the view's entries inside c.
  std::vector<double> inside(n, 0.0);
  for (Pos i = 0; i < n; ++i) {
    for (uint32_t e = view.begin(i); e < view.end(i); ++e) {
      if (comm[view.targets[e]] == comm[i]) inside[comm[i]] += weight[e];
    }
  }
  double q = 0.0;
  for (Pos c = 0; c < n; ++c) {
    if (total[c] == 0 && inside[c] == 0) continue;
    const double share = total[c] / two_m;
    q += inside[c] / two_m - resolution * share * share;
  }
  result.modularity = q;
  result.communities = NodeMap<uint64_t>(g.nodes, renumber(comm, result.num_communities));
  return result;
}

// ---- Over the store: one snapshot per call ----

NodeMap<uint64_t> label_propagation(const core::LpgStore& store, uint64_t max_iterations) {
  return label_propagation(*snapshot_of(store), max_iterations);
}
LouvainResult louvain(const core::LpgStore& store, double resolution) {
  return louvain(*snapshot_of(store), resolution);
}

}  // namespace velmora::algorithms::community
