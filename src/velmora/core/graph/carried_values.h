#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/rw_lock.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/id_table.h"

namespace velmora::core {

// One edge's value as a carried list keeps it: the edge's id, with the top
// bit set when the edge has no value of the key (ids stay below 2^63).
struct CarriedValue {
  static constexpr uint64_t kAbsent = uint64_t{1} << 63;
  uint64_t tagged_edge = kAbsent;
  common::Value value;

  uint64_t edge() const noexcept { return tagged_edge & ~kAbsent; }
  bool present() const noexcept { return !(tagged_edge & kAbsent); }
};

// A node's carried values of one key: an entry per entry of the node's group
// of the type in the adjacency index, at the same position.
struct CarriedList {
  std::vector<CarriedValue> entries;
  bool ascending = true;  // edge ids ascend along the list

  // The position of `edge`, or none.
  std::optional<size_t> find(uint64_t edge) const noexcept {
    if (ascending) {
      auto it = std::lower_bound(entries.begin(), entries.end(), edge,
                                 [](const CarriedValue& v, uint64_t e) { return v.edge() < e; });
      if (it != entries.end() && it->edge() == edge) return static_cast<size_t>(it - entries.begin());
      return std::nullopt;
    }
    for (size_t k = 0; k < entries.size(); ++k)
      if (entries[k].edge() == edge) return k;
    return std::nullopt;
  }
};

// A node's carried list of a walk's key (an index into the walk's keys) to be
// made anew, or brought up to the node's group by appending when it is a
// prefix of it.
struct CarriedMend {
  uint32_t key;
  common::NodeId node;
  bool rebuild;
};

// The values of one edge property (`key`) of the edges of one type, per node
// of one adjacency index (`incoming` or outgoing), laid out as that node's
// group of the type: a walk of the group reads them in step with its entries
// instead of looking each edge up by id, a cache miss per edge. A node's list
// is made when a walk first finds it missing or behind its group.
struct CarriedColumn {
  bool incoming = false;
  uint32_t type = 0;
  std::string key;
  IdTable<CarriedList> lists;  // by node id
};

// The carried columns of a store under one lock. Readers of a column hold it
// shared; making, mending, refreshing and dropping columns hold it
// exclusively. Holders of the lock may take the edge property lock after it.
//
// The lists may fall behind the adjacency (edges added, entries given back)
// and are mended by walks that find them so; their values follow every write
// of the property, so an entry whose edge id matches the walk's entry holds
// that edge's value as it stands. A walk takes a value only from such an
// entry, and reads the edge's value by id for any other.
class CarriedValues {
 public:
  explicit CarriedValues(int lock_rank = common::RwLock::kUnranked) : lock_(lock_rank) {}
  CarriedValues(const CarriedValues&) = delete;
  CarriedValues& operator=(const CarriedValues&) = delete;

  common::RwLock& lock() const noexcept { return lock_; }
  // Whether any column exists (read without the lock: writers that find none
  // after their write have nothing to refresh, as a column made later reads
  // the values anew).
  bool any() const noexcept { return count_.load(std::memory_order_acquire) != 0; }

  // With the lock held (exclusively for the writing forms).
  const CarriedColumn* find(bool incoming, uint32_t type, std::string_view key) const noexcept;
  CarriedColumn* find(bool incoming, uint32_t type, std::string_view key) noexcept;
  CarriedColumn& add(bool incoming, uint32_t type, std::string_view key);
  // Calls fn(column) for every column of the type (and key, when given).
  template <class Fn>
  void for_each_of(uint32_t type, std::optional<std::string_view> key, Fn&& fn) {
    for (const auto& c : columns_)
      if (c->type == type && (!key || c->key == *key)) fn(*c);
  }
  // Drops the columns of the key (every column when none).
  void drop(std::optional<std::string_view> key);

  // Entries held and bytes taken by all columns (takes the lock shared).
  struct Footprint {
    uint64_t entries = 0;
    uint64_t bytes = 0;
  };
  Footprint footprint() const;

 private:
  mutable common::RwLock lock_;
  std::vector<std::unique_ptr<CarriedColumn>> columns_;
  std::atomic<size_t> count_{0};
};

}  // namespace velmora::core
