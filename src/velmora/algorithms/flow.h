#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/common/result.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::flow {

struct FlowEdge {
  NodeId from;
  NodeId to;
  double flow = 0.0;

  friend bool operator==(const FlowEdge&, const FlowEdge&) = default;
};

struct CostFlowEdge {
  NodeId from;
  NodeId to;
  double flow = 0.0;
  double cost = 0.0;  // unit cost

  friend bool operator==(const CostFlowEdge&, const CostFlowEdge&) = default;
};

// Net flow per ordered pair of nodes with an edge, listed when above 1e-9, in
// node-list order of `from`.
struct MaxFlowResult {
  std::vector<FlowEdge> flow_edges;
  double max_flow = 0.0;
};

struct MinCostFlowResult {
  std::vector<CostFlowEdge> flow_edges;
  double max_flow = 0.0;
  double total_cost = 0.0;
};

// Residual capacity and listed flow must exceed this.
inline constexpr double kFlowEpsilon = 1e-9;

// Edmonds-Karp over one arc per ordered pair of nodes (parallel capacities
// summed; opposite edges share the pair's two arcs). None when the source or
// the sink is not a listed node; source == sink gives zeros.
std::optional<MaxFlowResult> max_flow(const GraphSnapshot& g, NodeId source, NodeId sink,
                                      const EdgeValues& capacity);
std::optional<MaxFlowResult> max_flow(const core::LpgStore& store, NodeId source, NodeId sink,
                                      std::optional<std::string_view> capacity);

// Successive shortest paths with potentials over one arc per stored edge (and
// its reverse arc of negated cost). The total cost is the sum of flow x cost
// over the edges; a pair's listed unit cost is that of its cheapest edge
// carrying flow. Fails with the negative-cycle error when a cycle of negative
// cost with free capacity is reachable from the source.
common::Result<std::optional<MinCostFlowResult>> min_cost_max_flow(const GraphSnapshot& g, NodeId source,
                                                                   NodeId sink, const EdgeValues& capacity,
                                                                   const EdgeValues& cost);
common::Result<std::optional<MinCostFlowResult>> min_cost_max_flow(const core::LpgStore& store, NodeId source,
                                                                   NodeId sink,
                                                                   std::optional<std::string_view> capacity,
                                                                   std::optional<std::string_view> cost);

}  // namespace velmora::algorithms::flow
