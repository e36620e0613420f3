#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms::mst {

struct MstEdge {
  NodeId from;
  NodeId to;
  EdgeId edge;
  double weight = 0.0;

  friend bool operator==(const MstEdge&, const MstEdge&) = default;
};

// The chosen edges in choice order; the total is summed in that order.
struct MstResult {
  std::vector<MstEdge> edges;
  double total_weight = 0.0;
};

// The weight rule for one edge with the default 1.0 (the same rule as
// shortest_path::extract_weight).
double extract_weight(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name);

// Prim's method across both edge directions; `from` is the end already in the
// tree. With a start it covers the start's component only (empty when the
// start is not a visible node); without one it grows a spanning forest,
// restarting from each node not yet covered in node-list order.
MstResult prim(const GraphSnapshot& g, const EdgeValues& weights, std::optional<NodeId> start);
MstResult prim(const core::LpgStore& store, std::optional<std::string_view> weight, std::optional<NodeId> start);

// Kruskal's method over every edge that is not a self-loop (so the lightest of
// parallel edges wins); entries keep the stored direction. NaN weights sort last.
MstResult kruskal(const GraphSnapshot& g, const EdgeValues& weights);
MstResult kruskal(const core::LpgStore& store, std::optional<std::string_view> weight);

}  // namespace velmora::algorithms::mst
