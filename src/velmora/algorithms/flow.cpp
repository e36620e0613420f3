/*
 * Computes maximum flow and minimum-cost maximum flow between two nodes of a GraphSnapshot.
 * max_flow merges edges into one residual arc per ordered pair, with a paired arc back, and
 * repeats breadth-first searches for augmenting paths. min_cost_max_flow keeps one forward arc and
 * one reverse arc per edge. It seeds node potentials by Bellman-Ford and then repeats Dijkstra on
 * reduced costs. Both algorithms record the arc that reached each node and hand those arcs to
 * augment, which walks back from the sink through the rev links. The store overloads read
 * capacities and costs as edge values from a single snapshot.
 */
#include "velmora/algorithms/flow.h"

#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>
#include <limits>

#include "velmora/algorithms/min_heap.h"
#include "velmora/algorithms/shortest_path.h"

namespace velmora::algorithms::flow {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The parent entry of a node that no search has reached.
constexpr uint32_t kNoArc = std::numeric_limits<uint32_t>::max();

// Residual arcs in compressed form: the arcs leaving node u are
// [offsets[u], offsets[u+1]); rev[a] is the paired arc in the other direction.
struct Network {
  std::vector<uint32_t> offsets;
  std::vector<Pos> to;
  std::vector<double> residual;
  // rev pairs the arcs: rev[rev[a]] == a, and to[rev[a]] is the tail of a.
  std::vector<uint32_t> rev;
};

// One arc per ordered pair with an edge (capacities summed in adjacency
// order), plus a zero arc back where the pair has no edge the other way.
// `capacity` keeps each arc's starting capacity, `is_edge` whether it has one.
Network pair_network(const GraphSnapshot& g, const EdgeValues& cap, std::vector<double>& capacity,
                     std::vector<uint8_t>& is_edge) {
  struct Arc {
    Pos from, to;
    double cap;
    // 1 when the arc comes from a real edge, 0 for a zero-capacity arc added only as a partner.
    uint8_t edge;
  };
  std::vector<Arc> arcs;
  arcs.reserve(2 * g.edge_count());
  for (Pos u = 0; u < g.node_count(); ++u) {
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      Pos v = g.out_targets[k];
      if (v == u) continue;  // never on an augmenting path, never listed
      arcs.push_back(Arc{u, v, cap[k], 1});
      // The zero partner guarantees that v lists u, so lower_bound below always finds a reverse
      // arc. When v also has an edge to u, the merge folds this partner into that edge's arc.
      arcs.push_back(Arc{v, u, 0.0, 0});
    }
  }
  // Sorting by (from, to) puts each node's arcs in target order, which the lower_bound below
  // needs. Being stable, it keeps parallel edges in adjacency order, so their capacities are
  // summed in that order.
  std::stable_sort(arcs.begin(), arcs.end(),
                   [](const Arc& a, const Arc& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
  Network net;
  net.offsets.assign(g.node_count() + 1, 0);
  for (size_t i = 0; i < arcs.size();) {
    size_t j = i;
    double sum = 0.0;
    uint8_t edge = 0;
    // Merges one (from, to) run. With edges a->b of capacities 3 and 2 and b->a of capacity 4, the
    // result is arc a->b with 5 and arc b->a with 4, both marked as edges, and each is the other's
    // rev.
    for (; j < arcs.size() && arcs[j].from == arcs[i].from && arcs[j].to == arcs[i].to; ++j) {
      if (arcs[j].edge) sum += arcs[j].cap;
      edge |= arcs[j].edge;
    }
    net.to.push_back(arcs[i].to);
    net.residual.push_back(sum);
    capacity.push_back(sum);
    is_edge.push_back(edge);
    // Counts arcs per tail; the prefix sums after the loop make these the offsets.
    ++net.offsets[arcs[i].from + 1];
    i = j;
  }
  for (size_t u = 0; u < g.node_count(); ++u) net.offsets[u + 1] += net.offsets[u];
  net.rev.resize(net.to.size());
  for (Pos u = 0; u < g.node_count(); ++u) {
    for (uint32_t a = net.offsets[u]; a < net.offsets[u + 1]; ++a) {
      Pos v = net.to[a];
      auto first = net.to.begin() + net.offsets[v];
      auto last = net.to.begin() + net.offsets[v + 1];
      // Finds u among v's sorted targets. Each arc u->v was pushed together with a v->u partner,
      // so the match exists after merging.
      net.rev[a] = static_cast<uint32_t>(std::lower_bound(first, last, u) - net.to.begin());
    }
  }
  return net;
}

// Sends the bottleneck along the parent arcs from `t` back to `s`; returns it
// (0 when the walk does not reach `s` within n steps).
double augment(Network& net, const std::vector<uint32_t>& parent_arc, Pos s, Pos t, size_t n) {
  // The first walk finds the smallest residual on the path, and the second walk subtracts it.
  double bottleneck = kInf;
  Pos at = t;
  for (size_t steps = 0; at != s; ++steps) {
    uint32_t a = parent_arc[at];
    // Stopping after n steps guards against parent arcs that form a loop without reaching s.
    if (steps >= n || a == kNoArc) return 0.0;
    if (net.residual[a] < bottleneck) bottleneck = net.residual[a];
    at = net.to[net.rev[a]];
  }
  for (at = t; at != s;) {
    uint32_t a = parent_arc[at];
    net.residual[a] -= bottleneck;
    // The paired arc gains what this arc loses, so a later path can cancel this flow.
    net.residual[net.rev[a]] += bottleneck;
    at = net.to[net.rev[a]];
  }
  return bottleneck;
}

}  // namespace

std::optional<MaxFlowResult> max_flow(const GraphSnapshot& g, NodeId source, NodeId sink,
                                      const EdgeValues& capacity) {
  auto s = g.position(source);
  auto t = g.position(sink);
  // An unknown source or sink gives no result; the same node for both gives zero flow with no
  // edges.
  if (!s || !t) return std::nullopt;
  MaxFlowResult result;
  if (*s == *t) return result;
  const size_t n = g.node_count();
  std::vector<double> cap;
  std::vector<uint8_t> is_edge;
  Network net = pair_network(g, capacity, cap, is_edge);
  std::vector<uint32_t> parent(n);
  std::vector<Pos> queue;
  queue.reserve(n);
  while (true) {
    // Each round starts a fresh breadth-first search, so every path found has the fewest arcs
    // available.
    std::fill(parent.begin(), parent.end(), kNoArc);
    queue.clear();
    queue.push_back(*s);
    bool found = false;
    for (size_t head = 0; head < queue.size() && !found; ++head) {
      Pos u = queue[head];
      for (uint32_t a = net.offsets[u]; a < net.offsets[u + 1]; ++a) {
        Pos v = net.to[a];
        // Arcs at or below kFlowEpsilon count as full. The source is never given a parent arc,
        // because augment stops its walk there.
        if (!(net.residual[a] > kFlowEpsilon) || v == *s || parent[v] != kNoArc) continue;
        parent[v] = a;
        if (v == *t) {
          found = true;
          break;
        }
        queue.push_back(v);
      }
    }
    if (!found) break;
    double pushed = augment(net, parent, *s, *t, n);
    // A zero or NaN amount ends the loop, so it cannot repeat forever.
    if (!(pushed > 0)) break;
    result.max_flow += pushed;
  }
  for (Pos u = 0; u < n; ++u) {
    for (uint32_t a = net.offsets[u]; a < net.offsets[u + 1]; ++a) {
      if (!is_edge[a]) continue;
      // Flow is the starting capacity minus the residual left. Where flow went the other way
      // through the merged pair, this is negative, and the epsilon test drops it.
      double f = cap[a] - net.residual[a];
      if (f > kFlowEpsilon) result.flow_edges.push_back(FlowEdge{g.id(u), g.id(net.to[a]), f});
    }
  }
  return result;
}

common::Result<std::optional<MinCostFlowResult>> min_cost_max_flow(const GraphSnapshot& g, NodeId source,
                                                                   NodeId sink, const EdgeValues& capacity,
                                                                   const EdgeValues& cost) {
  using Out = std::optional<MinCostFlowResult>;
  auto s = g.position(source);
  auto t = g.position(sink);
  // An unknown endpoint is a successful call that holds no result.
  if (!s || !t) return Out{};
  MinCostFlowResult result;
  if (*s == *t) return Out{result};
  const size_t n = g.node_count();
  const size_t m = g.edge_count();
  const std::vector<Pos> src = g.sources();

  // Arc 2k is edge slot k, arc 2k+1 its reverse.
  Network net;
  std::vector<double> arc_cost(2 * m);
  net.to.resize(2 * m);
  net.residual.resize(2 * m);
  net.rev.resize(2 * m);
  net.offsets.assign(n + 1, 0);
  for (uint32_t k = 0; k < m; ++k) {
    net.to[2 * k] = g.out_targets[k];
    net.to[2 * k + 1] = src[k];
    net.residual[2 * k] = capacity[k];
    net.residual[2 * k + 1] = 0.0;
    net.rev[2 * k] = 2 * k + 1;
    net.rev[2 * k + 1] = 2 * k;
    arc_cost[2 * k] = cost[k];
    arc_cost[2 * k + 1] = -cost[k];
    // Both ends count an arc: a node lists the forward arcs of its out-edges and the reverse arcs
    // of its in-edges.
    ++net.offsets[src[k] + 1];
    ++net.offsets[g.out_targets[k] + 1];
  }
  for (size_t u = 0; u < n; ++u) net.offsets[u + 1] += net.offsets[u];
  // The same counting layout, filled through the cursors below, lists each node's arc ids between
  // offsets[u] and offsets[u + 1].
  std::vector<uint32_t> arcs_of(2 * m);  // arc ids grouped by tail
  {
    std::vector<uint32_t> fill(net.offsets.begin(), net.offsets.begin() + n);
    for (uint32_t k = 0; k < m; ++k) {
      arcs_of[fill[src[k]]++] = 2 * k;
      arcs_of[fill[g.out_targets[k]]++] = 2 * k + 1;
    }
  }

  // Starting potentials by Bellman-Ford over the usable arcs; still improving
  // after n - 1 passes means a reachable negative cycle.
  std::vector<double> pot(n, kInf);
  pot[*s] = 0.0;
  // A pass that changes nothing ends the loop. Otherwise, with n = 3, passes 0 and 1 may still
  // improve, but an improvement in pass 2 returns the negative-cycle error.
  for (size_t pass = 0;; ++pass) {
    bool changed = false;
    for (Pos u = 0; u < n; ++u) {
      // Nodes not yet reached from s keep infinite potential and relax nothing.
      if (pot[u] == kInf) continue;
      for (uint32_t i = net.offsets[u]; i < net.offsets[u + 1]; ++i) {
        uint32_t a = arcs_of[i];
        if (!(net.residual[a] > kFlowEpsilon)) continue;
        double cand = pot[u] + arc_cost[a];
        if (cand < pot[net.to[a]]) {
          pot[net.to[a]] = cand;
          changed = true;
        }
      }
    }
    if (!changed) break;
    if (pass + 1 >= n) return shortest_path::negative_cycle_error();
  }

  std::vector<double> dist(n);
  std::vector<uint8_t> done(n);
  std::vector<uint32_t> parent(n);
  MinHeap<Pos> heap;
  while (true) {
    std::fill(dist.begin(), dist.end(), kInf);
    std::fill(done.begin(), done.end(), 0);
    std::fill(parent.begin(), parent.end(), kNoArc);
    dist[*s] = 0.0;
    heap.push(0.0, *s);
    while (!heap.empty()) {
      auto [d, u] = heap.pop();
      // Stale heap entries are skipped: a node is settled only at its first pop.
      if (done[u]) continue;
      done[u] = 1;
      for (uint32_t i = net.offsets[u]; i < net.offsets[u + 1]; ++i) {
        uint32_t a = arcs_of[i];
        Pos v = net.to[a];
        if (done[v] || !(net.residual[a] > kFlowEpsilon)) continue;
        double reduced = arc_cost[a] + pot[u] - pot[v];
        if (reduced < 0) reduced = 0;  // rounding only: potentials keep it >= 0
        double cand = d + reduced;
        if (cand < dist[v]) {
          dist[v] = cand;
          parent[v] = a;
          heap.push(cand, v);
        }
      }
    }
    // Once the sink can no longer be reached, no augmenting path remains and the flow is maximal.
    if (!done[*t]) break;
    for (size_t v = 0; v < n; ++v) {
      // Only settled nodes get dist added to their potential; the rest keep the potential they
      // had.
      if (done[v]) pot[v] += dist[v];
    }
    // The parent arcs now trace a cheapest path by reduced cost from s to t.
    double pushed = augment(net, parent, *s, *t, n);
    if (!(pushed > 0)) break;
    result.max_flow += pushed;
  }

  // Per-edge flows (the reverse arc's residual), then net flow per ordered pair.
  std::vector<uint32_t> by_pair(m);
  for (uint32_t k = 0; k < m; ++k) by_pair[k] = k;
  // The source position fills the high 32 bits and the target the low 32, so sorting by key groups
  // the edges by ordered pair.
  auto key = [&](uint32_t k) { return (static_cast<uint64_t>(src[k]) << 32) | g.out_targets[k]; };
  std::stable_sort(by_pair.begin(), by_pair.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  std::vector<uint64_t> pair_keys;
  std::vector<double> pair_flow;
  for (uint32_t k : by_pair) {
    // An edge's flow is the residual of its reverse arc, which started at 0.
    double f = net.residual[2 * k + 1];
    // The total cost is summed per edge before flows in opposite directions are netted, and
    // self-loops are included.
    if (f != 0.0) result.total_cost += f * cost[k];
    if (pair_keys.empty() || pair_keys.back() != key(k)) {
      pair_keys.push_back(key(k));
      pair_flow.push_back(0.0);
    }
    pair_flow.back() += f;
  }
  // Binary search over the sorted pair keys; a pair with no edge has flow 0.0.
  auto flow_of = [&](uint64_t k) {
    auto it = std::lower_bound(pair_keys.begin(), pair_keys.end(), k);
    return it != pair_keys.end() && *it == k ? pair_flow[it - pair_keys.begin()] : 0.0;
  };
  // Each outer round consumes one run of equal keys, so p indexes the same pair as pair_keys and
  // pair_flow.
  for (size_t i = 0, p = 0; i < m; ++p) {
    const uint64_t k0 = key(by_pair[i]);
    const Pos u = static_cast<Pos>(k0 >> 32), v = static_cast<Pos>(k0 & 0xffffffffu);
    double unit = kInf;
    size_t j = i;
    for (; j < m && key(by_pair[j]) == k0; ++j) {
      uint32_t k = by_pair[j];
      // unit is the lowest cost among the pair's parallel edges that carry flow.
      if (net.residual[2 * k + 1] > kFlowEpsilon && cost[k] < unit) unit = cost[k];
    }
    i = j;
    if (u == v) continue;
    // Only the net amount per pair is reported: 5 units on a->b and 2 on b->a give a->b with 3,
    // and b->a's -3 is dropped.
    double net_flow = pair_flow[p] - flow_of((static_cast<uint64_t>(v) << 32) | u);
    if (net_flow > kFlowEpsilon) result.flow_edges.push_back(CostFlowEdge{g.id(u), g.id(v), net_flow, unit});
  }
  return Out{std::move(result)};
}

// ---- Over the store: one snapshot per call ----

std::optional<MaxFlowResult> max_flow(const core::LpgStore& store, NodeId source, NodeId sink,
                                      std::optional<std::string_view> capacity) {
  // The shared pointer keeps the snapshot alive while g is used, including inside
  // read_edge_values.
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  return max_flow(g, source, sink, read_edge_values(store, g, capacity, 1.0));
}

common::Result<std::optional<MinCostFlowResult>> min_cost_max_flow(const core::LpgStore& store, NodeId source,
                                                                   NodeId sink,
                                                                   std::optional<std::string_view> capacity,
                                                                   std::optional<std::string_view> cost) {
  const std::shared_ptr<const GraphSnapshot> shared = snapshot_of(store);
  const GraphSnapshot& g = *shared;
  // Capacity falls back to 1.0 and cost to 0.0, passed as the last argument of read_edge_values.
  return min_cost_max_flow(g, source, sink, read_edge_values(store, g, capacity, 1.0),
                           read_edge_values(store, g, cost, 0.0));
}

}  // namespace velmora::algorithms::flow
