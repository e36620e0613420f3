#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/common/fork_guard.h"
#include "velmora/common/ids.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::algorithms {

// What the library keeps with a store: the latest snapshot, tagged with the
// store's graph change count and the epoch it was built at, and the edge
// values read for it, tagged with the edge property change count. Counts are
// read before the data is built from the store, so data built while a write
// runs is tagged as older than that write and is built again next time.
class SnapshotCache {
 public:
  // The cache kept with `store` (made on first use).
  static std::shared_ptr<SnapshotCache> of(const core::LpgStore& store);

  // The kept snapshot when the store has not changed since it was built;
  // otherwise builds (one thread at a time; others wait for its result).
  std::shared_ptr<const GraphSnapshot> snapshot(const core::LpgStore& store);

  // Values read for `g` under the given name and fallback when `g` is the kept
  // snapshot and the edge properties are still at `count`.
  std::optional<EdgeValues> values(const GraphSnapshot& g, std::string_view name, double fallback,
                                   uint64_t count) const;
  void keep_values(const GraphSnapshot& g, std::string_view name, double fallback, uint64_t count,
                   const EdgeValues& values);

 private:
  struct KeptValues {
    std::string name;
    double fallback = 0.0;
    uint64_t count = 0;
    EdgeValues values;
  };
  // A few names at once (weights, capacities, costs).
  static constexpr size_t kMaxKeptValues = 4;

  // One build at a time; a forked child does not wait for a build of a thread it lacks.
  common::ChildResetMutex<std::mutex> build_mutex_;
  mutable common::ForkGuardedMutex<std::mutex> mutex_{common::kForkOrderSnapshotCache};  // guards the fields below
  std::shared_ptr<const GraphSnapshot> snapshot_;
  uint64_t graph_count_ = 0;
  common::EpochId epoch_;
  std::vector<KeptValues> values_;  // for snapshot_, least recently kept first
};

}  // namespace velmora::algorithms
