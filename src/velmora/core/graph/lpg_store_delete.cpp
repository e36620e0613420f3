// Deletion of nodes and edges.
#include "velmora/core/graph/lpg_store_records.h"

#include <algorithm>
#include <mutex>

namespace velmora::core {

// ---- Deletion and rollback ----

namespace {

// A transaction's deletion, noted until its commit makes it: the record stays
// as it is (no mark in the lists, nothing removed) for every other reader.
template <class Removal>
bool note_pending_deletion(absl::flat_hash_map<uint64_t, TxId>& deletes, std::atomic<int64_t>& pending,
                           uint64_t id, TxId tx, Removal& removal) {
  deletes.insert_or_assign(id, tx);
  pending.fetch_add(1, std::memory_order_release);
  removal.pending = true;
  return true;
}

}  // namespace

void LpgStore::unindex_labels(NodeId id, NodeSlot& slot, std::vector<uint32_t>* removed) {
  const auto ids = labels_of(slot);
  for (uint32_t l : ids)
    if (l < label_index_.size()) label_index_[l].erase(id.value);
  if (removed) removed->assign(ids.begin(), ids.end());
  label_pool_.clear(slot);
}

bool LpgStore::delete_node_held(NodeId id, EpochId& epoch, std::optional<TxId> tx, NodeRemoval& removal,
                                std::vector<uint32_t>* removed_labels, bool pending) {
  NodeSlot* s = nodes_.find(id.value);
  if (!s || !(s->state & kPresent) ||
      !(tx ? node_visible_for(id, *s, epoch, *tx) : node_visible_at(id, *s, epoch)))
    return false;
  if (pending) return note_pending_deletion(pending_node_deletes_, pending_records_, id.value, *tx, removal);
  epoch = std::max(epoch, stamp_of(*s).epoch);
  const auto ids = labels_of(*s);
  const LabelSet before_labels(ids.begin(), ids.end());
  VisibleCounts::State before = node_state(id.value, *s);
  before.groups = std::span<const uint32_t>(before_labels.data(), before_labels.size());
  // A version already deleted at a later epoch keeps that epoch.
  removal.stamped = !(s->state & kDeleted);
  if (removal.stamped) {
    s->state |= kDeleted;
    node_deleted_[id.value] = epoch;
  }
  // The labels stay with the record, in the label index too, for readers
  // that still see the node (at epochs before the deletion); they go when
  // the record is given back. Nothing for an undo to put back.
  (void)removed_labels;
  note_node_state(id.value, before, node_state(id.value, *s));
  return true;
}

std::optional<NodeRemoval> LpgStore::delete_node_impl(NodeId id, EpochId epoch, bool record,
                                                      std::optional<TxId> tx) {
  NodeRemoval removal;
  const bool pending = writes_pending(tx);
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    std::unique_lock labels(labels_lock_);
    if (!delete_node_held(id, epoch, tx, removal, record ? &removal.label_ids : nullptr, pending))
      return std::nullopt;
  }
  if (removal.pending) return removal;
  removal.properties = node_props_.remove_all(id);
  refresh_equality(id);
  note_graph_change();
  // A recorded deletion may still be undone: it is kept until its writer is done.
  if (removal.stamped) note_deletion(record ? std::optional<TxId>(tx.value_or(common::kSystemTx)) : std::nullopt, true, id.value, epoch);
  return removal;
}

