// Labels and edge types: interning, adding and removing labels.
#include "velmora/core/graph/lpg_store_records.h"

#include <mutex>

namespace velmora::core {

// ---- Labels and edge types ----

uint32_t LpgStore::get_or_create_label_id(std::string_view label) { return labels_dict_.intern(label); }

uint32_t LpgStore::get_or_create_edge_type_id(std::string_view edge_type) {
  return edge_types_.intern(edge_type);
}

// No record is created by transaction 0: its view is the plain one at the epoch.
bool LpgStore::add_label(NodeId id, std::string_view label) { return add_label(id, label, current_epoch(), TxId(0)); }

bool LpgStore::add_label(NodeId id, std::string_view label, EpochId epoch, TxId tx) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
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
  node_counts_.group_changed(node_state(id.value, *s), l, +1);
  note_label_change(id.value, *s, l, true);
  refresh.label = l;
  return true;
}

bool LpgStore::remove_label(NodeId id, std::string_view label) {
  return remove_label(id, label, current_epoch(), TxId(0));
}

bool LpgStore::remove_label(NodeId id, std::string_view label, EpochId epoch, TxId tx) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || !node_visible_for(id, *cs, epoch, tx)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  auto l = labels_dict_.find(label);
  if (!l) return false;
  std::unique_lock labels(labels_lock_);
  if (!label_pool_.erase(*s, *l)) return false;
  if (*l < label_index_.size()) label_index_[*l].erase(id.value);
  node_counts_.group_changed(node_state(id.value, *s), *l, -1);
  note_label_change(id.value, *s, *l, false);
  refresh.label = *l;
  return true;
}

}  // namespace velmora::core
