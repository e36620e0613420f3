#include "velmora/algorithms/structure.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>

namespace velmora::algorithms::structure {

namespace {

// The shared depth-first search with discovery times and low links; calls
// `finish(u, parent)` when u's scan ends (parent kNoPos for a root) and
// `root_done(root, children)` when a tree is complete.
template <class Finish, class RootDone>
void low_link_search(const Adjacency& nb, std::vector<uint32_t>& disc, std::vector<uint32_t>& low,
                     std::vector<Pos>& parent, Finish finish, RootDone root_done) {
  const size_t n = nb.node_count();
  constexpr uint32_t kUnseen = UINT32_MAX;
  disc.assign(n, kUnseen);
  low.assign(n, 0);
  parent.assign(n, kNoPos);
  uint32_t counter = 0;
  std::vector<std::pair<Pos, uint32_t>> stack;
  for (Pos s = 0; s < n; ++s) {
    if (disc[s] != kUnseen) continue;
    uint32_t children = 0;
    disc[s] = low[s] = counter++;
    stack.emplace_back(s, nb.begin(s));
    while (!stack.empty()) {
      auto& [u, next] = stack.back();
      if (next < nb.end(u)) {
        Pos v = nb.targets[next++];
        if (disc[v] == kUnseen) {
          parent[v] = u;
          if (u == s) ++children;
          disc[v] = low[v] = counter++;
          stack.emplace_back(v, nb.begin(v));
        } else if (v != parent[u]) {
          low[u] = std::min(low[u], disc[v]);
        }
        continue;
      }
      Pos done = u;
      stack.pop_back();
      if (parent[done] != kNoPos) {
        Pos p = parent[done];
        low[p] = std::min(low[p], low[done]);
        finish(done, p);
      }
    }
    root_done(s, children);
  }
}

}  // namespace

std::vector<NodeId> articulation_points(const GraphSnapshot& g) {
  const Adjacency nb = simple_undirected(g, false);
  std::vector<uint32_t> disc, low;
  std::vector<Pos> parent;
  std::vector<uint8_t> cut(g.node_count(), 0);
  low_link_search(
      nb, disc, low, parent,
      [&](Pos u, Pos p) {
        if (parent[p] != kNoPos && low[u] >= disc[p]) cut[p] = 1;
      },
      [&](Pos root, uint32_t children) { cut[root] = children >= 2; });
  std::vector<NodeId> out;
  for (Pos i = 0; i < g.node_count(); ++i) {
    if (cut[i]) out.push_back(g.id(i));
  }
  return out;
}

std::vector<std::pair<NodeId, NodeId>> bridges(const GraphSnapshot& g) {
  const Adjacency nb = simple_undirected(g, false);
  std::vector<uint32_t> disc, low;
  std::vector<Pos> parent;
  std::vector<std::pair<NodeId, NodeId>> out;
  low_link_search(
      nb, disc, low, parent,
      [&](Pos u, Pos p) {
        if (low[u] > disc[p]) out.emplace_back(g.id(std::min(u, p)), g.id(std::max(u, p)));
      },
      [](Pos, uint32_t) {});
  return out;
}

std::vector<NodeId> KCoreResult::k_core(uint64_t k) const {
  std::vector<NodeId> out;
  for (const auto& [id, core] : core_numbers) {
    if (core >= k) out.push_back(id);
  }
  return out;
}

KCoreResult kcore_decomposition(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  const Adjacency nb = simple_undirected(g, true);
  // Bucket peeling (Batagelj-Zaversnik): nodes sorted by current degree, each
  // removed node lowers its higher-degree neighbours by one.
  std::vector<uint32_t> deg(n);
  uint32_t max_deg = 0;
  for (Pos v = 0; v < n; ++v) {
    deg[v] = nb.end(v) - nb.begin(v);
    max_deg = std::max(max_deg, deg[v]);
  }
  std::vector<uint32_t> bin_start(static_cast<size_t>(max_deg) + 2, 0);
  for (Pos v = 0; v < n; ++v) ++bin_start[deg[v] + 1];
  for (size_t d = 1; d < bin_start.size(); ++d) bin_start[d] += bin_start[d - 1];
  std::vector<Pos> order(n);
  std::vector<uint32_t> at(n);
  {
    std::vector<uint32_t> fill(bin_start.begin(), bin_start.end() - 1);
    for (Pos v = 0; v < n; ++v) {
      at[v] = fill[deg[v]]++;
      order[at[v]] = v;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const Pos v = order[i];
    for (Pos u : nb.neighbours(v)) {
      if (deg[u] <= deg[v]) continue;
      // Swap u with the first node of its bin, then shrink the bin.
      const uint32_t du = deg[u];
      const uint32_t first = bin_start[du];
      const Pos w = order[first];
      if (w != u) {
        std::swap(order[first], order[at[u]]);
        at[w] = at[u];
        at[u] = first;
      }
      ++bin_start[du];
      --deg[u];
    }
  }
  KCoreResult r;
  std::vector<uint64_t> core(deg.begin(), deg.end());
  for (uint64_t c : core) r.max_core = std::max(r.max_core, c);
  r.core_numbers = NodeMap<uint64_t>(g.nodes, std::move(core));
  return r;
}

// ---- Over the store: one snapshot per call ----

std::vector<NodeId> articulation_points(const core::LpgStore& store) {
  return articulation_points(*snapshot_of(store));
}
std::vector<std::pair<NodeId, NodeId>> bridges(const core::LpgStore& store) { return bridges(*snapshot_of(store)); }
KCoreResult kcore_decomposition(const core::LpgStore& store) { return kcore_decomposition(*snapshot_of(store)); }

}  // namespace velmora::algorithms::structure
