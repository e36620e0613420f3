// Property writes, and their undo.
#include "velmora/core/graph/lpg_store.h"

#include <span>
#include <vector>

namespace velmora::core {

using common::Value;

// ---- Properties ----

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value) {
  node_props_.set(id, key, std::move(value));
  refresh_equality(id, key);
}

void LpgStore::set_node_properties(std::string_view key, std::span<const uint64_t> ids, std::span<Value> values) {
  node_props_.set_each(key, ids, values);
  // An index files a node by its labels and its last value: once is enough.
  if (equality_indexes_.may_cover(key)) {
    std::vector<NodeId> nodes;
    nodes.reserve(ids.size());
    for (uint64_t id : ids) nodes.push_back(NodeId(id));
    refresh_equality(nodes, key);
  }
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value) {
  edge_props_.set(id, key, std::move(value));
  refresh_carried(id, key);
  note_edge_property_change();
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key) {
  auto removed = node_props_.remove(id, key);
  refresh_equality(id, key);
  return removed;
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key) {
  auto removed = edge_props_.remove(id, key);
  refresh_carried(id, key);
  note_edge_property_change();
  return removed;
}

size_t LpgStore::property_key_count() const {
  return node_props_.key_count() + edge_props_.key_count();
}

std::optional<Value> LpgStore::exchange_node_property(NodeId id, std::string_view key, Value value) {
  auto previous = node_props_.set(id, key, std::move(value));
  refresh_equality(id, key);
  return previous;
}

std::optional<Value> LpgStore::exchange_edge_property(EdgeId id, std::string_view key, Value value) {
  auto previous = edge_props_.set(id, key, std::move(value));
  refresh_carried(id, key);
  note_edge_property_change();
  return previous;
}

void LpgStore::restore_node_property(NodeId id, std::string_view key, std::optional<Value> previous) {
  if (previous) node_props_.set(id, key, std::move(*previous));
  else node_props_.remove(id, key);
  refresh_equality(id, key);
}

void LpgStore::restore_edge_property(EdgeId id, std::string_view key, std::optional<Value> previous) {
  if (previous) edge_props_.set(id, key, std::move(*previous));
  else edge_props_.remove(id, key);
  refresh_carried(id, key);
  note_edge_property_change();
}

}  // namespace velmora::core
