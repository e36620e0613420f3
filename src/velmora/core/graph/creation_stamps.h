#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/ids.h"

namespace velmora::core {

// The (creation epoch, creating transaction) pairs of a table's records.
// Records made together share one (a load, a transaction's work, the direct
// writes between two commits), so a record keeps the 4-byte index of its pair
// here instead of the pair. A pair is looked for among the few added last,
// which finds it for records made in runs; one made elsewhere is added again.
// When the list is full, the owner compacts it to the pairs its records use.
// Not thread-safe: the owner guards it with the lock of its records.
class CreationStamps {
 public:
  struct Stamp {
    common::EpochId epoch;
    common::TxId tx;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  explicit CreationStamps(size_t limit = size_t{UINT32_MAX}) : limit_(limit) {}

  // The index of `s`; none when the list is full and holds no recent match.
  std::optional<uint32_t> find_or_add(Stamp s) {
    const size_t n = stamps_.size();
    for (size_t back = 1; back <= kRecent && back <= n; ++back) {
      if (stamps_[n - back] == s) return static_cast<uint32_t>(n - back);
    }
    if (n >= limit_) return std::nullopt;
    stamps_.push_back(s);
    return static_cast<uint32_t>(n);
  }

  const Stamp& operator[](uint32_t index) const noexcept { return stamps_[index]; }
  size_t size() const noexcept { return stamps_.size(); }

  // Keeps one copy of each pair that a record uses: for_each_index(fn) calls
  // fn(uint32_t& index) for the index of every record that holds one, and fn
  // rewrites it.
  template <class ForEachIndex>
  void compact(ForEachIndex&& for_each_index) {
    std::vector<Stamp> kept;
    absl::flat_hash_map<uint64_t, absl::flat_hash_map<uint64_t, uint32_t>> where;  // epoch -> tx -> index
    for_each_index([&](uint32_t& index) {
      const Stamp s = stamps_[index];
      auto [it, added] = where[s.epoch.value].try_emplace(s.tx.value, static_cast<uint32_t>(kept.size()));
      if (added) kept.push_back(s);
      index = it->second;
    });
    stamps_ = std::move(kept);
  }

  size_t bytes() const noexcept { return stamps_.capacity() * sizeof(Stamp); }

 private:
  static constexpr size_t kRecent = 4;
  size_t limit_;
  std::vector<Stamp> stamps_;
};

}  // namespace velmora::core
