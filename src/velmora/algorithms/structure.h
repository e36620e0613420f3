#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/node_map.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::structure {

// Cut vertices of the simple undirected view, in node-list order.
std::vector<NodeId> articulation_points(const GraphSnapshot& g);
std::vector<NodeId> articulation_points(const core::LpgStore& store);

// Bridges of the simple undirected view (parallel or opposite edges make one
// link), in the order their scans finish; the node earlier in the node list
// comes first in each pair.
std::vector<std::pair<NodeId, NodeId>> bridges(const GraphSnapshot& g);
std::vector<std::pair<NodeId, NodeId>> bridges(const core::LpgStore& store);

struct KCoreResult {
  NodeMap<uint64_t> core_numbers;
  uint64_t max_core = 0;

  // The nodes whose core number is at least k, in node-list order.
  std::vector<NodeId> k_core(uint64_t k) const;
};

// Core numbers by peeling the simple undirected view; a self-loop makes its
// node its own neighbour once.
KCoreResult kcore_decomposition(const GraphSnapshot& g);
KCoreResult kcore_decomposition(const core::LpgStore& store);

}  // namespace velmora::algorithms::structure
