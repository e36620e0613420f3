#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/common/ids.h"
#include "velmora/common/rw_lock.h"
#include "velmora/core/index/equality_index.h"
#include "velmora/core/index/equality_key.h"

namespace velmora::core {

// The equality indexes of a store, one per (label id, property key) that a
// lookup asked for, behind one reader-writer lock. The store fills an index
// when it is first asked for and refreshes the nodes every write touches;
// the indexes hold no data of their own beyond what the store can rebuild.
//
// An index is registered before it is filled, both under the exclusive
// lock, and writers look for indexes only after their change is made: a
// writer that finds no index made its change before the fill read the store,
// and one that finds it refreshes the node afterwards.
class EqualityIndexes {
 public:
  // While one lives, the lookups made on its thread do not count toward
  // building an index: those of a statement run again after its first run's
  // answer was dropped, which counted them already.
  class UncountedLookups {
   public:
    UncountedLookups() noexcept : previous_(std::exchange(uncounted_, true)) {}
    ~UncountedLookups() { uncounted_ = previous_; }
    UncountedLookups(const UncountedLookups&) = delete;
    UncountedLookups& operator=(const UncountedLookups&) = delete;

   private:
    bool previous_;
  };

  // The index a refresh brings in line with the store.
  struct Target {
    uint32_t label;
    std::string_view key;
    EqualityIndex* index;
  };
  using Targets = absl::InlinedVector<Target, 4>;

  explicit EqualityIndexes(int lock_rank) : lock_(lock_rank) {}
  EqualityIndexes(const EqualityIndexes&) = delete;
  EqualityIndexes& operator=(const EqualityIndexes&) = delete;

  // True while no index exists; writers skip the refresh then. Read it only
  // after the change it would refresh.
  bool none() const noexcept { return built_.load(std::memory_order_acquire) == 0; }
  // False when no index has the key (true may be wrong); read likewise.
  bool may_cover(std::string_view key) const noexcept {
    return (keys_.load(std::memory_order_acquire) & key_bit(key)) != 0;
  }

  // Appends the nodes filed under the probe's keys in the index of (label,
  // key); false, appending nothing, when that index does not exist.
  bool find(uint32_t label, std::string_view key, const EqualityProbe& probe, std::vector<common::NodeId>& out) const {
    std::shared_lock guard(lock_);
    const Entry* entry = entry_of(label, key);
    if (!entry) return false;
    for (uint64_t k : probe) entry->index.append(k, out);
    return true;
  }

  // As find, first building the index of (label, key) when it does not
  // exist: fill(index) files every node in the new index. fill runs under
  // the exclusive lock, after the index is registered.
  template <class Fill>
  void build_and_find(uint32_t label, std::string_view key, const EqualityProbe& probe,
                      std::vector<common::NodeId>& out, Fill&& fill) {
    std::unique_lock guard(lock_);
    Entry* entry = entry_of(label, key);
    if (!entry) {
      fill(make(label, key));
      entry = entries_.back().get();
    }
    for (uint64_t k : probe) entry->index.append(k, out);
  }

  // Whether a lookup of (label, key), whose index does not exist, is to read
  // the key's values rather than build the index: the first
  // kLookupsBeforeBuilding of a pair do, so that a pair looked up once or
  // twice (the first lookup after opening, say) never waits for a build,
  // which costs some ten such reads.
  bool read_instead_of_building(uint32_t label, std::string_view key) {
    std::unique_lock guard(lock_);
    if (uncounted_) return !entry_of(label, key);
    if (entry_of(label, key)) return false;  // built meanwhile
    for (auto& [l, k, n] : lookups_) {
      if (l == label && k == key) return ++n <= kLookupsBeforeBuilding;
    }
    lookups_.emplace_back(label, std::string(key), 1);
    return true;
  }

  // The (label, key) of every index, in the order they were made.
  std::vector<std::pair<uint32_t, std::string>> held() const {
    std::shared_lock guard(lock_);
    std::vector<std::pair<uint32_t, std::string>> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.emplace_back(e->label, e->key);
    return out;
  }

  // Calls fill(index) under the exclusive lock with the index of (label,
  // key), made empty first when it does not exist: for a store being loaded,
  // which no writer changes yet.
  template <class Fill>
  void load(uint32_t label, std::string_view key, Fill&& fill) {
    std::unique_lock guard(lock_);
    fill(make(label, key));
  }

  // Calls fn(index) under a shared lock with the index of (label, key);
  // false when it does not exist (diagnostics and tests).
  template <class Fn>
  bool inspect(uint32_t label, std::string_view key, Fn&& fn) const {
    std::shared_lock guard(lock_);
    const Entry* entry = entry_of(label, key);
    if (entry) fn(entry->index);
    return entry != nullptr;
  }

  // Calls refresh(targets) under the exclusive lock with the indexes of
  // `key` (of every key when none) and `label` (of every label when none),
  // when there are any. Without a key, a shared look comes first (a write of
  // a key passed may_cover, so an index probably has it).
  template <class Refresh>
  void refresh(std::optional<std::string_view> key, std::optional<uint32_t> label, Refresh&& refresh) {
    if (!key) {
      std::shared_lock guard(lock_);
      if (!any_of(key, label)) return;
    }
    std::unique_lock guard(lock_);
    Targets targets;
    for (const auto& e : entries_) {
      if (matches(*e, key, label)) targets.push_back(Target{e->label, e->key, &e->index});
    }
    if (!targets.empty()) refresh(targets);
  }

  // Memory held by every index, in bytes.
  size_t bytes() const {
    std::shared_lock guard(lock_);
    size_t total = entries_.capacity() * sizeof(entries_[0]);
    for (const auto& e : entries_) total += sizeof(Entry) + e->key.capacity() + e->index.bytes();
    return total;
  }

 private:
  struct Entry {
    Entry(uint32_t l, std::string k) : label(l), key(std::move(k)) {}
    uint32_t label;
    std::string key;
    EqualityIndex index;
  };

  static bool matches(const Entry& e, std::optional<std::string_view> key, std::optional<uint32_t> label) {
    return (!key || e.key == *key) && (!label || e.label == *label);
  }
  bool any_of(std::optional<std::string_view> key, std::optional<uint32_t> label) const {
    for (const auto& e : entries_) {
      if (matches(*e, key, label)) return true;
    }
    return false;
  }
  // The index of (label, key), registered empty when there is none (the
  // exclusive lock held).
  EqualityIndex& make(uint32_t label, std::string_view key) {
    if (Entry* entry = entry_of(label, key)) return entry->index;
    entries_.push_back(std::make_unique<Entry>(label, std::string(key)));
    keys_.fetch_or(key_bit(key), std::memory_order_release);
    built_.fetch_add(1, std::memory_order_release);
    return entries_.back()->index;
  }
  Entry* entry_of(uint32_t label, std::string_view key) const {
    for (const auto& e : entries_) {
      if (e->label == label && e->key == key) return e.get();
    }
    return nullptr;
  }

  // One of 64 bits per key, set for the keys of the indexes.
  static uint64_t key_bit(std::string_view key) noexcept {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : key) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    return uint64_t{1} << (h >> 58);
  }

  static constexpr uint32_t kLookupsBeforeBuilding = 2;
  static inline thread_local bool uncounted_ = false;

  mutable common::RwLock lock_;
  std::vector<std::unique_ptr<Entry>> entries_;
  // Lookups so far of pairs without an index.
  std::vector<std::tuple<uint32_t, std::string, uint32_t>> lookups_;
  std::atomic<uint32_t> built_{0};
  std::atomic<uint64_t> keys_{0};
};

}  // namespace velmora::core
