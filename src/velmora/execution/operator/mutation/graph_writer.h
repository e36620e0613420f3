#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/execution/operator/mutation/write_fault.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// The graph as the writes of one statement (or one direct call) see it: what
// is visible at `epoch` to transaction `tx`, whose own live records count
// whatever their epoch. Creations carry the epoch and the transaction;
// deletions are stamped with the epoch.
struct WriteView {
  common::EpochId epoch;
  common::TxId tx = common::kSystemTx;
};

// The one way the graph is changed, by the mutation operators and by the
// database's direct calls alike. Each write names the entities it would
// change to the recorder (which may refuse them), changes the store, and
// records the change it made. Every existence test of every write looks
// through the same view; a write that finds nothing to change (an entity
// not there, or already deleted) changes and records nothing.
//
// Each write is all or nothing, also when an exception leaves it: a change
// is recorded as soon as the store holds it (room for it is made first), and
// a creation whose properties cannot all be set is taken back. A detaching
// node deletion records each edge it deletes on its own, so an exception
// between two of them leaves a list that undoes exactly what was done.
class GraphWriter {
 public:
  GraphWriter(core::LpgStore& store, ChangeRecorder& recorder, WriteView view)
      : store_(store), recorder_(recorder), view_(view), keep_(recorder.keeps_changes()) {}

  const WriteView& view() const noexcept { return view_; }

  // A node with the labels and the properties (set in order: a repeated key
  // keeps its last value). Fails when the id range is used up.
  common::Result<common::NodeId> create_node(std::span<const std::string> labels, change::Properties properties);
  // An edge between `src` and `dst`. With `require_ends` both must be
  // visible (else "Node not found"); without, they are not looked at.
  common::Result<common::EdgeId> create_edge(common::NodeId src, common::NodeId dst, std::string_view edge_type,
                                             change::Properties properties, bool require_ends);
  // Deletes the node (with `detach`, every edge at it first); false when no
  // node was visible, and then nothing is deleted. Without `detach` its
  // edges stay.
  common::Result<bool> delete_node(common::NodeId id, bool detach);
  common::Result<bool> delete_edge(common::EdgeId id);
  // delete_node (delete_edge) of each id in turn, with the store's locks
  // taken once per batch of ids rather than once per entity, so that
  // concurrent readers hold up a long deletion little. Each write is admitted
  // by the recorder first; the batch's store changes follow together. The
  // number of nodes (edges) deleted.
  common::Result<int64_t> delete_nodes(std::span<const common::NodeId> ids, bool detach);
  common::Result<int64_t> delete_edges(std::span<const common::EdgeId> ids);
  // False, and nothing stored, when no such entity is visible.
  common::Result<bool> set_property(EntityRef entity, std::string_view key, common::Value value);
  // The removed value; none when the entity is not visible or has no value for the key.
  common::Result<std::optional<common::Value>> remove_property(EntityRef entity, std::string_view key);
  // Whether the label was added (removed): false when the node already has
  // it (lacks it) or is not visible.
  common::Result<bool> change_label(common::NodeId id, std::string_view label, bool add);

 private:
  bool visible(EntityRef entity) const;
  // Lists an edge's end among what a write touches (the end's adjacency
  // changes with the edge). An id not handed out yet, which an edge may name,
  // is left out: nobody holds a node before it exists, and the node that
  // later gets the id belongs to whoever creates it.
  void touch_end(std::vector<EntityRef>& out, common::NodeId end) const;
  // Deletes the edge when it is visible and records it; false when it was not.
  bool delete_edge_step(common::EdgeId id);
  // The entities delete_node (delete_edge) of `id` touches; for a node with
  // `detach`, given the entries at it (as edges_from lists them).
  void node_deletion_touches(std::vector<EntityRef>& out, common::NodeId id, bool detach) const;
  void node_deletion_touches(std::vector<EntityRef>& out, common::NodeId id, bool detach,
                             std::span<const std::pair<common::NodeId, common::EdgeId>> entries) const;
  void edge_deletion_touches(std::vector<EntityRef>& out, common::EdgeId id) const;
  // What a batch of node deletions may delete, read with each store lock
  // taken once for the batch rather than once per node: whether the view
  // sees ids[k], and (with `detach`) the entries at it, in the order
  // edges_from lists them: entries[first[k], first[k + 1]).
  struct NodeTargets {
    std::vector<char> visible;
    std::vector<std::pair<common::NodeId, common::EdgeId>> entries;
    std::vector<size_t> first;
  };
  NodeTargets node_targets(std::span<const common::NodeId> ids, bool detach) const;
  // Whether the view sees ids[k], for each k, with the edge lock taken once.
  std::vector<char> visible_edges(std::span<const common::EdgeId> ids) const;
  // One batch of delete_nodes / delete_edges.
  common::Result<int64_t> delete_node_batch(std::span<const common::NodeId> ids, bool detach);
  common::Result<int64_t> delete_edge_batch(std::span<const common::EdgeId> ids);
  // What a batch of deletions will delete: the nodes, and the edges (of
  // the nodes edges[first_edge[k], first_edge[k + 1]), when there are nodes).
  struct Staged {
    std::vector<common::NodeId> nodes;
    std::vector<common::EdgeId> edges;
    std::vector<size_t> first_edge;
  };
  // Deletes the staged edges, then the staged nodes, and records each
  // deletion made (also when an allocation fails part way) in the order
  // deleting them one by one gives; how many edges and nodes were deleted.
  std::pair<int64_t, int64_t> apply_deletions(const Staged& staged);
  common::Status guarded(TouchedEntities touched, bool creates, absl::FunctionRef<WriteOutcome()> apply) {
    if (WriteFault* fault = WriteFault::current()) [[unlikely]] return guarded_with(*fault, touched, creates, apply);
    return recorder_.write(touched, creates, apply);
  }
  common::Status guarded_with(WriteFault& fault, TouchedEntities touched, bool creates,
                              absl::FunctionRef<WriteOutcome()> apply);

  core::LpgStore& store_;
  ChangeRecorder& recorder_;
  WriteView view_;
  bool keep_;  // whether changes are built for the recorder
};

}  // namespace velmora::execution
