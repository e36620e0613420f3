// Labels and edge types: interning, adding and removing labels, and the
// before-images label writes keep for readers at older views.
#include "velmora/core/graph/lpg_store_records.h"

#include <mutex>

namespace velmora::core {

// ---- Labels and edge types ----

uint32_t LpgStore::get_or_create_label_id(std::string_view label) { return labels_dict_.intern(label); }

uint32_t LpgStore::get_or_create_edge_type_id(std::string_view edge_type) {
  return edge_types_.intern(edge_type);
}

LpgStore::LabelReaders LpgStore::label_readers() const {
  LabelReaders out{current_epoch(), {}};  // the floor first (see ReaderEpochs)
  for (uint64_t pin : readers_.pinned_below(out.floor)) out.pins.emplace_back(pin);
  return out;
}

EpochId LpgStore::label_stamp(EpochId epoch, TxId tx) const {
  return writes_pending(tx) ? common::pending_epoch(tx) : epoch;
}

void LpgStore::keep_label_change(uint64_t id, const LabelChange& change, const LabelReaders& readers) {
  // A write every reader already reads (committed by the floor, no pin
  // before it) needs no before-image; the older ones of the node may go.
  const bool in_flight = common::is_pending(change.stamp) || change.stamp > readers.floor;
  const bool pinned_before = !readers.pins.empty() && readers.pins.front() < change.stamp;
  if (in_flight || pinned_before) label_versions_.add(id, change);
  if (label_versions_.has_node(id)) label_versions_.prune(id, change.label, readers.floor, readers.pins);
  label_versions_count_.store(label_versions_.size(), std::memory_order_relaxed);
}

void LpgStore::prune_label_versions() {
  const size_t kept = label_versions_count_.load(std::memory_order_relaxed);
  if (kept == 0) return;
  const LabelReaders readers = label_readers();
  const EpochId oldest = readers.pins.empty() ? readers.floor : readers.pins.front();
  // Not while readers hold the labels: the next raise of the epoch tries again.
  std::unique_lock labels(labels_lock_, std::try_to_lock);
  if (!labels.owns_lock()) return;
  // A pass over every image costs their number: it is made when few are
  // kept, when the oldest reader moved on (images may have come free), or
  // once they doubled, so that a long reader does not make every raise of
  // the epoch pay for all it holds.
  constexpr size_t kAlways = 4096;
  if (kept > kAlways && oldest == label_pass_oldest_ && kept < 2 * label_pass_kept_) return;
  label_versions_.prune_all(readers.floor, readers.pins);
  label_pass_oldest_ = oldest;
  label_pass_kept_ = label_versions_.size();
  label_versions_count_.store(label_versions_.size(), std::memory_order_relaxed);
}

// No record is created by transaction 0: its view is the plain one at the epoch.
bool LpgStore::add_label(NodeId id, std::string_view label) { return add_label(id, label, current_epoch(), TxId(0)); }

bool LpgStore::add_label(NodeId id, std::string_view label, EpochId epoch, TxId tx) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  const EpochId stamp = label_stamp(epoch, tx);
  const LabelReaders readers = label_readers();
  // Holding the node map shared across the whole update keeps a concurrent
  // deletion (which takes it exclusively) from interleaving.
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || !node_visible_for(id, *cs, epoch, tx)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  const uint32_t l = labels_dict_.intern(label);
  std::unique_lock labels(labels_lock_);
  if (!label_pool_.insert(*s, l)) return false;
  if (label_index_.size() <= l) label_index_.resize(l + 1);
  label_index_[l].insert(id.value);
  label_usage_.carried({&l, 1});
  keep_label_change(id.value, LabelChange{l, false, stamp, tx}, readers);
  {
    std::lock_guard counts(counts_mutex_);
    node_counts_.group_changed_at(id.value, node_state(id.value, *s), l, +1, stamp);
  }
  note_label_change(id.value, *s, l, true);
  refresh.label = l;
  return true;
}

bool LpgStore::remove_label(NodeId id, std::string_view label) {
  return remove_label(id, label, current_epoch(), TxId(0));
}

bool LpgStore::remove_label(NodeId id, std::string_view label, EpochId epoch, TxId tx) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  const EpochId stamp = label_stamp(epoch, tx);
  const LabelReaders readers = label_readers();
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || !node_visible_for(id, *cs, epoch, tx)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  auto l = labels_dict_.find(label);
  if (!l) return false;
  std::unique_lock labels(labels_lock_);
  if (!label_pool_.erase(*s, *l)) return false;
  if (*l < label_index_.size()) label_index_[*l].erase(id.value);
  keep_label_change(id.value, LabelChange{*l, true, stamp, tx}, readers);
  {
    std::lock_guard counts(counts_mutex_);
    node_counts_.group_changed_at(id.value, node_state(id.value, *s), *l, -1, stamp);
  }
  note_label_change(id.value, *s, *l, false);
  refresh.label = *l;
  return true;
}

}  // namespace velmora::core
