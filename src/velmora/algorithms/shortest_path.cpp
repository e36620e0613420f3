/*
 * Shortest paths over a snapshot's outgoing adjacency, where slot k of `out_targets` pairs with
 * weight `w[k]`. Every single-source or pair search first runs a breadth-first check for a
 * negative edge reachable from the source. If one is found it uses Bellman-Ford passes and turns a
 * reachable negative cycle into the negative-cycle error; otherwise it uses Dijkstra or A* on
 * MinHeap. A per-position Tree holds distance, predecessor and reached flag, and is then copied
 * into NodeMaps or walked back into a path. The store overloads take one cached snapshot, read
 * weights with default 1.0 for it, and delegate.
 */
#include "velmora/algorithms/shortest_path.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "velmora/algorithms/min_heap.h"

namespace velmora::algorithms::shortest_path {

namespace {

// Fills Floyd-Warshall cells with no known path; `distance` turns it into none.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Distance, predecessor and reached flag by position, side by side: a
// relaxation touches one cache line of its target.
struct Tree {
  // `reached` tells an unreached node apart from one at distance 0.0; the `dist` of an unreached
  // entry means nothing.
  struct Entry {
    double dist = 0.0;
    Pos pred = kNoPos;
    uint8_t reached = 0;
  };
  std::vector<Entry> at;

  explicit Tree(size_t n) : at(n) {}
  double& dist(Pos p) { return at[p].dist; }
  double dist(Pos p) const { return at[p].dist; }
  bool reached(Pos p) const { return at[p].reached != 0; }
  Pos pred(Pos p) const { return at[p].pred; }
  void set(Pos p, double d, Pos pred) { at[p] = Entry{d, pred, 1}; }
};

// Whether an edge of negative weight leaves a node reachable from `s`.
bool reaches_negative_edge(const GraphSnapshot& g, Pos s, const EdgeValues& w) {
  // With no negative weight anywhere, the breadth-first pass is skipped.
  if (!w.any_negative()) return false;
  // Only the part reachable from `s` counts: a negative edge in another component still leaves
  // Dijkstra in use.
  std::vector<uint8_t> seen(g.node_count(), 0);
  std::vector<Pos> queue{s};
  seen[s] = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    Pos u = queue[head];
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      if (w[k] < 0) return true;
      Pos v = g.out_targets[k];
      if (!seen[v]) {
        seen[v] = 1;
        queue.push_back(v);
      }
    }
  }
  return false;
}

// Relaxation passes in slot order (node-list order, then adjacency order),
// at most n - 1 of them with an early stop, then one check pass.
bool bellman_ford_passes(const GraphSnapshot& g, Pos s, const EdgeValues& w, Tree& t) {
  const size_t n = g.node_count();
  // Only reached nodes relax their edges, so nodes the source cannot reach stay unreached.
  t.set(s, 0.0, kNoPos);
  // For n = 1 no pass runs; a negative self-loop on the source is still caught by the check pass,
  // since 0 + w < 0.
  for (size_t pass = 0; pass + 1 < n; ++pass) {
    bool changed = false;
    for (Pos u = 0; u < n; ++u) {
      if (!t.reached(u)) continue;
      for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
        // Re-read: an earlier edge of this node may have lowered it (self-loop).
        double cand = t.dist(u) + w[k];
        Pos v = g.out_targets[k];
        if (!t.reached(v) || t.dist(v) > cand) {
          t.set(v, cand, u);
          changed = true;
        }
      }
    }
    // A pass with no change means every distance is final.
    if (!changed) break;
  }
  // Any edge that still improves a reached target after the passes lies on or after a reachable
  // negative cycle.
  for (Pos u = 0; u < n; ++u) {
    if (!t.reached(u)) continue;
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      Pos v = g.out_targets[k];
      if (t.reached(v) && t.dist(u) + w[k] < t.dist(v)) return true;
    }
  }
  return false;
}

