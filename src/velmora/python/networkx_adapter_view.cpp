/*
 * Answers the adapter's per-node questions from the store at one epoch, and builds the symmetrised
 * snapshot used by undirected algorithms. A NodeView reads the epoch once, and each walk filters
 * edges and their other ends by visibility at it. symmetrised copies each stored edge forwards and
 * backwards, recording for each new slot the stored slot it came from, which Symmetrised::values
 * uses to carry edge values across.
 */
#include "velmora/python/networkx_adapter_view.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::python {

using common::NodeId;

NodeView::NodeView(const core::LpgStore& store, NodeId node)
    : store_(store), node_(node), epoch_(store.current_epoch()), exists_(store.is_node_visible_at(node, epoch_)) {}

// fn(other) for every edge of the node in `direction` that is visible and
// whose other end is visible.
template <class Fn>
void NodeView::walk(common::EdgeDirection direction, Fn&& fn) const {
  // Invisible node: nothing is walked, so lists are empty and degrees are 0.
  if (!exists_) return;
  // Without a backward index this scans every node's outgoing edges, so each incoming query costs
  // a pass over the whole graph.
  if (direction == common::EdgeDirection::Incoming && !store_.has_backward_adjacency()) {
    // No incoming index: look for the node among every node's targets.
    for (NodeId source : store_.node_ids()) {
      store_.for_each_edge(source, common::EdgeDirection::Outgoing, [&](NodeId other, common::EdgeId edge) {
        if (other == node_ && store_.is_edge_visible_at(edge, epoch_)) fn(source);
      });
    }
    return;
  }
  store_.for_each_edge(node_, direction, [&](NodeId other, common::EdgeId edge) {
    if (store_.is_edge_visible_at(edge, epoch_) && store_.is_node_visible_at(other, epoch_)) fn(other);
  });
}

std::vector<NodeId> NodeView::successors() const {
  std::vector<NodeId> out;
  walk(common::EdgeDirection::Outgoing, [&](NodeId other) { out.push_back(other); });
  return out;
}

std::vector<NodeId> NodeView::predecessors() const {
  std::vector<NodeId> out;
  walk(common::EdgeDirection::Incoming, [&](NodeId other) { out.push_back(other); });
  return out;
}

uint64_t NodeView::out_degree() const {
  uint64_t count = 0;
  walk(common::EdgeDirection::Outgoing, [&](NodeId) { ++count; });
  return count;
}

uint64_t NodeView::in_degree() const {
  uint64_t count = 0;
  walk(common::EdgeDirection::Incoming, [&](NodeId) { ++count; });
  return count;
}

bool NodeView::has_successor(NodeId target) const {
  bool found = false;
  // Same filter as walk, but the callback returns false once the edge is found and true otherwise.
  if (!exists_) return false;
  store_.for_each_edge(node_, common::EdgeDirection::Outgoing, [&](NodeId other, common::EdgeId edge) {
    if (other == target && store_.is_edge_visible_at(edge, epoch_) && store_.is_node_visible_at(other, epoch_)) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<NodeId> undirected_neighbours(const NodeView& node) {
  std::vector<NodeId> out = node.successors();
  std::vector<NodeId> in = node.predecessors();
  // Keyed on the raw id value, out first then in: successors [b, b, c] and predecessors [c, d]
  // give [b, c, d].
  absl::flat_hash_set<uint64_t> seen;
  seen.reserve(out.size() + in.size());
  std::vector<NodeId> result;
  result.reserve(out.size() + in.size());
  for (const auto* list : {&out, &in}) {
    for (NodeId id : *list) {
      if (seen.insert(id.value).second) result.push_back(id);
    }
  }
  return result;
}

Symmetrised symmetrised(const algorithms::GraphSnapshot& g) {
  const algorithms::Adjacency& in = g.reverse();
  algorithms::SnapshotBuilder builder(g.nodes->ids());
  Symmetrised out;
  out.from.reserve(2 * g.edge_count());
  for (algorithms::Pos u = 0; u < g.node_count(); ++u) {
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      builder.add_edge(u, g.out_targets[k], g.edge_ids[k]);
      // Example: stored a→b in slot 0 and b→b in slot 1 give entries a→b, b→b, b→a with from = [0,
      // 1, 0].
      out.from.push_back(k);
    }
    for (uint32_t k = in.begin(u); k < in.end(u); ++k) {
      const algorithms::Pos source = in.targets[k];
      // A self-loop is already listed among u's outgoing entries.
      if (source == u) continue;
      // The backward entry keeps the stored edge's id; in.slots maps the incoming entry to its
      // forward slot.
      builder.add_edge(u, source, g.edge_ids[in.slots[k]]);
      out.from.push_back(in.slots[k]);
    }
  }
  out.graph = std::move(builder).finish();
  return out;
}

algorithms::EdgeValues Symmetrised::values(const algorithms::EdgeValues& of_g) const {
  std::vector<double> carried(from.size());
  // With stored values [2.0, 5.0] and from = [0, 1, 0], this gives [2.0, 5.0, 2.0].
  for (size_t k = 0; k < from.size(); ++k) carried[k] = of_g[from[k]];
  return algorithms::EdgeValues(std::move(carried));
}

}  // namespace velmora::python
