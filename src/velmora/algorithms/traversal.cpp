#include "velmora/algorithms/traversal.h"

#include <memory>
#include <utility>

#include "velmora/algorithms/kernel_support.h"
#include "velmora/algorithms/store_snapshot.h"

namespace velmora::algorithms::traversal {

namespace {

// How far ahead of its expansion a queued node's offsets and targets are
// fetched: the queue says which nodes come next, so on a large graph their
// scattered adjacency is in cache by the time they are expanded.
constexpr size_t kOffsetsAhead = 16;
constexpr size_t kTargetsAhead = 8;

// Breadth-first search from `s` into `queue` (room for every node); calls
// `layer_end(end)` each time the nodes up to `end` form a complete layer.
// Returns the number of nodes queued.
template <class LayerEnd>
size_t breadth_first(const GraphSnapshot& g, Pos s, Pos* queue, LayerEnd&& layer_end) {
  PosBits seen(g.node_count());
  const uint32_t* off = g.out_offsets.data();
  const Pos* tgt = g.out_targets.data();
  size_t tail = 0;
  seen.set(s);
  queue[tail++] = s;
  size_t layer = tail;
  for (size_t head = 0; head < tail; ++head) {
    if (head == layer) {
      layer_end(layer);
      layer = tail;
    }
    if (head + kOffsetsAhead < tail) prefetch(off + queue[head + kOffsetsAhead]);
    if (head + kTargetsAhead < tail) prefetch(tgt + off[queue[head + kTargetsAhead]]);
    const Pos u = queue[head];
    for (uint32_t k = off[u], e = off[u + 1]; k < e; ++k) {
      const Pos v = tgt[k];
      if (!seen.test_and_set(v)) queue[tail++] = v;
    }
  }
  layer_end(tail);
  return tail;
}

}  // namespace

std::vector<NodeId> bfs(const GraphSnapshot& g, NodeId start) {
  std::vector<NodeId> order;
  auto s = g.position(start);
  if (!s) return order;
  auto queue = std::make_unique_for_overwrite<Pos[]>(g.node_count());
  const size_t count = breadth_first(g, *s, queue.get(), [](size_t) {});
  append_ids(g, std::span<const Pos>(queue.get(), count), order);
  return order;
}

std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& g, NodeId start) {
  std::vector<std::vector<NodeId>> layers;
  auto s = g.position(start);
  if (!s) return layers;
  auto queue = std::make_unique_for_overwrite<Pos[]>(g.node_count());
  size_t begin = 0;
  breadth_first(g, *s, queue.get(), [&](size_t end) {
    append_ids(g, std::span<const Pos>(queue.get() + begin, end - begin), layers.emplace_back());
    begin = end;
  });
  return layers;
}

namespace {

// Iterative depth-first search from `root`, appending finished nodes to `out`.
// A frame is the node and the slot of its next edge to try.
void dfs_from(const GraphSnapshot& g, Pos root, PosBits& seen, std::vector<std::pair<Pos, uint32_t>>& stack,
              std::vector<Pos>& out) {
  const uint32_t* off = g.out_offsets.data();
  const Pos* tgt = g.out_targets.data();
  seen.set(root);
  stack.emplace_back(root, off[root]);
  while (!stack.empty()) {
    auto& [u, next] = stack.back();
    if (next < off[u + 1]) {
      const Pos v = tgt[next++];
      if (!seen.test_and_set(v)) {
        prefetch(off + v);
        stack.emplace_back(v, off[v]);
        prefetch(tgt + off[v]);
      }
    } else {
      out.push_back(u);
      stack.pop_back();
    }
  }
}

}  // namespace

std::vector<NodeId> dfs(const GraphSnapshot& g, NodeId start) {
  std::vector<NodeId> order;
  auto s = g.position(start);
  if (!s) return order;
  PosBits seen(g.node_count());
  std::vector<std::pair<Pos, uint32_t>> stack;
  std::vector<Pos> finished;
  dfs_from(g, *s, seen, stack, finished);
  append_ids(g, finished, order);
  return order;
}

std::vector<NodeId> dfs_all(const GraphSnapshot& g) {
  std::vector<NodeId> order;
  PosBits seen(g.node_count());
  std::vector<std::pair<Pos, uint32_t>> stack;
  std::vector<Pos> finished;
  finished.reserve(g.node_count());
  for (Pos r = 0; r < g.node_count(); ++r) {
    if (!seen.test(r)) dfs_from(g, r, seen, stack, finished);
  }
  append_ids(g, finished, order);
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