// Dijkstra's search with the shared heap; stops at the first pop of `target`
// (kNoPos: never) and returns the key of that pop.
std::optional<double> dijkstra_search(const GraphSnapshot& g, Pos s, Pos target, const EdgeValues& w,
                                      Tree& t) {
  MinHeap<Pos> heap;
  heap.reserve(64);
  t.set(s, 0.0, kNoPos);
  heap.push(0.0, s);
  const uint32_t* off = g.out_offsets.data();
  const Pos* tgt = g.out_targets.data();
  while (!heap.empty()) {
    auto [d, u] = heap.pop();
    // Positions are below n, so kNoPos never matches and the search drains the heap.
    if (u == target) return d;
    // Lazy deletion: if v was pushed with 5 and later with 3, the pop of 5 finds dist 3 and is
    // skipped.
    if (d > t.dist(u)) continue;
    const uint32_t end = off[u + 1];
    // Prefetches every target entry before the relaxations read them.
    for (uint32_t k = off[u]; k < end; ++k) __builtin_prefetch(&t.at[tgt[k]]);
    for (uint32_t k = off[u]; k < end; ++k) {
      Pos v = tgt[k];
      double cand = d + w[k];
      // A NaN candidate fails `>` and is never set.
      if (!t.reached(v) || t.dist(v) > cand) {
        t.set(v, cand, u);
        heap.push(cand, v);
      }
    }
  }
  return std::nullopt;
}

// Positions from `source` to `target` along `pred`, at most n steps.
std::optional<std::vector<NodeId>> walk(const GraphSnapshot& g, const Tree& t, Pos source, Pos target) {
  std::vector<NodeId> path{g.id(target)};
  Pos at = target;
  // The step bound makes a looping predecessor chain end with none.
  for (size_t steps = 0; at != source; ++steps) {
    if (steps >= g.node_count() || t.pred(at) == kNoPos) return std::nullopt;
    at = t.pred(at);
    path.push_back(g.id(at));
  }
  // The path is collected target-first.
  std::reverse(path.begin(), path.end());
  return path;
}

// Copies every position; the reached flags make unreached positions absent from the map.
NodeMap<double> distance_map(const GraphSnapshot& g, const Tree& t) {
  const size_t n = g.node_count();
  std::vector<double> dist(n);
  std::vector<uint8_t> reached(n);
  for (size_t i = 0; i < n; ++i) {
    dist[i] = t.at[i].dist;
    reached[i] = t.at[i].reached;
  }
  return NodeMap<double>(g.nodes, std::move(dist), std::move(reached));
}

NodeMap<NodeId> predecessor_map(const GraphSnapshot& g, const Tree& t) {
  const size_t n = g.node_count();
  std::vector<NodeId> pred(n);
  std::vector<uint8_t> has(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // The source and unreached nodes have no predecessor, so they are absent.
    if (t.at[i].pred == kNoPos) continue;
    pred[i] = g.id(t.at[i].pred);
    has[i] = 1;
  }
  return NodeMap<NodeId>(g.nodes, std::move(pred), std::move(has));
}

