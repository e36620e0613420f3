#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/node_map.h"
#include "velmora/algorithms/union_find.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::components {

// A topological order by Kahn's method with a last-in first-out ready stack;
// none when the graph has a cycle (a self-loop included). Empty graph: an
// empty order.
std::optional<std::vector<NodeId>> topological_sort(const GraphSnapshot& g);
std::optional<std::vector<NodeId>> topological_sort(const core::LpgStore& store);

// Weakly connected components: ids 0..k-1 by first appearance in node-list
// order, so the first node has id 0.
NodeMap<uint64_t> connected_components(const GraphSnapshot& g);
NodeMap<uint64_t> connected_components(const core::LpgStore& store);
uint64_t connected_component_count(const GraphSnapshot& g);
uint64_t connected_component_count(const core::LpgStore& store);

// Strongly connected components (Tarjan, iterative): ids in completion order,
// so along an edge between components the target's id is the smaller.
NodeMap<uint64_t> strongly_connected_components(const GraphSnapshot& g);
NodeMap<uint64_t> strongly_connected_components(const core::LpgStore& store);

}  // namespace velmora::algorithms::components
