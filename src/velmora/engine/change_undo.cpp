/*
 * Reverts recorded changes against the store, newest first, so each change is undone on the state
 * that undoing the later ones left. While walking, it tallies how many writes each property column
 * got, both from the changes and from undoing them. Once every change is reverted, those tallies
 * go to the store, which drops a column only if it is empty and got no other writes.
 */
#include "velmora/engine/change_undo.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/container/flat_hash_map.h"

namespace velmora::engine {

namespace {

// Every write a property column received from the changes or from undoing
// them, by (edge column?, key).
class ColumnWrites {
 public:
  // Counts add up across changes, so a key written by several changes carries the sum.
  void add(bool edge, const std::string& key, uint64_t n = 1) { counts_[{edge, key}] += n; }

  // Drops the columns that hold nothing now and got no write from elsewhere.
  void drop_unused(core::LpgStore& store) const {
    for (const auto& [column, writes] : counts_) {
      if (column.first) {
        store.drop_edge_property_key_if_unused(column.second, writes);
      } else {
        store.drop_node_property_key_if_unused(column.second, writes);
      }
    }
  }

 private:
  // Keyed by (is edge column, key), because a node column and an edge column may share a key.
  absl::flat_hash_map<std::pair<bool, std::string>, uint64_t> counts_;
};

// Puts back the value a node's or an edge's property had (none: removes it).
void restore_property(core::LpgStore& store, bool is_edge, uint64_t id, const std::string& key,
                      std::optional<common::Value> previous) {
  if (is_edge) {
    store.restore_edge_property(common::EdgeId(id), key, std::move(previous));
  } else {
    store.restore_node_property(common::NodeId(id), key, std::move(previous));
  }
}

}  // namespace

void undo_changes(core::LpgStore& store, std::span<const execution::Change> changes) {
  namespace change = execution::change;
  ColumnWrites writes;
  // Reverse order matters. For example, if a property was written twice, undoing the second write
  // restores the first write's value, and undoing the first then restores the original.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, change::NodeCreated>) {
            // A creation's properties each filled a column, so each counts as one write before the
            // node goes.
            for (const auto& property : c.properties) writes.add(false, property.first);
            store.discard_created_node(c.id, c.tx);
          } else if constexpr (std::is_same_v<T, change::EdgeCreated>) {
            for (const auto& property : c.properties) writes.add(true, property.first);
            store.discard_created_edge(c.id, c.tx);
          } else if constexpr (std::is_same_v<T, change::NodeDeleted>) {
            for (const auto& entry : c.removal.properties) writes.add(false, entry.key.str());
            store.restore_deleted_node(c.id, c.removal);
          } else if constexpr (std::is_same_v<T, change::EdgeDeleted>) {
            for (const auto& entry : c.removal.properties) writes.add(true, entry.key.str());
            store.restore_deleted_edge(c.id, c.removal);
          } else if constexpr (std::is_same_v<T, change::PropertyWritten>) {
            // With a previous value, the column got the write and now the restore, so 2. Without
            // one, the restore removes the value, leaving only the write, so 1.
            writes.add(c.is_edge, c.key, c.previous ? 2 : 1);
            restore_property(store, c.is_edge, c.id, c.key, c.previous);
          } else if constexpr (std::is_same_v<T, change::PropertyRemoved>) {
            writes.add(c.is_edge, c.key);
            restore_property(store, c.is_edge, c.id, c.key, c.previous);
          } else if constexpr (std::is_same_v<T, change::LabelAdded>) {
            // Label changes touch no property column, so they add no writes.
            store.restore_node_label(c.id, c.label, false);
          } else if constexpr (std::is_same_v<T, change::LabelRemoved>) {
            store.restore_node_label(c.id, c.label, true);
          }
        },
        *it);
  }
  // Called only after every change is reverted, so a column is judged on its final contents.
  writes.drop_unused(store);
}

}  // namespace velmora::engine
