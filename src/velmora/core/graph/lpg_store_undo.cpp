// Rollback: discarding a transaction's creations and the undo primitives.
#include "velmora/core/graph/lpg_store_records.h"

#include <algorithm>
#include <mutex>

namespace velmora::core {

using common::MapEntry;

// Rolls a transaction back in a fixed order: its property versions, then its notes taken out of
// tx_created_, then its pending deletions and open mark, then its node records, then its edge
// records. Last, the deletions it still holds are queued for reclaim. Node records are removed
// under the node and label locks with the adjacency lock shared. Edge records need the adjacency
// lock exclusive, because retiring an edge marks its list entries.
void LpgStore::discard_uncommitted_versions(TxId tx) {
  // What its pending writes kept for other readers (its undo dropped them
  // already, unless it was not replayed).
  node_props_.discard_pending(tx);
  edge_props_.discard_pending(tx);
  TxCreated created;
  {
    std::unique_lock guard(tx_lock_);
    if (auto it = tx_created_.find(tx.value); it != tx_created_.end()) {
      // The notes are moved out and erased under tx_lock_, so a later forget_transaction for the
      // same id finds none and returns at once.
      created = std::move(it->second);
      tx_created_.erase(it);
    }
  }
  if (tx == common::kSystemTx) {
    // The system transaction keeps no list of creations: find its records by scanning.
    std::shared_lock n(nodes_lock_);
    nodes_.for_each([&](uint64_t id, const NodeSlot& s) {
      if ((s.state & kPresent) && stamp_of(s).tx == tx) created.nodes.push_back(id);
    });
    // The node lock is released before the edge lock is taken, so the two scans never hold both.
    n.unlock();
    std::shared_lock e(edges_lock_);
    edges_.for_each([&](uint64_t id, const EdgeSlot& s) {
      if ((s.state & kPresent) && stamp_of(s).tx == tx) created.edges.push_back(id);
    });
  }

  // Pending deletions were never applied to the records, so dropping their map entries undoes
  // them. After close_transaction, writes_pending is false for tx, so a later publish_transaction
  // for it does nothing.
  drop_pending_deletions(tx);
  close_transaction(tx);
  std::vector<NodeId> gone_nodes;
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    std::unique_lock labels(labels_lock_);
    // Label writes the undo primitives left behind are never seen.
    label_versions_.drop_pending_of(tx);
    {
      std::lock_guard counts(counts_mutex_);
      // The counts drop what was recorded at the transaction's pending epoch, which
      // publish_transaction would otherwise have restamped to the commit epoch.
      node_counts_.drop_later(common::pending_epoch(tx));
    }
    for (uint64_t raw : created.nodes) {
      NodeSlot* s = nodes_.find(raw);
      // Each id is checked again. A slot already emptied by discard_created_node fails the
      // kPresent test, so no creation is forgotten twice.
      if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) continue;
      forget_node_slot(NodeId(raw), *s);
      gone_nodes.emplace_back(raw);
    }
  }
  for (NodeId id : gone_nodes) {
    node_props_.remove_all(id);
    node_props_.drop_versions(id);
  }
  refresh_equality(gone_nodes);

  std::vector<EdgeId> gone_edges;
  // Rolled-back edges are queued at epoch 0, so they are due at once. They carry their ends
  // because the slot is retired and reclaim_step can no longer read the ends from it.
  std::vector<Reclaim> retired;
  {
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::unique_lock edges(edges_lock_);
    for (uint64_t raw : created.edges) {
      EdgeSlot* s = edges_.find(raw);
      if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) continue;
      const EdgeEnds ends = retire_edge_slot(EdgeId(raw), *s);
      gone_edges.emplace_back(raw);
      if (config_.reclaim) retired.push_back(Reclaim{raw, EpochId(0), ends.src, ends.dst, false});
    }
  }
  for (EdgeId id : gone_edges) {
    edge_props_.remove_all(id);
    edge_props_.drop_versions(id);
  }
  if (!gone_nodes.empty() || !gone_edges.empty()) note_graph_change();
  if (!gone_edges.empty()) note_edge_property_change();
  // What the transaction deleted and the rollback left deleted is final now.
  queue_reclaim(retired);
  // Only deletions still held under this transaction's id are queued. release_deletions returns at
  // once when the transaction noted no deletions, which is why the retired edges get their own
  // reclaim_step below.
  release_deletions(tx, created, true);
  if (!retired.empty()) reclaim_step(false);
}

