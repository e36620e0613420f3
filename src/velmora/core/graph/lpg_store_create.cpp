// Creation of nodes and edges.
#include "velmora/core/graph/lpg_store_records.h"

#include <algorithm>
#include <mutex>

namespace velmora::core {

// ---- Creation ----

template <class Range>
LpgStore::LabelSet LpgStore::intern_labels(const Range& labels) {
  // Builds a sorted label set with no repeats: names interned to 7, 3, 7 go in as {7}, then 3
  // before 7, and the second 7 is found at its lower_bound and skipped, leaving {3, 7}.
  LabelSet ids;
  for (const auto& name : labels) {
    const uint32_t id = labels_dict_.intern(std::string_view(name));
    auto pos = std::lower_bound(ids.begin(), ids.end(), id);
    if (pos == ids.end() || *pos != id) ids.insert(pos, id);
  }
  return ids;
}

// Also made by create_nodes_with_ids (lpg_store_create_many.cpp).
template LpgStore::LabelSet LpgStore::intern_labels(const std::span<const std::string>&);

void LpgStore::note_created(TxId tx, bool node, uint64_t id) {
  if (tx == common::kSystemTx) return;  // the system transaction is never rolled back by id list
  // Each transaction's created ids are kept apart, nodes and edges in separate lists, under
  // tx_lock_.
  std::unique_lock guard(tx_lock_);
  auto& created = tx_created_[tx.value];
  (node ? created.nodes : created.edges).push_back(id);
}

// Returns the id with *created false when a fixed id is retired or already present. Returns an
// invalid id when the counter yields none or no stamp can be made. Locks are taken adjacency, then
// nodes, then labels.
NodeId LpgStore::create_node_impl(std::optional<NodeId> fixed, LabelSet label_ids, EpochId epoch,
                                  TxId tx, bool* created) {
  NodeId id;
  // A transaction's creation stays pending until it commits.
  const bool pending = !fixed && writes_pending(tx);
  {
    // Edges may name the id already: their ends become live (dead_ends_).
    std::shared_lock adjacency(forward_.lock());
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* slot = nullptr;
    if (fixed) {
      id = *fixed;
      // A retired id is reported as not created but still returned to the caller.
      if (nodes_.retired(id.value)) {
        *created = false;
        return id;
      }
      slot = &nodes_.get_or_create(id.value);
      if (slot->state & (kPresent | kRetired)) {
        *created = false;
        return id;
      }
    } else {
      // A counter id can only be taken already by a concurrent _with_id: skip it.
      for (;;) {
        // Counter ids taken here are consumed even when skipped, so the loop only stops on a free
        // slot or an exhausted counter.
        id = NodeId(take_id(next_node_id_));
        if (!id.is_valid()) {
          *created = false;
          return id;
        }
        if (nodes_.retired(id.value)) continue;
        slot = &nodes_.get_or_create(id.value);
        if (!(slot->state & (kPresent | kRetired))) break;
      }
    }
    // A pending creation is stamped with the transaction's pending epoch instead of the given one;
    // on failure the slot state is left untouched.
    const std::optional<uint32_t> stamp = node_stamp(pending ? common::pending_epoch(tx) : epoch, tx);
    if (!stamp) {
      *created = false;
      return NodeId::invalid();
    }
    // Counted only after the stamp succeeded, so a failed stamp never leaves a pending record
    // counted.
    if (pending) pending_records_.fetch_add(1, std::memory_order_release);
    // Property values left under a reused id are cleared before the node becomes present.
    node_props_.clear_for_new_entity(id);
    std::unique_lock labels(labels_lock_);
    for (uint32_t l : label_ids) {
      if (label_index_.size() <= l) label_index_.resize(l + 1);
      label_index_[l].insert(id.value);
    }
    label_pool_.assign(*slot, label_ids);
    label_usage_.carried(label_ids);
    slot->stamp = *stamp;
    // Assigning kPresent outright drops any other state bits, and the node's deletion entry is
    // erased to match.
    slot->state = kPresent;
    node_deleted_.erase(id.value);
    // Counted as a move from the empty state to the new one, while the slot and label locks are
    // still held.
    note_node_state(id.value, VisibleCounts::State{}, node_state(id.value, *slot));
  }
  *created = true;
  // Change notes and the transaction's id list are updated only after every lock above is
  // released.
  note_graph_change();
  note_created(tx, true, id.value);
  return id;
}

NodeId LpgStore::create_node_versioned(std::span<const std::string> labels, EpochId epoch, TxId tx) {
  bool created;
  return create_node_impl(std::nullopt, intern_labels(labels), epoch, tx, &created);
}
NodeId LpgStore::create_node_versioned(std::span<const std::string_view> labels, EpochId epoch,
                                       TxId tx) {
  bool created;
  return create_node_impl(std::nullopt, intern_labels(labels), epoch, tx, &created);
}
NodeId LpgStore::create_node_versioned(std::initializer_list<std::string_view> labels,
                                       EpochId epoch, TxId tx) {
  return create_node_versioned(std::span<const std::string_view>(labels.begin(), labels.size()),
                               epoch, tx);
}

bool LpgStore::create_node_at_id(NodeId id, LabelSet label_ids) {
  bool created = false;
  create_node_impl(id, std::move(label_ids), current_epoch(), common::kSystemTx, &created);
  // The counter is raised by the given id whether or not the node was made.
  raise_counter(next_node_id_, id.value);
  return created;
}
bool LpgStore::create_node_with_id(NodeId id, std::span<const std::string> labels) {
  // An invalid id is refused before any label name is interned.
  return id.is_valid() && create_node_at_id(id, intern_labels(labels));
}
bool LpgStore::create_node_with_id(NodeId id, std::span<const std::string_view> labels) {
  return id.is_valid() && create_node_at_id(id, intern_labels(labels));
}
bool LpgStore::create_node_with_id(NodeId id, std::initializer_list<std::string_view> labels) {
  return create_node_with_id(id, std::span<const std::string_view>(labels.begin(), labels.size()));
}

EdgeId LpgStore::create_edge_impl(std::optional<EdgeId> fixed, NodeId src, NodeId dst,
                                  uint32_t type_id, EpochId epoch, TxId tx, bool* created) {
  EdgeId id;
  // Adjacency is taken exclusively because the new entries are appended under it below.
  const bool pending = !fixed && writes_pending(tx);  // as for nodes
  // The adjacency lock first (its rank is the lowest): the two lists it will
  // append to are fetched while the edge record is written.
  std::unique_lock adjacency(forward_.lock());
  forward_.prefetch_for_add(src);
  if (backward_) backward_->prefetch_for_add(dst);
  // Ends of this edge that are not live nodes, counted now but added to dead_ends_ only once the
  // entries exist.
  int64_t dead = 0;
  LabelSet src_labels, dst_labels;  // counted once the edge is there
  if (backward_) {
    std::shared_lock nodes(nodes_lock_);
    dead = dead_ends(src, dst);
    // End labels are copied only while end_labels_ stays exact; otherwise the counts take empty
    // sets.
    if (end_labels_.exact()) {
      std::shared_lock labels(labels_lock_);
      const std::span<const uint32_t> at_src = node_label_view(src), at_dst = node_label_view(dst);
      src_labels.assign(at_src.begin(), at_src.end());
      dst_labels.assign(at_dst.begin(), at_dst.end());
    }
  }
  {
    std::unique_lock edges(edges_lock_);
    EdgeSlot* slot = nullptr;
    if (fixed) {
      id = *fixed;
      if (edges_.retired(id.value)) {
        *created = false;
        return id;
      }
      slot = &edges_.get_or_create(id.value);
      if (slot->state & (kPresent | kRetired)) {
        *created = false;
        return id;
      }
    } else {
      for (;;) {
        id = EdgeId(take_id(next_edge_id_));
        if (!id.is_valid()) {
          *created = false;
          return id;
        }
        if (edges_.retired(id.value)) continue;
        slot = &edges_.get_or_create(id.value);
        if (!(slot->state & (kPresent | kRetired))) break;
      }
    }
    const std::optional<uint32_t> stamp = edge_stamp(pending ? common::pending_epoch(tx) : epoch, tx);
    if (!stamp) {
      *created = false;
      return EdgeId::invalid();
    }
    // A pending edge raises both pending counters, the edge one first.
    if (pending) {
      // Counted before the entries are added: a walk that meets one tests it.
      pending_edges_.fetch_add(1, std::memory_order_release);
      pending_records_.fetch_add(1, std::memory_order_release);
    }
    edge_props_.clear_for_new_entity(id);
    // The state is set before set_edge_ends and the stamp after, all under the edges lock.
    slot->state = kPresent;
    set_edge_ends(id.value, *slot, src, dst, type_id);
    slot->stamp = *stamp;
    note_edge_state(id.value, VisibleCounts::State{}, edge_state(id, *slot));
  }
  // The forward list is keyed by source and the backward list by target. End labels are counted
  // target first, the side label_at_every_end reads as slot 0.
  forward_.add_edge_held(src, dst, id, type_id);
  if (backward_) {
    backward_->add_edge_held(dst, src, id, type_id);
    end_labels_.count(type_id, dst_labels, src_labels, 1);
  }
  dead_ends_.fetch_add(dead, std::memory_order_relaxed);
  // Released before the change notes, which take no adjacency lock here.
  adjacency.unlock();
  *created = true;
  note_graph_change();
  note_edge_property_change();  // values left under the id were cleared
  note_created(tx, false, id.value);
  return id;
}

EdgeId LpgStore::create_edge_versioned(NodeId src, NodeId dst, std::string_view edge_type,
                                       EpochId epoch, TxId tx) {
  bool created;
  // The type name is interned even when the edge is not created.
  const uint32_t type_id = edge_types_.intern(edge_type);
  return create_edge_impl(std::nullopt, src, dst, type_id, epoch, tx, &created);
}

bool LpgStore::create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view edge_type) {
  // A fixed id must be valid. Creation runs in the system transaction at the current epoch, so it
  // is never pending.
  if (!id.is_valid()) return false;
  const EpochId epoch = current_epoch();
  const uint32_t type_id = edge_types_.intern(edge_type);
  bool created = false;
  create_edge_impl(id, src, dst, type_id, epoch, common::kSystemTx, &created);
  // Raised whether or not the edge was made, as for nodes.
  raise_counter(next_edge_id_, id.value);
  return created;
}

}  // namespace velmora::core