// Walks a predecessor map from `target` back to `source`, bounded by the
// number of entries.
template <class Map>
std::optional<std::vector<NodeId>> walk_map(const Map& pred, size_t bound, NodeId source, NodeId target) {
  // `bound` is the number of reached nodes, so a chain that loops among them stops after bound + 1
  // steps.
  std::vector<NodeId> path{target};
  NodeId at = target;
  for (size_t steps = 0; at != source; ++steps) {
    const NodeId* p = pred.find(at);
    if (steps > bound || p == nullptr) return std::nullopt;
    at = *p;
    path.push_back(at);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

common::Error negative_cycle_error() { return common::Error::invalid_value(std::string(kNegativeCycleText)); }

bool is_negative_cycle(const common::Error& error) {
  return error.kind() == common::Error::Kind::InvalidValue && error.text() == kNegativeCycleText;
}

std::optional<std::vector<NodeId>> DijkstraResult::path_to(NodeId source, NodeId target) const {
  // Only the target is checked here; a source outside the chain ends the walk at a missing
  // predecessor.
  if (!distances.contains(target)) return std::nullopt;
  return walk_map(predecessors, distances.size(), source, target);
}

std::optional<std::vector<NodeId>> BellmanFordResult::path_to(NodeId target) const {
  if (!distances.contains(target)) return std::nullopt;
  return walk_map(predecessors, distances.size(), source, target);
}

Result<DijkstraResult> dijkstra(const GraphSnapshot& g, NodeId source, const EdgeValues& weights) {
  auto s = g.position(source);
  // An unknown source gives empty maps, not an error.
  if (!s) return DijkstraResult{};
  Tree t(g.node_count());
  if (reaches_negative_edge(g, *s, weights)) {
    if (bellman_ford_passes(g, *s, weights, t)) return negative_cycle_error();
  } else {
    // The search runs to exhaustion; its returned key is not needed.
    dijkstra_search(g, *s, kNoPos, weights, t);
  }
  DijkstraResult r;
  r.predecessors = predecessor_map(g, t);
  r.distances = distance_map(g, t);
  return r;
}

Result<PathResult> dijkstra_path(const GraphSnapshot& g, NodeId source, NodeId target,
                                 const EdgeValues& weights) {
  auto s = g.position(source);
  auto t = g.position(target);
  if (!s || !t) return PathResult{};
  // Answered before any negative-edge check or search.
  if (*s == *t) return PathResult{std::make_pair(0.0, std::vector<NodeId>{source})};
  Tree tree(g.node_count());
  double distance = 0.0;
  if (reaches_negative_edge(g, *s, weights)) {
    if (bellman_ford_passes(g, *s, weights, tree)) return negative_cycle_error();
    // Bellman-Ford fills the whole reachable part, so the target must be checked.
    if (!tree.reached(*t)) return PathResult{};
    distance = tree.dist(*t);
  } else {
    auto d = dijkstra_search(g, *s, *t, weights, tree);
    if (!d) return PathResult{};
    distance = *d;
  }
  auto path = walk(g, tree, *s, *t);
  if (!path) return PathResult{};
  return PathResult{std::make_pair(distance, std::move(*path))};
}

Result<PathResult> astar(const GraphSnapshot& g, NodeId source, NodeId target,
                         std::span<const std::pair<NodeId, double>> heuristic, const EdgeValues& weights) {
  auto s = g.position(source);
  if (!s) return PathResult{};
  auto t = g.position(target);
  if (!t) return PathResult{};
  if (*s == *t) return PathResult{std::make_pair(0.0, std::vector<NodeId>{source})};
  const size_t n = g.node_count();
  Tree tree(n);
  if (reaches_negative_edge(g, *s, weights)) {
    if (bellman_ford_passes(g, *s, weights, tree)) return negative_cycle_error();
    if (!tree.reached(*t)) return PathResult{};
    auto path = walk(g, tree, *s, *t);
    if (!path) return PathResult{};
    return PathResult{std::make_pair(tree.dist(*t), std::move(*path))};
  }
  // Estimates by position; ids outside the snapshot are ignored and later duplicates overwrite
  // earlier ones.
  std::vector<double> h(n, 0.0);
  for (const auto& [id, value] : heuristic) {
    if (auto p = g.position(id)) h[*p] = value;
  }
  MinHeap<Pos> heap;
  tree.set(*s, 0.0, kNoPos);
  // Heap keys are distance plus estimate.
  heap.push(h[*s], *s);
  while (!heap.empty()) {
    // The popped key is dropped: there is no staleness test, so a node can be expanded again,
    // using its current distance.
    Pos u = heap.pop().payload;
    if (u == *t) {
      auto path = walk(g, tree, *s, *t);
      if (!path) return PathResult{};
      return PathResult{std::make_pair(tree.dist(*t), std::move(*path))};
    }
    const double cost = tree.dist(u);
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      Pos v = g.out_targets[k];
      double cand = weights[k] + cost;
      // Written as `!(dist > cand)`, so a NaN candidate is skipped as in Dijkstra.
      if (tree.reached(v) && !(tree.dist(v) > cand)) continue;
      tree.set(v, cand, u);
      heap.push(cand + h[v], v);
    }
  }
  // The heap drained without reaching the target.
  return PathResult{};
}

BellmanFordResult bellman_ford(const GraphSnapshot& g, NodeId source, const EdgeValues& weights) {
  BellmanFordResult r;
  r.source = source;
  auto s = g.position(source);
  // An unknown source leaves both maps empty and the flag false.
  if (!s) return r;
  Tree t(g.node_count());
  // Distances are kept even when a negative cycle is reported; they are whatever the passes left.
  r.has_negative_cycle = bellman_ford_passes(g, *s, weights, t);
  r.predecessors = predecessor_map(g, t);
  r.distances = distance_map(g, t);
  return r;
}

std::optional<double> FloydWarshallResult::distance(NodeId from, NodeId to) const {
  auto i = nodes->position(from);
  auto j = nodes->position(to);
  if (!i || !j) return std::nullopt;
  double d = at(*i, *j);
  if (d == kInf) return std::nullopt;
  return d;
}

Result<FloydWarshallResult> floyd_warshall(const GraphSnapshot& g, const EdgeValues& weights) {
  const size_t n = g.node_count();
  // Checked before allocating: 16384 squared is 268,435,456 cells, 2 GiB of doubles.
  if (n > kFloydWarshallMaxNodes) {
    return common::Error::invalid_value("Floyd-Warshall needs an " + std::to_string(n) + " x " +
                                        std::to_string(n) + " distance matrix; the limit is " +
                                        std::to_string(kFloydWarshallMaxNodes) + " nodes");
  }
  FloydWarshallResult r;
  r.nodes = g.nodes;
  try {
    // A failed allocation becomes an error result instead of an exception.
    r.dist.assign(n * n, kInf);
  } catch (const std::bad_alloc&) {
    return common::Error::invalid_value("Floyd-Warshall cannot allocate an " + std::to_string(n) + " x " +
                                        std::to_string(n) + " distance matrix");
  }
  double* d = r.dist.data();
  // Diagonal first, so a self-loop replaces 0.0 only when it is negative.
  for (size_t i = 0; i < n; ++i) d[i * n + i] = 0.0;
  for (Pos u = 0; u < n; ++u) {
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      double& cell = d[static_cast<size_t>(u) * n + g.out_targets[k]];
      // Of parallel edges the lightest wins; a NaN weight fails `<` and is ignored.
      if (weights[k] < cell) cell = weights[k];
    }
  }
  for (size_t k = 0; k < n; ++k) {
    const double* row_k = d + k * n;
    for (size_t i = 0; i < n; ++i) {
      double* row_i = d + i * n;
      const double dik = row_i[k];
      // A row that cannot reach k gains nothing through k, so its inner loop is skipped.
      if (dik == kInf) continue;
      for (size_t j = 0; j < n; ++j) {
        double cand = dik + row_k[j];
        if (row_i[j] > cand) row_i[j] = cand;
      }
    }
  }
  return r;
}

