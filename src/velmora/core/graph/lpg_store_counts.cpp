// Counts of visible records, and the live maps and sets every change of a record keeps.
#include "velmora/core/graph/lpg_store_records.h"

#include <mutex>

namespace velmora::core {

// ---- Counts ----

VisibleCounts::State LpgStore::counted_state(uint64_t id, VisibleCounts::State s, EpochId at,
                                             std::vector<uint32_t>& storage) const {
  if (!s.present || !label_versions_.has_node(id)) return s;
  storage.assign(s.groups.begin(), s.groups.end());
  label_versions_.labels_at(id, storage, common::ReadView{at, common::kSystemTx});
  s.groups = std::span<const uint32_t>(storage.data(), storage.size());
  return s;
}

void LpgStore::note_node_state(uint64_t id, const VisibleCounts::State& before, const VisibleCounts::State& after) {
  {
    // Counted with the labels the counting epoch reads.
    std::vector<uint32_t> b, a;
    std::lock_guard counts(counts_mutex_);
    node_counts_.update(id, counted_state(id, before, node_counts_.epoch(), b),
                        counted_state(id, after, node_counts_.epoch(), a));
  }
  const bool was_live = before.present && !before.deleted;
  const bool live = after.present && !after.deleted;
  live_nodes_.set(id, live, after.created);
  if (after.deleted && *after.deleted > max_node_deleted_) max_node_deleted_ = *after.deleted;
  if (was_live) {
    for (uint32_t l : before.groups)
      if (l < live_labelled_.size()) live_labelled_[l].erase(id);
  }
  if (live) {
    for (uint32_t l : after.groups) {
      if (live_labelled_.size() <= l) live_labelled_.resize(l + 1);
      live_labelled_[l].insert(id);
    }
  }
  if (was_live == live) return;
  live_node_total_ += live ? 1 : -1;
  if (was_live) end_labels_.give_up();  // its edges' ends lose its labels
  if (backward_) {
    // The edges at the node gain or lose a live end.
    const auto ends = static_cast<int64_t>(forward_.live_entries_held(NodeId(id)) +
                                           backward_->live_entries_held(NodeId(id)));
    dead_ends_.fetch_add(live ? -ends : ends, std::memory_order_relaxed);
    // A node that comes to life under edges made before it.
    if (live && ends > 0 && after.created > max_late_end_created_) max_late_end_created_ = after.created;
  }
}

void LpgStore::note_label_change(uint64_t id, const NodeSlot& slot, uint32_t label, bool added) {
  if (!added) end_labels_.give_up();  // the ends of its edges may lose the label
  if (!(slot.state & kPresent) || (slot.state & kDeleted)) return;
  if (!added) {
    if (label < live_labelled_.size()) live_labelled_[label].erase(id);
    return;
  }
  if (live_labelled_.size() <= label) live_labelled_.resize(label + 1);
  live_labelled_[label].insert(id);
}

void LpgStore::note_edge_state(uint64_t id, const VisibleCounts::State& before, const VisibleCounts::State& after) {
  {
    std::lock_guard counts(counts_mutex_);
    edge_counts_.update(id, before, after);
  }
  live_edges_.set(id, after.present && !after.deleted, after.created);
}

size_t LpgStore::node_count() const {
  std::lock_guard counts(counts_mutex_);
  return node_counts_.total();
}

size_t LpgStore::edge_count() const {
  std::lock_guard counts(counts_mutex_);
  return edge_counts_.total();
}

std::optional<std::pair<size_t, size_t>> LpgStore::counts_of_one_epoch() const {
  std::lock_guard counts(counts_mutex_);
  if (node_counts_.epoch() != edge_counts_.epoch()) return std::nullopt;
  return std::pair<size_t, size_t>(node_counts_.total(), edge_counts_.total());
}

size_t LpgStore::node_count_with_label(std::string_view label) const {
  const auto id = labels_dict_.find(label);
  return id ? node_count_with_label_id(*id) : 0;
}

size_t LpgStore::edge_count_with_type(std::string_view edge_type) const {
  const auto id = edge_types_.find(edge_type);
  return id ? edge_count_with_type_id(*id) : 0;
}

size_t LpgStore::node_count_with_label_id(uint32_t label_id) const {
  std::lock_guard counts(counts_mutex_);
  return node_counts_.in_group(label_id);
}

size_t LpgStore::edge_count_with_type_id(uint32_t type_id) const {
  std::lock_guard counts(counts_mutex_);
  return edge_counts_.in_group(type_id);
}

std::optional<uint32_t> LpgStore::label_at_every_end(std::optional<uint32_t> type_id, bool at_target) const {
  if (!backward_) return std::nullopt;
  // The counts change under the adjacency lock; the walk trusts them only
  // while no live edge has a dead end.
  std::shared_lock adjacency(forward_.lock());
  std::shared_lock labels(labels_lock_);
  if (dead_ends_.load(std::memory_order_relaxed) != 0) return std::nullopt;
  std::optional<uint32_t> best;
  for (uint32_t label = 0; label < label_index_.size(); ++label) {
    if (!end_labels_.all_carry(type_id, at_target ? 0 : 1, label)) continue;
    if (!best || label_index_[label].size() < label_index_[*best].size()) best = label;
  }
  return best;
}

std::optional<uint32_t> LpgStore::label_at_every_end(std::optional<uint32_t> type_id, bool at_target,
                                                     const common::ReadView& view) const {
  if (!backward_) return std::nullopt;
  std::shared_lock adjacency(forward_.lock());
  std::shared_lock labels(labels_lock_);
  if (dead_ends_.load(std::memory_order_relaxed) != 0) return std::nullopt;
  {
    // An edge deleted after the view is still one of its edges, and no
    // longer counted among the ends.
    std::shared_lock edges(edges_lock_);
    if (max_edge_deleted_ > view.epoch) return std::nullopt;
  }
  std::optional<uint32_t> best;
  for (uint32_t label = 0; label < label_index_.size(); ++label) {
    // Carriers as they stand may not be those of the view.
    if (label_versions_.any(label)) continue;
    if (!end_labels_.all_carry(type_id, at_target ? 0 : 1, label)) continue;
    if (!best || label_index_[label].size() < label_index_[*best].size()) best = label;
  }
  return best;
}

size_t LpgStore::label_count() const {
  std::shared_lock guard(labels_lock_);
  return label_usage_.used();
}

}  // namespace velmora::core
