#pragma once

#include <cstdint>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/node_map.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::centrality {

// Edge counts per node; parallel edges count each, a self-loop adds one to in
// and one to out.
struct DegreeCentralityResult {
  NodeMap<uint64_t> in_degree;
  NodeMap<uint64_t> out_degree;
  NodeMap<uint64_t> total_degree;
};

DegreeCentralityResult degree_centrality(const GraphSnapshot& g);
DegreeCentralityResult degree_centrality(const core::LpgStore& store);

// total / (n - 1), so values above 1 occur; 0.0 when n < 2.
NodeMap<double> degree_centrality_normalized(const GraphSnapshot& g);
NodeMap<double> degree_centrality_normalized(const core::LpgStore& store);

// Outward closeness: r / t over the r nodes that s reaches at total hop
// distance t, times r / (n - 1) when `wf_improved`; 0.0 when r or t is 0.
NodeMap<double> closeness_centrality(const GraphSnapshot& g, bool wf_improved);
NodeMap<double> closeness_centrality(const core::LpgStore& store, bool wf_improved);

// Brandes' betweenness on the directed unweighted graph; parallel edges count
// as separate shortest paths. Normalised: times 1 / ((n - 1)(n - 2)).
NodeMap<double> betweenness_centrality(const GraphSnapshot& g, bool normalized);
NodeMap<double> betweenness_centrality(const core::LpgStore& store, bool normalized);

// Power iteration with uniform teleport and dangling redistribution; stops
// after `max_iterations` or once the largest change is below `tolerance`.
NodeMap<double> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance);
NodeMap<double> pagerank(const core::LpgStore& store, double damping, uint64_t max_iterations,
                         double tolerance);

}  // namespace velmora::algorithms::centrality
