#include "velmora/algorithms/traversal.h"

#include "velmora/algorithms/store_snapshot.h"

#include <utility>

namespace velmora::algorithms::traversal {

std::vector<NodeId> bfs(const GraphSnapshot& g, NodeId start) {
  std::vector<NodeId> order;
  auto s = g.position(start);
  if (!s) return order;
  std::vector<uint8_t> seen(g.node_count(), 0);
  std::vector<Pos> queue;
  queue.reserve(64);
  seen[*s] = 1;
  queue.push_back(*s);
  for (size_t head = 0; head < queue.size(); ++head) {
    for (Pos v : g.out(queue[head])) {
      if (seen[v]) continue;
      seen[v] = 1;
      queue.push_back(v);
    }
  }
  order.reserve(queue.size());
  for (Pos p : queue) order.push_back(g.id(p));
  return order;
}

std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& g, NodeId start) {
  std::vector<std::vector<NodeId>> layers;
  auto s = g.position(start);
  if (!s) return layers;
  std::vector<uint8_t> seen(g.node_count(), 0);
  std::vector<Pos> current{*s};
  std::vector<Pos> next;
  seen[*s] = 1;
  while (!current.empty()) {
    std::vector<NodeId>& layer = layers.emplace_back();
    layer.reserve(current.size());
    for (Pos u : current) layer.push_back(g.id(u));
    next.clear();
    for (Pos u : current) {
      for (Pos v : g.out(u)) {
        if (seen[v]) continue;
        seen[v] = 1;
        next.push_back(v);
      }
    }
    std::swap(current, next);
  }
  return layers;
}

namespace {

// Iterative depth-first search from `root`, appending finished nodes to `out`.
// A frame is the node and the slot of its next edge to try.
void dfs_from(const GraphSnapshot& g, Pos root, std::vector<uint8_t>& seen,
              std::vector<std::pair<Pos, uint32_t>>& stack, std::vector<NodeId>& out) {
  seen[root] = 1;
  stack.emplace_back(root, g.out_begin(root));
  while (!stack.empty()) {
    auto& [u, next] = stack.back();
    if (next < g.out_end(u)) {
      Pos v = g.out_targets[next++];
      if (!seen[v]) {
        seen[v] = 1;
        stack.emplace_back(v, g.out_begin(v));
      }
    } else {
      out.push_back(g.id(u));
      stack.pop_back();
    }
  }
}

}  // namespace

std::vector<NodeId> dfs(const GraphSnapshot& g, NodeId start) {
  std::vector<NodeId> order;
  auto s = g.position(start);
  if (!s) return order;
  std::vector<uint8_t> seen(g.node_count(), 0);
  std::vector<std::pair<Pos, uint32_t>> stack;
  dfs_from(g, *s, seen, stack, order);
  return order;
}

std::vector<NodeId> dfs_all(const GraphSnapshot& g) {
  std::vector<NodeId> order;
  order.reserve(g.node_count());
  std::vector<uint8_t> seen(g.node_count(), 0);
  std::vector<std::pair<Pos, uint32_t>> stack;
  for (Pos r = 0; r < g.node_count(); ++r) {
    if (!seen[r]) dfs_from(g, r, seen, stack, order);
  }
  return order;
}

// ---- Over the store: one snapshot per call ----

std::vector<NodeId> bfs(const core::LpgStore& store, NodeId start) { return bfs(*snapshot_of(store), start); }
std::vector<std::vector<NodeId>> bfs_layers(const core::LpgStore& store, NodeId start) {
  return bfs_layers(*snapshot_of(store), start);
}
std::vector<NodeId> dfs(const core::LpgStore& store, NodeId start) { return dfs(*snapshot_of(store), start); }
std::vector<NodeId> dfs_all(const core::LpgStore& store) { return dfs_all(*snapshot_of(store)); }

}  // namespace velmora::algorithms::traversal
