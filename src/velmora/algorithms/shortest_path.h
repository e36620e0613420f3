#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/node_map.h"
#include "velmora/common/result.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::shortest_path {

using common::Result;
using PathResult = std::optional<std::pair<double, std::vector<NodeId>>>;

// The text of the error that a search reports when a cycle of negative total
// weight is reachable from its source.
inline constexpr std::string_view kNegativeCycleText = "Graph contains negative cycle";
common::Error negative_cycle_error();
bool is_negative_cycle(const common::Error& error);

// The weight rule for one edge with the default 1.0: the named Int64 or
// Float64 property of the edge visible at the store's epoch, else 1.0.
double extract_weight(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name);

struct DijkstraResult {
  NodeMap<double> distances;     // every reached node; the source has 0.0
  NodeMap<NodeId> predecessors;  // every reached node but the source

  // The path from `source` to `target` along the predecessors, both included;
  // none when the target was not reached or its chain does not lead to
  // `source` within the node count.
  std::optional<std::vector<NodeId>> path_to(NodeId source, NodeId target) const;
};

// Single-source shortest paths over outgoing edges. With a negative weight on
// the part reachable from the source the distances come from Bellman-Ford
// passes; a reachable negative cycle gives the negative-cycle error.
Result<DijkstraResult> dijkstra(const GraphSnapshot& g, NodeId source, const EdgeValues& weights);
Result<DijkstraResult> dijkstra(const core::LpgStore& store, NodeId source,
                                std::optional<std::string_view> weight);

// The distance and path from `source` to `target`, ending at the first pop of
// the target; none when either node is missing or the target is unreachable.
Result<PathResult> dijkstra_path(const GraphSnapshot& g, NodeId source, NodeId target,
                                 const EdgeValues& weights);
Result<PathResult> dijkstra_path(const core::LpgStore& store, NodeId source, NodeId target,
                                 std::optional<std::string_view> weight);

// A* between two nodes with a per-node estimate (nodes without one count 0.0;
// of repeated ids the last counts). No closed set: stale entries are expanded
// again; the search ends at the first pop of the target.
Result<PathResult> astar(const GraphSnapshot& g, NodeId source, NodeId target,
                         std::span<const std::pair<NodeId, double>> heuristic, const EdgeValues& weights);
Result<PathResult> astar(const core::LpgStore& store, NodeId source, NodeId target,
                         std::span<const std::pair<NodeId, double>> heuristic,
                         std::optional<std::string_view> weight);

struct BellmanFordResult {
  NodeMap<double> distances;
  NodeMap<NodeId> predecessors;
  NodeId source;
  bool has_negative_cycle = false;

  // The path from the result's source to `target`; none when the target was
  // not reached or the chain does not reach the source within the node count.
  std::optional<std::vector<NodeId>> path_to(NodeId target) const;
};

BellmanFordResult bellman_ford(const GraphSnapshot& g, NodeId source, const EdgeValues& weights);
BellmanFordResult bellman_ford(const core::LpgStore& store, NodeId source,
                               std::optional<std::string_view> weight);

// All-pairs distances in one n x n matrix by node-list position.
struct FloydWarshallResult {
  std::shared_ptr<const NodeIndex> nodes = std::make_shared<NodeIndex>();
  std::vector<double> dist;  // row-major, +inf where there is no path

  size_t size() const noexcept { return nodes->size(); }
  const std::vector<NodeId>& node_ids() const noexcept { return nodes->ids(); }
  double at(Pos i, Pos j) const { return dist[static_cast<size_t>(i) * size() + j]; }
  // None for ids outside the node list and for +inf; other values as they are.
  std::optional<double> distance(NodeId from, NodeId to) const;
};

// Largest node count whose matrix Floyd-Warshall agrees to allocate.
inline constexpr size_t kFloydWarshallMaxNodes = 16384;

// Fails with an invalid-value error when the matrix is over the limit or
// cannot be allocated.
Result<FloydWarshallResult> floyd_warshall(const GraphSnapshot& g, const EdgeValues& weights);
Result<FloydWarshallResult> floyd_warshall(const core::LpgStore& store, std::optional<std::string_view> weight);

}  // namespace velmora::algorithms::shortest_path
