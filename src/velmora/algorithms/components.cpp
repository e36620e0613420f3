#include "velmora/algorithms/components.h"

#include <algorithm>
#include <memory>

#include "velmora/algorithms/kernel_support.h"
#include "velmora/algorithms/store_snapshot.h"

namespace velmora::algorithms::components {

std::optional<std::vector<NodeId>> topological_sort(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  std::vector<uint32_t> indegree(n, 0);
  for (Pos t : g.out_targets) ++indegree[t];
  std::vector<Pos> ready;
  for (Pos u = 0; u < n; ++u) {
    if (indegree[u] == 0) ready.push_back(u);
  }
  std::vector<NodeId> order;
  order.reserve(n);
  while (!ready.empty()) {
    Pos u = ready.back();
    ready.pop_back();
    order.push_back(g.id(u));
    for (Pos v : g.out(u)) {
      if (--indegree[v] == 0) ready.push_back(v);
    }
  }
  if (order.size() != n) return std::nullopt;
  return order;
}

namespace {

// How many entries ahead a kernel fetches what an edge's other end needs.
constexpr uint32_t kEdgeAhead = 16;

// Disjoint sets for the weak components: 32-bit parents with path halving,
// union by rank (one byte per position, read only when two roots meet), so
// the trees stay flat and a find rarely leaves the line it starts on.
class RankedSets {
 public:
  explicit RankedSets(size_t n)
      : parent_(std::make_unique_for_overwrite<Pos[]>(n)), rank_(std::make_unique<uint8_t[]>(n)) {
    for (size_t i = 0; i < n; ++i) parent_[i] = static_cast<Pos>(i);
  }
  // Path halving that leaves a root's direct children alone: most finds end
  // there and then write nothing.
  Pos find(Pos x) {
    for (;;) {
      const Pos p = parent_[x];
      if (p == x) return x;
      const Pos up = parent_[p];
      if (up == p) return p;
      parent_[x] = up;
      x = up;
    }
  }
  // Joins the sets of the roots `a` and `b`; returns the root of the union.
  Pos link_roots(Pos a, Pos b) {
    if (rank_[a] < rank_[b]) std::swap(a, b);
    if (rank_[a] == rank_[b]) ++rank_[a];
    parent_[b] = a;
    return a;
  }
  const Pos* parents() const { return parent_.get(); }

 private:
  std::unique_ptr<Pos[]> parent_;
  std::unique_ptr<uint8_t[]> rank_;
};

// Component id per position for the weak components. The ids depend only on
// which positions share a set: a component's id is the count of components
// met before its first position in node-list order.
std::vector<uint64_t> weak_ids(const GraphSnapshot& g, uint64_t& count) {
  const size_t n = g.node_count();
  const uint32_t m = static_cast<uint32_t>(g.edge_count());
  const Pos* tgt = g.out_targets.data();
  RankedSets sets(n);
  for (Pos u = 0; u < n; ++u) {
    const uint32_t b = g.out_begin(u), e = g.out_end(u);
    if (b == e) continue;
    // u's root stays a root while its edges are joined: only roots get linked.
    Pos ru = sets.find(u);
    for (uint32_t k = b; k < e; ++k) {
      if (k + kEdgeAhead < m) prefetch(sets.parents() + tgt[k + kEdgeAhead]);
      const Pos rv = sets.find(tgt[k]);
      if (rv != ru) ru = sets.link_roots(ru, rv);
    }
  }
  constexpr uint32_t kNoId = UINT32_MAX;
  auto root_id = std::make_unique_for_overwrite<uint32_t[]>(n);
  std::fill_n(root_id.get(), n, kNoId);
  std::vector<uint64_t> ids(n);
  uint32_t next = 0;
  for (Pos u = 0; u < n; ++u) {
    uint32_t& id = root_id[sets.find(u)];
    if (id == kNoId) id = next++;
    ids[u] = id;
  }
  count = next;
  return ids;
}

}  // namespace

NodeMap<uint64_t> connected_components(const GraphSnapshot& g) {
  uint64_t count = 0;
  return NodeMap<uint64_t>(g.nodes, weak_ids(g, count));
}

uint64_t connected_component_count(const GraphSnapshot& g) {
  uint64_t count = 0;
  weak_ids(g, count);
  return count;
}

NodeMap<uint64_t> strongly_connected_components(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  const uint32_t* off = g.out_offsets.data();
  const Pos* tgt = g.out_targets.data();
  constexpr uint32_t kUnvisited = UINT32_MAX;
  constexpr uint32_t kFetchedTargets = 32;
  // Visit number and low link side by side: an edge's look at its target
  // touches one line.
  struct State {
    uint32_t index = kUnvisited;
    uint32_t low = 0;
  };
  std::vector<State> state(n);
  PosBits on_stack(n);
  std::vector<uint64_t> comp(n, 0);
  std::vector<Pos> members;
  std::vector<std::pair<Pos, uint32_t>> frames;  // node, next slot
  uint32_t counter = 0;
  uint64_t next_comp = 0;

  // A node's scan starts right after its visit; what its targets' own visits
  // and tests will read (their state and offsets) is fetched then, all at
  // once, instead of one miss after another down the search.
  auto visit = [&](Pos w) {
    state[w].index = state[w].low = counter++;
    on_stack.set(w);
    members.push_back(w);
    frames.emplace_back(w, off[w]);
    for (uint32_t k = off[w], e = std::min(off[w + 1], off[w] + kFetchedTargets); k < e; ++k) {
      prefetch(&state[tgt[k]]);
      prefetch(off + tgt[k]);
    }
  };

  for (Pos r = 0; r < n; ++r) {
    if (state[r].index != kUnvisited) continue;
    visit(r);
    while (!frames.empty()) {
      auto& [v, next] = frames.back();
      if (next < off[v + 1]) {
        const Pos w = tgt[next++];
        if (state[w].index == kUnvisited) {
          visit(w);
        } else if (on_stack.test(w)) {
          state[v].low = std::min(state[v].low, state[w].index);
        }
        continue;
      }
      Pos done = v;
      frames.pop_back();
      if (state[done].low == state[done].index) {
        Pos x;
        do {
          x = members.back();
          members.pop_back();
          on_stack.clear(x);
          comp[x] = next_comp;
        } while (x != done);
        ++next_comp;
      }
      if (!frames.empty()) {
        Pos parent = frames.back().first;
        state[parent].low = std::min(state[parent].low, state[done].low);
      }
    }
  }
  return NodeMap<uint64_t>(g.nodes, std::move(comp));
}

// ---- Over the store: one snapshot per call ----

std::optional<std::vector<NodeId>> topological_sort(const core::LpgStore& store) {
  return topological_sort(*snapshot_of(store));
}
NodeMap<uint64_t> connected_components(const core::LpgStore& store) {
  return connected_components(*snapshot_of(store));
}
uint64_t connected_component_count(const core::LpgStore& store) {
  return connected_component_count(*snapshot_of(store));
}
NodeMap<uint64_t> strongly_connected_components(const core::LpgStore& store) {
  return strongly_connected_components(*snapshot_of(store));
}

}  // namespace velmora::algorithms::components
