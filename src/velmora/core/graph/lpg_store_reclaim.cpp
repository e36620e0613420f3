// Giving back what deleted and rolled-back nodes and edges hold once no
// reader can see them: their records (all but the retired id) and their
// adjacency entries.
//
// A deletion is queued once it is final: at once for the plain deletions,
// at forget_transaction for the _recorded forms (an undo may still restore
// those). A queued deletion at epoch d is given back once every pinned reader
// reads at d or later and so no longer sees it. The record goes first; its
// adjacency entries, hidden already, are removed list by list when the
// entries given back make up half a list, and all at once when they make up
// a quarter of every list's entries, so that removing them costs at most a
// few times what they are and no list keeps more hidden entries than live
// ones for long.
#include <algorithm>
#include <mutex>

#include "velmora/core/graph/lpg_store_records.h"

namespace velmora::core {

namespace {

// Queued deletions handled under one hold of the store's locks.
constexpr size_t kBatch = 4096;
// How far ahead loops over many ids fetch the hash-map entries they will
// look up: the maps are keyed by id, so neighbouring ids sit far apart.
constexpr size_t kAhead = 8;
// A step that would not wait for readers waits all the same after this many
// deferred ones, or for this many due deletions.
constexpr size_t kDeferredSteps = 8;
constexpr size_t kDueToWait = 256;
// The entries given back but still in lists that make a whole pass worth it.
constexpr uint64_t kWholePassMinimum = 4096;
// Records given back, and stamps beyond those last kept, before a table's
// creation stamps are compacted.
constexpr uint64_t kStampCompactionMinimum = 65536;

// Gives a hash map's room back once it holds a quarter of it or less.
template <class Map>
void shrink_if_sparse(Map& map) {
  if (map.capacity() > 64 && map.size() * 4 <= map.capacity()) map.rehash(0);
}

}  // namespace

void LpgStore::note_deletion(std::optional<TxId> hold, bool node, uint64_t id, EpochId epoch) {
  if (!config_.reclaim) return;
  if (hold) {
    note_held_deletions(*hold, node, std::span<const uint64_t>(&id, 1), std::span<const EpochId>(&epoch, 1));
    return;
  }
  const Reclaim item{id, epoch, NodeId::invalid(), NodeId::invalid(), node};
  queue_reclaim(std::span<const Reclaim>(&item, 1));
  reclaim_step(false);
}

void LpgStore::note_held_deletions(TxId hold, bool node, std::span<const uint64_t> ids,
                                   std::span<const EpochId> epochs) {
  if (!config_.reclaim || ids.empty()) return;
  std::unique_lock guard(tx_lock_);
  TxCreated& notes = tx_created_[hold.value];
  auto& list = node ? notes.deleted_nodes : notes.deleted_edges;
  auto& held = node ? held_nodes_ : held_edges_;
  list.insert(list.end(), ids.begin(), ids.end());
  held.reserve(held.size() + ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    if (k + kAhead < ids.size()) held.prefetch(ids[k + kAhead]);
    held[ids[k]] = HeldDeletion{hold.value, epochs[k]};
  }
}

void LpgStore::unhold_deletion(bool node, uint64_t id) {
  if (!config_.reclaim) return;
  std::unique_lock guard(tx_lock_);
  auto& held = node ? held_nodes_ : held_edges_;
  held.erase(id);
  shrink_if_sparse(held);
}

void LpgStore::release_deletions(TxId tx, const TxCreated& notes, bool reclaim) {
  if (!config_.reclaim || (notes.deleted_nodes.empty() && notes.deleted_edges.empty())) return;
  // Only the deletions `tx` still holds: an undo may have restored some, and
  // another transaction deleted some of those again. A held entry's epoch is
  // its record's deletion epoch; reclaim_step looks at the record again.
  std::vector<Reclaim> items;
  items.reserve(notes.deleted_nodes.size() + notes.deleted_edges.size());
  {
    std::unique_lock guard(tx_lock_);
    auto take = [&](const std::vector<uint64_t>& ids, absl::flat_hash_map<uint64_t, HeldDeletion>& held, bool node) {
      for (size_t k = 0; k < ids.size(); ++k) {
        if (k + kAhead < ids.size()) held.prefetch(ids[k + kAhead]);
        const uint64_t id = ids[k];
        auto it = held.find(id);
        if (it == held.end() || it->second.tx != tx.value) continue;
        items.push_back(Reclaim{id, it->second.epoch, NodeId::invalid(), NodeId::invalid(), node});
        held.erase(it);
      }
      shrink_if_sparse(held);
    };
    take(notes.deleted_nodes, held_nodes_, true);
    take(notes.deleted_edges, held_edges_, false);
  }
  queue_reclaim(items);
  if (reclaim) reclaim_step(false);
}

void LpgStore::queue_reclaim(std::span<const Reclaim> items) {
  if (!config_.reclaim || items.empty()) return;
  std::lock_guard guard(reclaim_mutex_);
  reclaim_queue_.insert(reclaim_queue_.end(), items.begin(), items.end());
}

size_t LpgStore::reclaim_backlog() const {
  std::lock_guard guard(reclaim_mutex_);
  return reclaim_queue_.size();
}

void LpgStore::reclaim_deleted() { reclaim_step(true); }

void LpgStore::reclaim_released() { reclaim_step(false); }

size_t LpgStore::creation_stamp_count() const {
  std::shared_lock nodes(nodes_lock_);
  std::shared_lock edges(edges_lock_);
  return node_stamps_.size() + edge_stamps_.size();
}

void LpgStore::purge_node_slot(uint64_t id, NodeSlot& slot) {
  // Deleted by the horizon, so neither counted nor live: the counts and live
  // sets only drop their notes of it.
  note_node_state(id, node_state(id, slot), VisibleCounts::State{});
  node_deleted_.erase(id);
  shrink_if_sparse(node_deleted_);
  // A deleted node keeps its labels (and its place in the label index) for
  // readers that still see it; they go with the record.
  unindex_labels(NodeId(id), slot, nullptr);
  label_versions_.forget_node(id);
  label_versions_count_.store(label_versions_.size(), std::memory_order_relaxed);
  slot = NodeSlot{};
  slot.state = kRetired;
  ++nodes_purged_since_stamps_;
  nodes_.retire(id);  // last: it may free the slot's segment
}

void LpgStore::purge_edge_slot(uint64_t id, EdgeSlot& slot) {
  note_edge_state(id, edge_state(EdgeId(id), slot), VisibleCounts::State{});
  edge_deleted_.erase(id);
  shrink_if_sparse(edge_deleted_);
  if (slot.state & kWide) {
    wide_edges_.erase(id);
    shrink_if_sparse(wide_edges_);
  }
  slot = EdgeSlot{};
  slot.state = kRetired;
  ++edges_purged_since_stamps_;
  edges_.retire(id);  // last: it may free the slot's segment
}

void LpgStore::compact_stamps_after_purges() {
  // Each compaction reads the whole table: waiting for an eighth of it to be
  // given back keeps that to a few slots read per record given back.
  auto due = [](uint64_t purged, uint64_t ids, const CreationStamps& stamps, uint64_t kept) {
    return purged >= std::max(kStampCompactionMinimum, ids / 8) && stamps.size() >= 2 * kept + kStampCompactionMinimum;
  };
  if (due(nodes_purged_since_stamps_, next_node_id_.load(std::memory_order_relaxed), node_stamps_, node_stamps_kept_))
    compact_node_stamps();
  if (due(edges_purged_since_stamps_, next_edge_id_.load(std::memory_order_relaxed), edge_stamps_, edge_stamps_kept_))
    compact_edge_stamps();
}

void LpgStore::reclaim_step(bool whole, bool wait) {
  if (!config_.reclaim) return;
  for (;;) {
    std::vector<Reclaim> batch;
    EpochId horizon{0};
    {
      std::lock_guard guard(reclaim_mutex_);
      // Deferred steps leave deleted entries in the lists every walk reads
      // past: after a few, or with much to give back, the step waits.
      if (reclaim_deferred_ >= kDeferredSteps) wait = true;
      if (!reclaim_queue_.empty()) {
        // The store epoch first: a reader pinning after this reads at it or later.
        horizon = readers_.oldest(current_epoch());
        while (!reclaim_queue_.empty() && reclaim_queue_.front().epoch <= horizon && batch.size() < kBatch) {
          batch.push_back(reclaim_queue_.front());
          reclaim_queue_.pop_front();
        }
        if (reclaim_queue_.empty() && batch.size() >= 64) reclaim_queue_.shrink_to_fit();
      }
    }
    if (batch.empty() && !whole) return;
    if (batch.size() >= kDueToWait) wait = true;

    std::unique_lock adjacency(forward_.lock(), std::defer_lock);
    std::unique_lock nodes(nodes_lock_, std::defer_lock);
    std::unique_lock labels(labels_lock_, std::defer_lock);
    std::unique_lock edges(edges_lock_, std::defer_lock);
    if (wait) {
      adjacency.lock();
      nodes.lock();
      labels.lock();
      edges.lock();
    } else if (!(adjacency.try_lock() && nodes.try_lock() && labels.try_lock() && edges.try_lock())) {
      // Readers hold them: the batch goes back to the head of the queue, in
      // its order, for a later step (the queue's mutex is taken with no store
      // lock held).
      for (auto* held : {&edges, &labels, &nodes, &adjacency})
        if (held->owns_lock()) held->unlock();
      std::lock_guard guard(reclaim_mutex_);
      reclaim_queue_.insert(reclaim_queue_.begin(), batch.begin(), batch.end());
      ++reclaim_deferred_;
      return;
    }
    {
      std::lock_guard guard(reclaim_mutex_);
      reclaim_deferred_ = 0;
    }
    std::vector<NodeId> out_lists, in_lists;  // lists whose given-back entries are worth removing now
    for (size_t k = 0; k < batch.size(); ++k) {
      if (k + kAhead < batch.size()) {
        const Reclaim& ahead = batch[k + kAhead];
        if (ahead.node) {
          node_deleted_.prefetch(ahead.id);
        } else {
          edge_deleted_.prefetch(ahead.id);
        }
      }
      const Reclaim& r = batch[k];
      if (r.node) {
        NodeSlot* s = nodes_.find(r.id);
        if (!s || !(s->state & kPresent)) continue;
        const std::optional<EpochId> d = node_deleted_epoch(r.id, *s);
        if (d && *d <= horizon) purge_node_slot(r.id, *s);
        continue;
      }
      EdgeSlot* s = edges_.find(r.id);
      // A retired edge's segment may be gone once all its ids were retired.
      const bool retired = s ? (s->state & kRetired) != 0 : edges_.retired(r.id);
      if (!s && !retired) continue;
      NodeId src = r.src, dst = r.dst;
      if (s && (s->state & kPresent)) {
        const std::optional<EpochId> d = edge_deleted_epoch(EdgeId(r.id), *s);
        if (!d || *d > horizon) continue;  // restored, or deleted again later
        const EdgeEnds ends = edge_ends(r.id, *s);
        src = ends.src;
        dst = ends.dst;
        purge_edge_slot(r.id, *s);
      } else if (!retired || !src.is_valid()) {
        continue;
      }
      if (forward_.note_reclaimable_held(src)) out_lists.push_back(src);
      if (backward_ && backward_->note_reclaimable_held(dst)) in_lists.push_back(dst);
    }

    if (!batch.empty()) compact_stamps_after_purges();

    const uint64_t reclaimable =
        forward_.reclaimable_entries() + (backward_ ? backward_->reclaimable_entries() : 0);
    const uint64_t entries = forward_.entries() + (backward_ ? backward_->entries() : 0);
    const bool all_lists = whole || (reclaimable >= kWholePassMinimum && reclaimable * 4 >= entries);
    if (all_lists) {
      out_lists = forward_.reclaimable_lists_held();
      if (backward_) in_lists = backward_->reclaimable_lists_held();
    } else {
      for (auto* lists : {&out_lists, &in_lists}) {
        std::sort(lists->begin(), lists->end());
        lists->erase(std::unique(lists->begin(), lists->end()), lists->end());
      }
    }
    // Retired entries only: a deleted edge some reader may still see keeps
    // its entry (hidden) until its own turn.
    auto gone = [&](uint64_t edge) {
      const EdgeSlot* s = edges_.find(edge);
      return s ? (s->state & kRetired) != 0 : edges_.retired(edge);
    };
    for (NodeId n : out_lists) forward_.remove_hidden_held(n, gone);
    if (backward_) {
      for (NodeId n : in_lists) backward_->remove_hidden_held(n, gone);
    }
    if (batch.size() < kBatch) return;
  }
}

}  // namespace velmora::core
