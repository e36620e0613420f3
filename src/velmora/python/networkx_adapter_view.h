#pragma once

#include <cstdint>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::python {

// The per-node questions of the NetworkX adapter, answered from the store
// around one node, over the same graph the algorithm library's snapshot sees:
// nodes visible at the store's epoch, and visible edges whose two ends are
// such nodes. A node that is not visible has no edges.
class NodeView {
 public:
  NodeView(const core::LpgStore& store, common::NodeId node);

  bool exists() const noexcept { return exists_; }
  // Targets of the outgoing edges in adjacency order, one per edge.
  std::vector<common::NodeId> successors() const;
  // Sources of the incoming edges, one per edge.
  std::vector<common::NodeId> predecessors() const;
  uint64_t out_degree() const;
  uint64_t in_degree() const;
  // Whether an edge leads from this node to `target`.
  bool has_successor(common::NodeId target) const;

 private:
  template <class Fn>
  void walk(common::EdgeDirection direction, Fn&& fn) const;

  const core::LpgStore& store_;
  common::NodeId node_;
  common::EpochId epoch_;
  bool exists_;
};

// The out-neighbours followed by the in-neighbours not already listed, each once.
std::vector<common::NodeId> undirected_neighbours(const NodeView& node);

// The graph with every edge also taken backwards; a self-loop stays a single
// entry. Each node lists its outgoing entries first, then its incoming ones.
// `from` gives, for each of its slots, the slot of `g` the entry stands for.
struct Symmetrised {
  algorithms::GraphSnapshot graph;
  std::vector<uint32_t> from;

  // Per-slot values of `g` carried over to the entries that stand for them.
  algorithms::EdgeValues values(const algorithms::EdgeValues& of_g) const;
};
Symmetrised symmetrised(const algorithms::GraphSnapshot& g);

}  // namespace velmora::python
