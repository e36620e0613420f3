// Property writes, and their undo.
#include "velmora/core/graph/lpg_store.h"

#include <span>
#include <vector>

namespace velmora::core {

using common::Value;

// ---- Properties ----

VersionStamp LpgStore::write_stamp(EpochId epoch, TxId tx) const {
  // A transaction whose writes are still pending stamps with pending_epoch(tx) rather than the
  // epoch passed in; any other transaction stamps with the given epoch. The tx is kept in both
  // cases.
  if (writes_pending(tx)) return VersionStamp{common::pending_epoch(tx), tx};
  return VersionStamp{epoch, tx};
}

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value) {
  // Forwards to the stamped overload with store_stamp(), so a write with no transaction still
  // leaves a versioned value.
  set_node_property(id, key, std::move(value), store_stamp());
}

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value, const VersionStamp& stamp) {
  // The equality index is refreshed after the write, so it files the node under the value just
  // stored.
  node_props_.set(id, key, std::move(value), &stamp);
  refresh_equality(id, key);
}

void LpgStore::set_created_node_property(NodeId id, std::string_view key, Value value) {
  // Unlike set_node_property, no stamp is passed to node_props_.set. The equality refresh still
  // follows.
  node_props_.set(id, key, std::move(value));
  refresh_equality(id, key);
}

void LpgStore::set_node_properties(std::string_view key, std::span<const uint64_t> ids, std::span<Value> values) {
  const VersionStamp stamp = store_stamp();
  // One stamp covers the whole batch, so every id's new value carries the same version.
  node_props_.set_each(key, ids, values, &stamp);
  // An index files a node by its labels and its last value: once is enough.
  if (equality_indexes_.may_cover(key)) {
    // The ids are turned into NodeIds only when an index may cover the key; otherwise the batch
    // skips the refresh entirely.
    std::vector<NodeId> nodes;
    nodes.reserve(ids.size());
    for (uint64_t id : ids) nodes.push_back(NodeId(id));
    refresh_equality(nodes, key);
  }
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value) {
  set_edge_property(id, key, std::move(value), store_stamp());
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value, const VersionStamp& stamp) {
  // Edge writes refresh the carried columns for the key and then note the property change, in that
  // order, on every set, remove, exchange and restore path.
  edge_props_.set(id, key, std::move(value), &stamp);
  refresh_carried(id, key);
  note_edge_property_change();
}

void LpgStore::set_created_edge_property(EdgeId id, std::string_view key, Value value) {
  // As with set_created_node_property, no stamp is passed to edge_props_.set.
  edge_props_.set(id, key, std::move(value));
  refresh_carried(id, key);
  note_edge_property_change();
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key) {
  return remove_node_property(id, key, store_stamp());
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key, const VersionStamp& stamp) {
  // The refresh runs even when nothing was removed; the result is empty in that case.
  auto removed = node_props_.remove(id, key, &stamp);
  refresh_equality(id, key);
  return removed;
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key) {
  return remove_edge_property(id, key, store_stamp());
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key, const VersionStamp& stamp) {
  auto removed = edge_props_.remove(id, key, &stamp);
  refresh_carried(id, key);
  note_edge_property_change();
  return removed;
}

size_t LpgStore::property_key_count() const {
  return node_props_.key_count() + edge_props_.key_count();
}

std::optional<Value> LpgStore::exchange_node_property(NodeId id, std::string_view key, Value value) {
  return exchange_node_property(id, key, std::move(value), store_stamp());
}

std::optional<Value> LpgStore::exchange_node_property(NodeId id, std::string_view key, Value value,
                                                      const VersionStamp& stamp) {
  // The value that set returns is handed back as the previous value, so a caller can undo the
  // change with restore_node_property.
  auto previous = node_props_.set(id, key, std::move(value), &stamp);
  refresh_equality(id, key);
  return previous;
}

std::optional<Value> LpgStore::exchange_edge_property(EdgeId id, std::string_view key, Value value) {
  return exchange_edge_property(id, key, std::move(value), store_stamp());
}

std::optional<Value> LpgStore::exchange_edge_property(EdgeId id, std::string_view key, Value value,
                                                      const VersionStamp& stamp) {
  auto previous = edge_props_.set(id, key, std::move(value), &stamp);
  refresh_carried(id, key);
  note_edge_property_change();
  return previous;
}

void LpgStore::restore_node_property(NodeId id, std::string_view key, std::optional<Value> previous) {
  // An undo restores at current_epoch(), not at a transaction stamp. Passing an empty previous
  // value is handed to restore as it stands.
  node_props_.restore(id, key, std::move(previous), current_epoch());
  refresh_equality(id, key);
}

void LpgStore::restore_edge_property(EdgeId id, std::string_view key, std::optional<Value> previous) {
  edge_props_.restore(id, key, std::move(previous), current_epoch());
  refresh_carried(id, key);
  note_edge_property_change();
}

void LpgStore::prune_value_versions() {
  // Both property maps are pruned in turn, nodes first.
  node_props_.prune();
  edge_props_.prune();
}

uint64_t LpgStore::value_version_count() const noexcept {
  return node_props_.version_count() + edge_props_.version_count();
}

}  // namespace velmora::core
