/*
 * Performs single reads of a node or edge at the store's current epoch, most of them testing
 * visibility there first and giving none when the record is hidden. It also tests for an edge at
 * an explicit epoch and transaction, walking a node's adjacency until the first qualifying edge.
 */
#include "velmora/execution/expression/graph_access.h"

#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::Value;

std::optional<Value> current_node_property(const core::LpgStore& store, common::NodeId id, std::string_view key) {
  // current_epoch is read anew at each call, so two reads can see different epochs while writers
  // commit.
  if (!store.is_node_visible_at(id, store.current_epoch())) return std::nullopt;
  return store.get_node_property(id, key);
}

std::optional<Value> current_edge_property(const core::LpgStore& store, common::EdgeId id, std::string_view key) {
  if (!store.is_edge_visible_at(id, store.current_epoch())) return std::nullopt;
  return store.get_edge_property(id, key);
}

std::optional<std::vector<Value>> current_node_labels(const core::LpgStore& store, common::NodeId id) {
  if (!store.is_node_visible_at(id, store.current_epoch())) return std::nullopt;
  std::vector<Value> out;
  for (auto& name : store.node_labels(id)) out.push_back(Value::string(std::move(name)));
  return out;
}

std::optional<bool> current_node_has_label(const core::LpgStore& store, common::NodeId id, std::string_view label) {
  if (!store.is_node_visible_at(id, store.current_epoch())) return std::nullopt;
  return store.node_has_label(id, label);
}

std::optional<Value> current_edge_type(const core::LpgStore& store, common::EdgeId id) {
  auto name = store.edge_type(id);
  if (!name) return std::nullopt;
  return Value::string(std::move(*name));
}

bool has_visible_edge(const core::LpgStore& store, common::NodeId node, common::EdgeDirection direction,
                      const std::optional<std::string>& edge_type, common::EpochId epoch, common::TxId tx) {
  std::optional<uint32_t> wanted;
  if (edge_type) {
    // The type name is resolved to an id once, so the walk compares ids instead of names.
    wanted = store.find_edge_type_id(*edge_type);
    if (!wanted) return false;  // a type no edge ever had
  }
  bool found = false;
  // The callback returns true to skip an edge and false once a match is found, with found
  // recording the match.
  store.for_each_edge(node, direction, [&](common::NodeId other, common::EdgeId edge) {
    auto record = store.get_edge_record(edge, epoch, tx);
    if (!record || (wanted && record->type_id != *wanted)) return true;
    // An edge counts only when its other endpoint is also visible at (epoch, tx).
    if (!store.is_node_visible(other, epoch, tx)) return true;
    found = true;
    return false;
  });
  return found;
}

}  // namespace velmora::execution