// Empties a node slot without retiring its id, unlike retire_edge_slot. The slot returns to its
// default state, so the kPresent tests treat it as absent. Callers hold the node and label locks,
// with the adjacency lock shared. The counts, label index and label versions are updated before
// the reset, because node_state and labels_of read the slot.
void LpgStore::forget_node_slot(NodeId id, NodeSlot& slot) {
  // A pending creation was counted in pending_records_. publish_transaction subtracts it for a
  // committed one, so only the pending case gives one back here.
  if (common::is_pending(stamp_of(slot).epoch)) pending_records_.fetch_sub(1, std::memory_order_release);
  label_usage_.dropped(labels_of(slot));
  note_node_state(id.value, node_state(id.value, slot), VisibleCounts::State{});
  unindex_labels(id, slot, nullptr);
  label_versions_.forget_node(id.value);
  label_versions_count_.store(label_versions_.size(), std::memory_order_relaxed);
  node_deleted_.erase(id.value);
  slot = NodeSlot{};
}

// Returns the ends read before the reset, for the caller's reclaim entry. The adjacency entries
// are only marked deleted here; reclaim_step removes them once the id reads as retired.
LpgStore::EdgeEnds LpgStore::retire_edge_slot(EdgeId id, EdgeSlot& slot) {
  // restore_deleted_edge adds dead_ends_ and end_labels_ back when it clears kDeleted, so a
  // deleted edge's share is already out and only a live edge adjusts them.
  const bool was_live = !(slot.state & kDeleted);
  const EdgeEnds ends = edge_ends(id.value, slot);
  if (common::is_pending(stamp_of(slot).epoch)) {
    pending_records_.fetch_sub(1, std::memory_order_release);
    pending_edges_.fetch_sub(1, std::memory_order_release);
  }
  note_edge_state(id.value, edge_state(id, slot), VisibleCounts::State{});
  edge_deleted_.erase(id.value);
  wide_edges_.erase(id.value);
  slot = EdgeSlot{};
  slot.state = kRetired;
  if (was_live && backward_) {
    dead_ends_.fetch_sub(dead_ends(ends.src, ends.dst), std::memory_order_relaxed);
    end_labels_.give_up();  // the ends' labels are not at hand here
  }
  forward_.mark_deleted_held(ends.src, id);
  if (backward_) backward_->mark_deleted_held(ends.dst, id);
  edges_.retire(id.value);  // last: it may free the slot's segment
  return ends;
}

void LpgStore::open_transaction(TxId tx) {
  // The system transaction is never entered in open_txs_, so writes_pending stays false for it.
  if (tx == common::kSystemTx) return;
  std::unique_lock guard(tx_lock_);
  // The insert's flag keeps open_tx_count_ equal to the set's size when the same transaction is
  // opened twice.
  if (open_txs_.insert(tx.value).second) open_tx_count_.fetch_add(1, std::memory_order_release);
}

void LpgStore::close_transaction(TxId tx) {
  std::unique_lock guard(tx_lock_);
  // Likewise, a second close erases nothing and leaves the count alone.
  if (open_txs_.erase(tx.value) == 1) open_tx_count_.fetch_sub(1, std::memory_order_release);
}

bool LpgStore::writes_pending(std::optional<TxId> tx) const {
  // The count check lets the common case, no open transactions, skip tx_lock_.
  if (!tx || *tx == common::kSystemTx || open_tx_count_.load(std::memory_order_acquire) == 0) return false;
  std::shared_lock guard(tx_lock_);
  return open_txs_.contains(tx->value);
}

// Each map is changed under its own lock, nodes first, and the two locks are never held together.
// pending_records_ falls by the number of entries erased.
void LpgStore::drop_pending_deletions(TxId tx) {
  auto drop = [&](absl::flat_hash_map<uint64_t, TxId>& deletes) {
    const size_t before = deletes.size();
    absl::erase_if(deletes, [tx](const auto& entry) { return entry.second == tx; });
    pending_records_.fetch_sub(static_cast<int64_t>(before - deletes.size()), std::memory_order_release);
  };
  {
    std::unique_lock nodes(nodes_lock_);
    drop(pending_node_deletes_);
  }
  std::unique_lock edges(edges_lock_);
  drop(pending_edge_deletes_);
}