bool LpgStore::delete_edge_held(EdgeId id, EpochId& epoch, std::optional<TxId> tx, EdgeRemoval& removal,
                                bool pending) {
  EdgeSlot* s = edges_.find(id.value);
  if (!s || !(s->state & kPresent) || !(tx ? edge_visible_for(id, *s, epoch, *tx) : edge_visible_at(id, *s, epoch)))
    return false;
  const EdgeEnds ends = edge_ends(id.value, *s);
  removal.src = ends.src;
  removal.dst = ends.dst;
  if (pending) return note_pending_deletion(pending_edge_deletes_, pending_records_, id.value, *tx, removal);
  epoch = std::max(epoch, stamp_of(*s).epoch);
  removal.stamped = !(s->state & kDeleted);
  if (removal.stamped) {
    const VisibleCounts::State before = edge_state(id, *s);
    s->state |= kDeleted;
    edge_deleted_[id.value] = epoch;
    if (epoch > max_edge_deleted_) max_edge_deleted_ = epoch;
    note_edge_state(id.value, before, edge_state(id, *s));
    if (backward_) {
      dead_ends_.fetch_sub(dead_ends(removal.src, removal.dst), std::memory_order_relaxed);
      end_labels_.count(ends.type_id, node_labels_held(removal.dst), node_labels_held(removal.src), -1);
    }
  }
  forward_.mark_deleted_held(removal.src, id);
  if (backward_) backward_->mark_deleted_held(removal.dst, id);
  return true;
}

std::optional<EdgeRemoval> LpgStore::delete_edge_impl(EdgeId id, EpochId epoch, bool record, std::optional<TxId> tx) {
  EdgeRemoval removal;
  const bool pending = writes_pending(tx);
  {
    // The record and its marks change together under the adjacency lock, so
    // a walk never meets an unmarked entry of a deleted edge.
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::shared_lock labels(labels_lock_);  // the ends' labels, for end_labels_
    std::unique_lock edges(edges_lock_);
    if (!delete_edge_held(id, epoch, tx, removal, pending)) return std::nullopt;
  }
  if (removal.pending) return removal;
  removal.properties = edge_props_.remove_all(id);
  note_graph_change();
  note_edge_property_change();
  if (removal.stamped) note_deletion(record ? std::optional<TxId>(tx.value_or(common::kSystemTx)) : std::nullopt, false, id.value, epoch);
  return removal;
}

bool LpgStore::delete_node_at_epoch(NodeId id, EpochId epoch) {
  return delete_node_impl(id, epoch, false).has_value();
}

bool LpgStore::delete_edge_at_epoch(EdgeId id, EpochId epoch) {
  return delete_edge_impl(id, epoch, false).has_value();
}

std::optional<NodeRemoval> LpgStore::delete_node_recorded(NodeId id, EpochId epoch, std::optional<TxId> tx) {
  return delete_node_impl(id, epoch, true, tx);
}

std::optional<EdgeRemoval> LpgStore::delete_edge_recorded(EdgeId id, EpochId epoch, std::optional<TxId> tx) {
  return delete_edge_impl(id, epoch, true, tx);
}

std::vector<EdgeId> LpgStore::incident_edges(NodeId node, EpochId epoch) const {
  std::vector<EdgeId> ids;
  forward_.for_each(node, [&](NodeId, EdgeId e) { ids.push_back(e); });
  if (backward_) {
    backward_->for_each(node, [&](NodeId, EdgeId e) { ids.push_back(e); });
  } else {
    std::shared_lock guard(edges_lock_);
    edges_.for_each([&](uint64_t id, const EdgeSlot& s) {
      if ((s.state & kPresent) && edge_ends(id, s).dst == node && edge_visible_at(EdgeId(id), s, epoch))
        ids.emplace_back(id);
    });
  }
  return ids;
}

void LpgStore::delete_node_edges(NodeId node, EpochId epoch) {
  for (EdgeId e : incident_edges(node, epoch)) delete_edge_impl(e, epoch, false);
}

std::vector<std::pair<EdgeId, EdgeRemoval>> LpgStore::delete_node_edges_recorded(NodeId node,
                                                                                 EpochId epoch) {
  std::vector<std::pair<EdgeId, EdgeRemoval>> out;
  for (EdgeId e : incident_edges(node, epoch))
    if (auto r = delete_edge_impl(e, epoch, true)) out.emplace_back(e, std::move(*r));
  return out;
}

}  // namespace velmora::core
