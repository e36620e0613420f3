#pragma once

#include <vector>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::traversal {

// Nodes reachable from `start` over outgoing edges, start first, in
// breadth-first discovery order; empty when `start` is not a visible node.
std::vector<NodeId> bfs(const GraphSnapshot& g, NodeId start);
std::vector<NodeId> bfs(const core::LpgStore& store, NodeId start);

// Breadth-first layers: layer i holds the nodes at hop distance i, in
// discovery order; no empty layer.
std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& g, NodeId start);
std::vector<std::vector<NodeId>> bfs_layers(const core::LpgStore& store, NodeId start);

// Depth-first finishing order (post-order) from `start`; the start is last.
std::vector<NodeId> dfs(const GraphSnapshot& g, NodeId start);
std::vector<NodeId> dfs(const core::LpgStore& store, NodeId start);

// Depth-first finishing order over the whole graph: roots in node-list order,
// one visited state shared by all roots, so every node is listed once.
std::vector<NodeId> dfs_all(const GraphSnapshot& g);
std::vector<NodeId> dfs_all(const core::LpgStore& store);

}  // namespace velmora::algorithms::traversal