// The caller holds the map's lock. Ids are collected before any is erased, so the loop never
// erases under its own iteration. They are returned sorted, so the deletions are applied in id
// order.
std::vector<uint64_t> LpgStore::take_pending_deletions(absl::flat_hash_map<uint64_t, TxId>& deletes, TxId tx) {
  std::vector<uint64_t> ids;
  for (const auto& [id, by] : deletes)
    if (by == tx) ids.push_back(id);
  for (uint64_t id : ids) deletes.erase(id);
  pending_records_.fetch_sub(static_cast<int64_t>(ids.size()), std::memory_order_release);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Commits tx at epoch. Its property and label versions are restamped, each pending creation gets a
// stamp for epoch, and only then are its pending deletions applied as real deletions at epoch,
// edges before nodes.
void LpgStore::publish_transaction(TxId tx, EpochId epoch) {
  // A transaction already closed, for example one rolled back or published before, returns here.
  if (!writes_pending(tx)) return;
  close_transaction(tx);
  // Its value writes count from the commit epoch on.
  node_props_.publish(tx, epoch);
  edge_props_.publish(tx, epoch);
  {
    // Its label writes become part of every view from `epoch` on.
    std::unique_lock labels(labels_lock_);
    label_versions_.restamp(tx, epoch);
    std::lock_guard counts(counts_mutex_);
    node_counts_.restamp_later(common::pending_epoch(tx), epoch);
  }
  TxCreated created;
  {
    std::shared_lock guard(tx_lock_);
    if (auto it = tx_created_.find(tx.value); it != tx_created_.end()) {
      // These lists are copied, not moved: the notes stay in tx_created_, because
      // forget_transaction still needs their deleted_nodes and deleted_edges.
      created.nodes = it->second.nodes;
      created.edges = it->second.edges;
    }
  }
  // The creations first (a deletion below finds them at the epoch), the
  // nodes before the edges: a node joins the live ones with its edges'
  // ends counted (dead_ends_), as when it was created before them.
  if (!created.nodes.empty()) {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    std::unique_lock labels(labels_lock_);
    for (uint64_t raw : created.nodes) {
      NodeSlot* s = nodes_.find(raw);
      // Only records still pending under this transaction are stamped. A record discarded by an
      // undo fails the kPresent test, and an id listed twice is no longer pending the second time.
      if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx || !common::is_pending(stamp_of(*s).epoch)) continue;
      const std::optional<uint32_t> stamp = node_stamp(epoch, tx);
      if (!stamp) continue;  // no room for a stamp: it stays the transaction's alone
      // before is taken while the stamp is still pending, so node_state reports no record, and the
      // change note adds the node as newly committed.
      const VisibleCounts::State before = node_state(raw, *s);
      s->stamp = *stamp;
      pending_records_.fetch_sub(1, std::memory_order_release);
      note_node_state(raw, before, node_state(raw, *s));
    }
  }
  if (!created.edges.empty()) {
    std::unique_lock edges(edges_lock_);
    for (uint64_t raw : created.edges) {
      EdgeSlot* s = edges_.find(raw);
      if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx || !common::is_pending(stamp_of(*s).epoch)) continue;
      const std::optional<uint32_t> stamp = edge_stamp(epoch, tx);
      if (!stamp) continue;
      const VisibleCounts::State before = edge_state(EdgeId(raw), *s);
      s->stamp = *stamp;
      pending_records_.fetch_sub(1, std::memory_order_release);
      // An edge was counted in both pending counters, so both fall.
      pending_edges_.fetch_sub(1, std::memory_order_release);
      note_edge_state(raw, before, edge_state(EdgeId(raw), *s));
    }
  }
  std::vector<uint64_t> edges, nodes;
  {
    std::unique_lock guard(edges_lock_);
    // Each map is emptied under its own lock, and that lock is released before the
    // delete_edge_impl and delete_node_impl calls below run.
    edges = take_pending_deletions(pending_edge_deletes_, tx);
  }
  {
    std::unique_lock guard(nodes_lock_);
    nodes = take_pending_deletions(pending_node_deletes_, tx);
  }
  for (uint64_t id : edges) delete_edge_impl(EdgeId(id), epoch, false);
  for (uint64_t id : nodes) delete_node_impl(NodeId(id), epoch, false);
  if (!created.nodes.empty() || !created.edges.empty()) note_graph_change();
}

