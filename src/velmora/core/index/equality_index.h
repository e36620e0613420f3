#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "velmora/common/ids.h"

namespace velmora::core {

// The nodes of one label filed by the equality key (equality_key.h) of one
// property's value: each node under at most one key. Most keys hold a single
// node, kept inline; a key with several keeps them in a set of its own.
// Not thread-safe: EqualityIndexes guards it.
class EqualityIndex {
 public:
  // Files `node` under `key`, or takes it out of the index when `key` is
  // none, leaving the key it was filed under before.
  void file(uint64_t node, std::optional<uint64_t> key);
  // Room for `nodes` nodes under as many keys.
  void reserve(size_t nodes);
  // Appends the nodes filed under `key`.
  void append(uint64_t key, std::vector<common::NodeId>& out) const;

  // The (node, key) pairs filed, ascending by node (diagnostics and tests).
  std::vector<std::pair<uint64_t, uint64_t>> filed() const;

  size_t size() const noexcept { return key_of_.size(); }
  // Memory held, in bytes (tables at their capacity).
  size_t bytes() const noexcept;

 private:
  // A key's entry: a node id, or kShared | the position of its set in shared_.
  static constexpr uint64_t kShared = uint64_t{1} << 63;  // node ids stay below it

  void add(uint64_t node, uint64_t key);
  void take(uint64_t node, uint64_t key);

  absl::flat_hash_map<uint64_t, uint64_t> key_of_;    // node -> its key
  absl::flat_hash_map<uint64_t, uint64_t> entry_of_;  // key -> its entry
  std::vector<absl::flat_hash_set<uint64_t>> shared_;
  std::vector<uint64_t> free_shared_;  // positions of emptied sets
};

}  // namespace velmora::core
