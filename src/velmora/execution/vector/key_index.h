#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

// A hash map from ValueKeys to values of type V. Keys of one Int64 cell, keys
// of one String cell, other scalar keys and byte-form keys live in separate
// tables (keys of different tables are never equal).
template <class V>
class KeyMap {
 public:
  // The entry of `key`, default-constructed when new; `inserted` tells which.
  std::pair<V*, bool> insert(const ValueKey& key) {
    if (key.is_scalar()) {
      if (key.scalar().kind == common::Value::Kind::Int64) {
        return insert_int64(static_cast<int64_t>(key.scalar().bits));
      }
      auto [it, inserted] = scalars_.try_emplace(key.scalar());
      return {&it->second, inserted};
    }
    if (auto text = key.single_text()) return insert_text(*text);
    if (auto it = encoded_.find(key.bytes()); it != encoded_.end()) return {&it->second, false};
    auto [it, inserted] = encoded_.try_emplace(std::string(key.bytes()));
    return {&it->second, inserted};
  }

  // The same for the key of one Int64 cell.
  std::pair<V*, bool> insert_int64(int64_t i) {
    auto [it, inserted] = ints_.try_emplace(i);
    return {&it->second, inserted};
  }
  // The same for the key of one String cell.
  std::pair<V*, bool> insert_text(std::string_view text) {
    if (auto it = texts_.find(text); it != texts_.end()) return {&it->second, false};
    auto [it, inserted] = texts_.try_emplace(std::string(text));
    return {&it->second, inserted};
  }

  V* find_int64(int64_t i) {
    auto it = ints_.find(i);
    return it == ints_.end() ? nullptr : &it->second;
  }

  V* find(const ValueKey& key) {
    if (key.is_scalar()) {
      if (key.scalar().kind == common::Value::Kind::Int64) return find_int64(static_cast<int64_t>(key.scalar().bits));
      auto it = scalars_.find(key.scalar());
      return it == scalars_.end() ? nullptr : &it->second;
    }
    if (auto text = key.single_text()) {
      auto it = texts_.find(*text);
      return it == texts_.end() ? nullptr : &it->second;
    }
    auto it = encoded_.find(key.bytes());
    return it == encoded_.end() ? nullptr : &it->second;
  }
  const V* find(const ValueKey& key) const { return const_cast<KeyMap*>(this)->find(key); }

  // A key as the map holds it, to find or add in a map of the same kind (see
  // insert_held); its text or bytes are the map's, valid while it is unchanged.
  struct HeldKey {
    enum class Table : uint8_t { Int, Scalar, Text, Encoded };
    uint64_t bits = 0;                                    // Int: the integer; Scalar: the payload
    std::string_view bytes;                               // Text, Encoded
    common::Value::Kind kind = common::Value::Kind::Null; // Scalar
    Table table = Table::Int;
  };

  // Calls f(key, hash, value) for every entry, in no defined order. `hash`
  // depends on the key alone: equal keys of two maps have equal hashes.
  template <class F>
  void for_each_held(F&& f) const {
    using Table = typename HeldKey::Table;
    for (const auto& [k, v] : ints_) {
      f(HeldKey{static_cast<uint64_t>(k), {}, common::Value::Kind::Int64, Table::Int}, absl::HashOf(k), v);
    }
    for (const auto& [k, v] : scalars_) f(HeldKey{k.bits, {}, k.kind, Table::Scalar}, ScalarHash{}(k), v);
    for (const auto& [k, v] : texts_) f(HeldKey{0, k, common::Value::Kind::String, Table::Text}, BytesHash{}(k), v);
    for (const auto& [k, v] : encoded_) {
      f(HeldKey{0, k, common::Value::Kind::Null, Table::Encoded}, BytesHash{}(k) ^ 0x5bd1e995u, v);
    }
  }

  // The entry of a key another map holds, default-constructed when new.
  std::pair<V*, bool> insert_held(const HeldKey& key) {
    switch (key.table) {
      case HeldKey::Table::Int: return insert_int64(static_cast<int64_t>(key.bits));
      case HeldKey::Table::Scalar: {
        auto [it, inserted] = scalars_.try_emplace(ScalarKey{key.bits, key.kind});
        return {&it->second, inserted};
      }
      case HeldKey::Table::Text: return insert_text(key.bytes);
      case HeldKey::Table::Encoded: break;
    }
    if (auto it = encoded_.find(key.bytes); it != encoded_.end()) return {&it->second, false};
    auto [it, inserted] = encoded_.try_emplace(std::string(key.bytes));
    return {&it->second, inserted};
  }

  // Whether the map holds a key another map holds.
  bool holds(const HeldKey& key) const {
    switch (key.table) {
      case HeldKey::Table::Int: return ints_.contains(static_cast<int64_t>(key.bits));
      case HeldKey::Table::Scalar: return scalars_.contains(ScalarKey{key.bits, key.kind});
      case HeldKey::Table::Text: return texts_.contains(key.bytes);
      case HeldKey::Table::Encoded: break;
    }
    return encoded_.contains(key.bytes);
  }

  // Calls f(value) for every entry, in no defined order.
  template <class F>
  void for_each_value(F&& f) {
    for (auto& [k, v] : ints_) f(v);
    for (auto& [k, v] : scalars_) f(v);
    for (auto& [k, v] : texts_) f(v);
    for (auto& [k, v] : encoded_) f(v);
  }

  size_t size() const noexcept { return ints_.size() + scalars_.size() + texts_.size() + encoded_.size(); }
  void clear() {
    ints_.clear();
    scalars_.clear();
    texts_.clear();
    encoded_.clear();
  }

 private:
  struct ScalarHash {
    size_t operator()(const ScalarKey& k) const noexcept {
      // One word to hash: the kind spread over the high bits.
      return absl::Hash<uint64_t>{}(k.bits + static_cast<uint64_t>(k.kind) * 0x9E3779B97F4A7C15ull);
    }
  };
  // Transparent hashing, so that lookups take the key's bytes without a copy.
  struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return absl::Hash<std::string_view>{}(s); }
  };
  struct BytesEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  absl::flat_hash_map<int64_t, V> ints_;
  absl::flat_hash_map<ScalarKey, V, ScalarHash> scalars_;
  absl::flat_hash_map<std::string, V, BytesHash, BytesEq> texts_;
  absl::flat_hash_map<std::string, V, BytesHash, BytesEq> encoded_;
};

// Numbers distinct keys densely (0, 1, 2, ... in order of first insertion), so
// that callers keep per-key data in plain arrays.
class KeyIndex {
 public:
  struct Slot {
    uint32_t index;
    bool inserted;
  };

  // The key's number; a new key gets the next one.
  Slot insert(const ValueKey& key) {
    auto [entry, inserted] = map_.insert(key);
    if (inserted) *entry = size_++;
    return {*entry, inserted};
  }
  Slot insert_int64(int64_t i) {
    auto [entry, inserted] = map_.insert_int64(i);
    if (inserted) *entry = size_++;
    return {*entry, inserted};
  }
  std::optional<uint32_t> find(const ValueKey& key) const {
    const uint32_t* entry = map_.find(key);
    return entry ? std::optional<uint32_t>(*entry) : std::nullopt;
  }

  size_t size() const noexcept { return size_; }
  void clear() {
    map_.clear();
    size_ = 0;
  }

 private:
  KeyMap<uint32_t> map_;
  uint32_t size_ = 0;
};

}  // namespace velmora::execution