// Drops a finished transaction's notes. The deletions it still holds become final and are queued.
// With reclaim false they only wait in the queue, for a later reclaim_released or reclaim_deleted.
void LpgStore::forget_transaction(TxId tx, bool reclaim) {
  TxCreated notes;
  {
    std::unique_lock guard(tx_lock_);
    auto it = tx_created_.find(tx.value);
    // No notes, or discard_uncommitted_versions took them already: there is nothing to release.
    if (it == tx_created_.end()) return;
    notes = std::move(it->second);
    tx_created_.erase(it);
  }
  release_deletions(tx, notes, reclaim);
}

// ---- Undo primitives ----

bool LpgStore::restore_deleted_node(NodeId id, const NodeRemoval& removal) {
  // A pending removal never touched the record, so undoing it only erases the pending entry. It
  // returns false when there was none.
  if (removal.pending) {
    std::unique_lock nodes(nodes_lock_);
    if (pending_node_deletes_.erase(id.value) == 0) return false;
    pending_records_.fetch_sub(1, std::memory_order_release);
    return true;
  }
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* s = nodes_.find(id.value);
    // Only a present slot marked deleted is restored. Anything else returns false and changes
    // nothing.
    if (!s || !(s->state & kPresent) || !(s->state & kDeleted)) return false;
    std::unique_lock labels(labels_lock_);
    const auto ids = labels_of(*s);
    const LabelSet before_labels(ids.begin(), ids.end());
    VisibleCounts::State before = node_state(id.value, *s);
    // before.groups points at a copy, because the label_pool_ inserts below change the labels that
    // node_state's span reads.
    before.groups = std::span<const uint32_t>(before_labels.data(), before_labels.size());
    // An unstamped removal leaves the deletion marks as they are. The labels and properties are
    // put back in both cases.
    if (removal.stamped) {
      s->state &= static_cast<uint8_t>(~kDeleted);
      node_deleted_.erase(id.value);
    }
    // The labels the deletion removed come back beside any the node got since
    // (a node deleted at a later epoch than the store's can still get labels).
    for (uint32_t l : removal.label_ids) label_pool_.insert(*s, l);
    for (uint32_t l : labels_of(*s)) {
      if (label_index_.size() <= l) label_index_.resize(l + 1);
      label_index_[l].insert(id.value);
    }
    note_node_state(id.value, before, node_state(id.value, *s));
  }
  node_props_.restore_all(id, removal.properties, current_epoch());
  refresh_equality(id);
  note_graph_change();
  // Done last, once the record is whole again. A later release_deletions then finds no held entry
  // and does not queue the node.
  unhold_deletion(true, id.value);
  return true;
}

bool LpgStore::restore_deleted_edge(EdgeId id, const EdgeRemoval& removal) {
  if (removal.pending) {
    std::unique_lock edges(edges_lock_);
    if (pending_edge_deletes_.erase(id.value) == 0) return false;
    pending_records_.fetch_sub(1, std::memory_order_release);
    return true;
  }
  {
    // The locks are taken in the same order reclaim_step takes them: adjacency, nodes, labels,
    // edges.
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::shared_lock labels(labels_lock_);  // the ends' labels, for end_labels_
    std::unique_lock edges(edges_lock_);
    EdgeSlot* s = edges_.find(id.value);
    if (!s || !(s->state & kPresent) || !(s->state & kDeleted)) return false;
    if (removal.stamped) {
      const VisibleCounts::State before = edge_state(id, *s);
      s->state &= static_cast<uint8_t>(~kDeleted);
      edge_deleted_.erase(id.value);
      note_edge_state(id.value, before, edge_state(id, *s));
      // The list entries marked at deletion are unmarked at the ends the removal recorded.
      forward_.unmark_deleted_held(removal.src, id);
      if (backward_) {
        backward_->unmark_deleted_held(removal.dst, id);
        dead_ends_.fetch_add(dead_ends(removal.src, removal.dst), std::memory_order_relaxed);
        end_labels_.count(edge_ends(id.value, *s).type_id, node_labels_held(removal.dst),
                          node_labels_held(removal.src), 1);
      }
    }
  }
  edge_props_.restore_all(id, removal.properties, current_epoch());
  refresh_carried(id, std::nullopt);
  note_graph_change();
  note_edge_property_change();
  unhold_deletion(false, id.value);
  return true;
}

