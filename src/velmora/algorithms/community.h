#pragma once

#include <cstdint>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/node_map.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::community {

// Asynchronous label propagation in node-list order. A node hears the labels
// of its targets and of its sources, one count per edge end (a self-loop
// counts twice), and takes the smallest of the most frequent labels.
// `max_iterations` 0 means 10 x n. Ids 0..k-1 by first appearance in
// node-list order.
NodeMap<uint64_t> label_propagation(const GraphSnapshot& g, uint64_t max_iterations);
NodeMap<uint64_t> label_propagation(const core::LpgStore& store, uint64_t max_iterations);

struct LouvainResult {
  NodeMap<uint64_t> communities;
  double modularity = 0.0;
  uint64_t num_communities = 0;
};

// Passes of Louvain local moving (one level, no aggregation) on the
// undirected view where every edge weighs 1.0 and a self-loop adds 2.0 to its
// node's degree. Modularity is Q = sum_c [L_c / m - resolution (S_c / 2m)^2].
LouvainResult louvain(const GraphSnapshot& g, double resolution);
LouvainResult louvain(const core::LpgStore& store, double resolution);

// The cap on local-moving passes.
inline constexpr int kLouvainMaxPasses = 1000;

}  // namespace velmora::algorithms::community
