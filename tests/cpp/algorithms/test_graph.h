/*
 * Describes a graph directly for tests: a node list whose order becomes the snapshot positions,
 * and edges kept in creation order, each with an id equal to its index. snapshot() passes them to
 * SnapshotBuilder. weights and costs then read the per-edge values back in that snapshot's edge
 * order, so they must be given a snapshot this graph built.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::algorithms::testing {

// A graph given directly as a node list and edges in creation order (the edge
// id is the index); builds the snapshot that the algorithms run on.
struct TestGraph {
  struct Edge {
    uint64_t from;
    uint64_t to;
    double weight = 1.0;
    double cost = 0.0;
  };

  std::vector<NodeId> nodes;
  std::vector<Edge> edges;

  // Nodes 0..n-1 in ascending order.
  static TestGraph with_nodes(uint64_t n) {
    TestGraph g;
    for (uint64_t i = 0; i < n; ++i) g.nodes.push_back(NodeId(i));
    return g;
  }
  static TestGraph with_order(std::initializer_list<uint64_t> order) {
    TestGraph g;
    for (uint64_t i : order) g.nodes.push_back(NodeId(i));
    return g;
  }
  // Returns *this so calls chain; neither endpoint has to be listed.
  TestGraph& edge(uint64_t from, uint64_t to, double weight = 1.0, double cost = 0.0) {
    edges.push_back(Edge{from, to, weight, cost});
    return *this;
  }

  // Goes through the listed nodes in order and adds each one's out-edges in creation order; edges
  // whose target or source is unlisted are skipped.
  GraphSnapshot snapshot() const {
    SnapshotBuilder b(nodes);
    for (size_t p = 0; p < nodes.size(); ++p) {
      for (size_t e = 0; e < edges.size(); ++e) {
        if (edges[e].from != nodes[p].value) continue;
        if (auto to = b.nodes().position(NodeId(edges[e].to))) b.add_edge(static_cast<Pos>(p), *to, EdgeId(e));
      }
    }
    return std::move(b).finish();
  }
  // Looks up each snapshot edge by its index, which works because snapshot() uses the index as the
  // edge id.
  EdgeValues weights(const GraphSnapshot& g) const {
    std::vector<double> w;
    for (EdgeId e : g.edge_ids) w.push_back(edges[e.value].weight);
    return EdgeValues(std::move(w));
  }
  EdgeValues costs(const GraphSnapshot& g) const {
    std::vector<double> w;
    for (EdgeId e : g.edge_ids) w.push_back(edges[e.value].cost);
    return EdgeValues(std::move(w));
  }
};

inline std::vector<NodeId> ids(std::initializer_list<uint64_t> values) {
  std::vector<NodeId> out;
  for (uint64_t v : values) out.push_back(NodeId(v));
  return out;
}

}  // namespace velmora::algorithms::testing
