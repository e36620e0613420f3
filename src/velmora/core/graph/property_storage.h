#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/rw_lock.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/id_table.h"
#include "velmora/core/index/zone_map.h"

namespace velmora::core {

// One entity's value in a column; `present` tells a stored Null from no value.
struct PropertySlot {
  common::Value value;
  bool present = false;
};

// One column per property key: the key's values by entity id, with a summary.
struct PropertyColumn {
  common::PropertyKey key;
  ZoneMapEntry zone_map;
  IdTable<PropertySlot, 10> values;
  uint64_t live = 0;     // entities that currently hold a value
  bool removed = false;  // a value was ever taken out
};

// Column-per-key property store of nodes or of edges, keyed by raw 64-bit ids.
// One reader-writer lock covers every column. Values are not versioned.
class PropertyColumns {
 public:
  PropertyColumns() = default;
  PropertyColumns(const PropertyColumns&) = delete;
  PropertyColumns& operator=(const PropertyColumns&) = delete;

  // Writes the value; returns the value it replaced, if any.
  std::optional<common::Value> set(uint64_t id, std::string_view key, common::Value value);
  // Takes the value out; none when the column or the value does not exist.
  std::optional<common::Value> remove(uint64_t id, std::string_view key);
  std::optional<common::Value> get(uint64_t id, std::string_view key) const;
  // Every value of the entity, sorted by key.
  std::vector<common::MapEntry> get_all(uint64_t id) const;
  // Takes every value of the entity out (sorted by key) and marks the columns
  // that lost one as `removed`.
  std::vector<common::MapEntry> remove_all(uint64_t id);
  // Drops values stored under an id before its entity existed. Cheap for ids
  // past every id ever written.
  void clear_for_new_entity(uint64_t id);
  size_t key_count() const;

  // Id of a key in this storage, or none when it was never written.
  std::optional<uint32_t> find_key(std::string_view key) const;
  // The column's summary and removal flag (diagnostics and tests).
  std::optional<ZoneMapEntry> zone_map(std::string_view key) const;
  std::optional<bool> column_removed(std::string_view key) const;

  // Under one shared lock, calls fn(i, const Value* or nullptr) for each ids[i].
  template <class IdT, class Fn>
  void visit(std::span<const IdT> ids, std::string_view key, Fn&& fn) const {
    std::shared_lock guard(lock_);
    const PropertyColumn* column = find_column(key);
    if (!column || column->live == 0) {
      for (size_t i = 0; i < ids.size(); ++i) fn(i, nullptr);
      return;
    }
    typename IdTable<PropertySlot, 10>::Cursor cursor(column->values);
    for (size_t i = 0; i < ids.size(); ++i) {
      const PropertySlot* slot = cursor.find(raw(ids[i]));
      fn(i, slot && slot->present ? &slot->value : nullptr);
    }
  }

 private:
  template <class IdT>
  static uint64_t raw(IdT id) noexcept {
    if constexpr (std::is_integral_v<IdT>) return id; else return id.value;
  }
  const PropertyColumn* find_column(std::string_view key) const;
  PropertyColumn& column_for_write(std::string_view key);
  // Value of the column's slot for id; removes it. Caller holds the lock.
  std::optional<common::Value> take(PropertyColumn& column, uint64_t id);

  mutable common::RwLock lock_;
  absl::flat_hash_map<std::string_view, uint32_t> key_ids_;  // views into columns' keys
  std::vector<std::unique_ptr<PropertyColumn>> columns_;    // by key id
  std::vector<uint32_t> by_name_;                            // key ids sorted by name
  std::atomic<uint64_t> id_limit_{0};                        // 1 + highest id ever written
};

// The typed face of PropertyColumns for node or edge ids.
template <class Id>
class PropertyStorage {
 public:
  std::optional<common::Value> set(Id id, std::string_view key, common::Value value) {
    return columns_.set(id.value, key, std::move(value));
  }
  std::optional<common::Value> remove(Id id, std::string_view key) {
    return columns_.remove(id.value, key);
  }
  std::optional<common::Value> get(Id id, std::string_view key) const {
    return columns_.get(id.value, key);
  }
  std::vector<common::MapEntry> get_all(Id id) const { return columns_.get_all(id.value); }
  std::vector<common::MapEntry> remove_all(Id id) { return columns_.remove_all(id.value); }
  void clear_for_new_entity(Id id) { columns_.clear_for_new_entity(id.value); }
  size_t key_count() const { return columns_.key_count(); }
  std::optional<uint32_t> find_key(std::string_view key) const { return columns_.find_key(key); }
  std::optional<ZoneMapEntry> zone_map(std::string_view key) const { return columns_.zone_map(key); }
  std::optional<bool> column_removed(std::string_view key) const {
    return columns_.column_removed(key);
  }
  template <class Fn>
  void visit(std::span<const Id> ids, std::string_view key, Fn&& fn) const {
    columns_.visit(ids, key, std::forward<Fn>(fn));
  }

 private:
  PropertyColumns columns_;
};

}  // namespace velmora::core
