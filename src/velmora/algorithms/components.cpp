#include "velmora/algorithms/components.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>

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

// Component id per position for the weak components.
std::vector<uint64_t> weak_ids(const GraphSnapshot& g, uint64_t& count) {
  const size_t n = g.node_count();
  UnionFind uf(n);
  for (Pos u = 0; u < n; ++u) {
    for (Pos v : g.out(u)) uf.unite(u, v);
  }
  std::vector<uint64_t> root_id(n, UINT64_MAX);
  std::vector<uint64_t> ids(n);
  count = 0;
  for (Pos u = 0; u < n; ++u) {
    uint64_t r = uf.find(u);
    if (root_id[r] == UINT64_MAX) root_id[r] = count++;
    ids[u] = root_id[r];
  }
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
  constexpr uint32_t kUnvisited = UINT32_MAX;
  // One record per node so that an edge's look at its target touches one line.
  struct State {
    uint32_t index = kUnvisited;
    uint32_t low = 0;
    uint32_t on_stack = 0;
  };
  std::vector<State> state(n);
  std::vector<uint64_t> comp(n, 0);
  std::vector<Pos> members;
  std::vector<std::pair<Pos, uint32_t>> frames;  // node, next slot
  uint32_t counter = 0;
  uint64_t next_comp = 0;

  auto visit = [&](Pos w) {
    state[w].index = state[w].low = counter++;
    state[w].on_stack = 1;
    members.push_back(w);
    frames.emplace_back(w, g.out_begin(w));
  };

  for (Pos r = 0; r < n; ++r) {
    if (state[r].index != kUnvisited) continue;
    visit(r);
    while (!frames.empty()) {
      auto& [v, next] = frames.back();
      if (next < g.out_end(v)) {
        Pos w = g.out_targets[next++];
        if (state[w].index == kUnvisited) {
          visit(w);
        } else if (state[w].on_stack) {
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
          state[x].on_stack = 0;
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
