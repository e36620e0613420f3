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
  // Peeling level by level. At level k every node still present has at least
  // k neighbours left; those with exactly k leave with core number k, and each
  // neighbour above k loses one (a self-loop never: its node sits at k). The
  // core numbers do not depend on the order in which nodes leave.
  std::vector<uint32_t> deg(n);
  for (Pos v = 0; v < n; ++v) deg[v] = nb.end(v) - nb.begin(v);
  std::vector<Pos> left(n);
  for (Pos v = 0; v < n; ++v) left[v] = v;
  std::vector<Pos> leaving;
  constexpr size_t kListsAhead = 12, kTargetsAhead = 6, kDegreesAhead = 3;
  for (uint32_t k = 0; !left.empty(); ++k) {
    leaving.clear();
    size_t kept = 0;
    for (Pos v : left) {
      if (deg[v] == k) leaving.push_back(v);
      else if (deg[v] > k) left[kept++] = v;  // below k: already gone
    }
    left.resize(kept);
    for (size_t i = 0; i < leaving.size(); ++i) {
      // The nodes leave in no useful order: their lists, and the degrees of
      // their neighbours, are fetched a few nodes ahead.
      if (i + kListsAhead < leaving.size()) __builtin_prefetch(&nb.offsets[leaving[i + kListsAhead]]);
      if (i + kTargetsAhead < leaving.size()) {
        // By address: a list may start at the end of the targets (or there be none).
        __builtin_prefetch(nb.targets.data() + nb.begin(leaving[i + kTargetsAhead]));
      }
      if (i + kDegreesAhead < leaving.size()) {
        const Pos ahead = leaving[i + kDegreesAhead];
        for (uint32_t e = nb.begin(ahead), end = nb.end(ahead); e < end; ++e) __builtin_prefetch(&deg[nb.targets[e]]);
      }
      const Pos v = leaving[i];
      for (uint32_t e = nb.begin(v), end = nb.end(v); e < end; ++e) {
        const Pos u = nb.targets[e];
        if (deg[u] > k && --deg[u] == k) leaving.push_back(u);
      }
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