// ---- Over the store: one snapshot per call ----

double extract_weight(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name) {
  // Reads at the store's current epoch, not at any snapshot's.
  return read_edge_value(store, edge, name, 1.0);
}

Result<DijkstraResult> dijkstra(const core::LpgStore& store, NodeId source, std::optional<std::string_view> weight) {
  // Holding the shared pointer keeps this snapshot alive even if the cache replaces it during the
  // call.
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  // The weights are read for this same snapshot, so their slots line up with its adjacency.
  return dijkstra(g, source, read_edge_values(store, g, weight, 1.0));
}

Result<PathResult> dijkstra_path(const core::LpgStore& store, NodeId source, NodeId target,
                                 std::optional<std::string_view> weight) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return dijkstra_path(g, source, target, read_edge_values(store, g, weight, 1.0));
}

Result<PathResult> astar(const core::LpgStore& store, NodeId source, NodeId target,
                         std::span<const std::pair<NodeId, double>> heuristic,
                         std::optional<std::string_view> weight) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return astar(g, source, target, heuristic, read_edge_values(store, g, weight, 1.0));
}

BellmanFordResult bellman_ford(const core::LpgStore& store, NodeId source, std::optional<std::string_view> weight) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return bellman_ford(g, source, read_edge_values(store, g, weight, 1.0));
}

Result<FloydWarshallResult> floyd_warshall(const core::LpgStore& store, std::optional<std::string_view> weight) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return floyd_warshall(g, read_edge_values(store, g, weight, 1.0));
}

}  // namespace velmora::algorithms::shortest_path