bool LpgStore::restore_node_label(NodeId id, std::string_view label, bool present) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || (cs->state & kDeleted)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  // Removing a label that was never interned needs no interning. UINT32_MAX marks it absent, and
  // the call returns true because there is nothing to undo.
  const uint32_t l = present ? labels_dict_.intern(label) : labels_dict_.find(label).value_or(UINT32_MAX);
  if (l == UINT32_MAX) return true;
  const EpochId floor = current_epoch();
  std::unique_lock labels(labels_lock_);
  const bool has = label_pool_.contains(*s, l);
  // The undone write's before-image goes with it: no reader is to see the
  // write, so none needs what it replaced.
  std::optional<LabelChange> undone;
  if (present != has) {
    // Only the newest matching version is dropped, one with the undone direction that is pending
    // or stamped after floor. A committed write that readers at or before floor may have seen is
    // kept.
    undone = label_versions_.drop_newest(id.value, l, [&](const LabelChange& c) {
      return c.was_present == present && (common::is_pending(c.stamp) || c.stamp > floor);
    });
    label_versions_count_.store(label_versions_.size(), std::memory_order_relaxed);
  }
  // The counts take the undo where they took the write: now, or at its stamp.
  auto count = [&](int sign) {
    std::lock_guard counts(counts_mutex_);
    if (undone) {
      node_counts_.group_changed_at(id.value, node_state(id.value, *s), l, sign, undone->stamp);
    } else {
      node_counts_.group_changed(node_state(id.value, *s), l, sign);
    }
  };
  if (present && !has) {
    label_pool_.insert(*s, l);
    if (label_index_.size() <= l) label_index_.resize(l + 1);
    label_index_[l].insert(id.value);
    count(+1);
    note_label_change(id.value, *s, l, true);
    refresh.label = l;
  } else if (!present && has) {
    label_pool_.erase(*s, l);
    if (l < label_index_.size()) label_index_[l].erase(id.value);
    label_usage_.dropped({&l, 1});  // the undo of an addition
    count(-1);
    note_label_change(id.value, *s, l, false);
    refresh.label = l;
  }
  return true;
}

// Undoes one node creation, with the same locks and slot reset as discard_uncommitted_versions. A
// slot not stamped by tx returns false.
bool LpgStore::discard_created_node(NodeId id, TxId tx) {
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* s = nodes_.find(id.value);
    if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) return false;
    std::unique_lock labels(labels_lock_);
    forget_node_slot(id, *s);
  }
  node_props_.remove_all(id);
  node_props_.drop_versions(id);
  refresh_equality(id);
  note_graph_change();
  return true;
}

// Unlike a node's, a discarded edge's id is retired and queued at epoch 0 with its ends, so
// reclaim_step can remove its marked list entries.
bool LpgStore::discard_created_edge(EdgeId id, TxId tx) {
  EdgeEnds ends;
  {
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::unique_lock edges(edges_lock_);
    EdgeSlot* s = edges_.find(id.value);
    if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) return false;
    ends = retire_edge_slot(id, *s);
  }
  edge_props_.remove_all(id);
  edge_props_.drop_versions(id);
  note_graph_change();
  note_edge_property_change();
  if (config_.reclaim) {
    const Reclaim item{id.value, EpochId(0), ends.src, ends.dst, false};
    queue_reclaim(std::span<const Reclaim>(&item, 1));
    reclaim_step(false);
  }
  return true;
}

bool LpgStore::drop_node_property_key_if_unused(std::string_view key, uint64_t writes) {
  return node_props_.drop_column_if_unused(key, writes);
}

bool LpgStore::drop_edge_property_key_if_unused(std::string_view key, uint64_t writes) {
  // Edge keys may also be held in carried_. They are dropped there, under carried_'s own lock,
  // only when the column itself was dropped.
  if (!edge_props_.drop_column_if_unused(key, writes)) return false;
  std::unique_lock guard(carried_.lock());
  carried_.drop(key);
  return true;
}

}  // namespace velmora::core
