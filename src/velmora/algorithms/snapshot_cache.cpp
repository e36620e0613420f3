#include "velmora/algorithms/snapshot_cache.h"

#include <bit>

#include "velmora/algorithms/store_snapshot.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {

std::shared_ptr<SnapshotCache> SnapshotCache::of(const core::LpgStore& store) {
  return store.attachment().get_or_make([] { return std::make_shared<SnapshotCache>(); });
}

std::shared_ptr<const GraphSnapshot> SnapshotCache::snapshot(const core::LpgStore& store) {
  auto current = [&](uint64_t count, common::EpochId epoch) -> std::shared_ptr<const GraphSnapshot> {
    std::lock_guard guard(mutex_);
    if (snapshot_ && graph_count_ == count && epoch_ == epoch) return snapshot_;
    return nullptr;
  };
  // The count before the epoch: a write that raises both is then either seen
  // whole or tags the result as older than itself.
  uint64_t count = store.graph_change_count();
  common::EpochId epoch = store.current_epoch();
  if (auto kept = current(count, epoch)) return kept;

  std::lock_guard build(build_mutex_);
  count = store.graph_change_count();
  // Pinned while the build reads at it: the store gives back nothing it may still see.
  const core::ReaderEpochs::Pin pin = store.readers().pin([&] { return store.current_epoch(); });
  epoch = pin.epoch();
  if (auto kept = current(count, epoch)) return kept;
  {
    // The stale snapshot goes before the new one is built (callers still
    // using it keep their own reference).
    std::lock_guard guard(mutex_);
    snapshot_.reset();
    values_.clear();
  }
  auto fresh = std::make_shared<const GraphSnapshot>(build_snapshot_at(store, epoch));
  std::lock_guard guard(mutex_);
  snapshot_ = fresh;
  graph_count_ = count;
  epoch_ = epoch;
  return fresh;
}

std::optional<EdgeValues> SnapshotCache::values(const GraphSnapshot& g, std::string_view name, double fallback,
                                                uint64_t count) const {
  std::lock_guard guard(mutex_);
  if (snapshot_.get() != &g) return std::nullopt;
  for (const KeptValues& kept : values_) {
    // Fallbacks compare by bits: a NaN fallback finds its own entry.
    if (kept.name == name && kept.count == count &&
        std::bit_cast<uint64_t>(kept.fallback) == std::bit_cast<uint64_t>(fallback)) {
      return kept.values;
    }
  }
  return std::nullopt;
}

void SnapshotCache::keep_values(const GraphSnapshot& g, std::string_view name, double fallback, uint64_t count,
                                const EdgeValues& values) {
  std::lock_guard guard(mutex_);
  if (snapshot_.get() != &g) return;
  std::erase_if(values_, [&](const KeptValues& kept) {
    return kept.name == name && std::bit_cast<uint64_t>(kept.fallback) == std::bit_cast<uint64_t>(fallback);
  });
  if (values_.size() >= kMaxKeptValues) values_.erase(values_.begin());
  values_.push_back(KeptValues{std::string(name), fallback, count, values});
}

}  // namespace velmora::algorithms
