#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "velmora/common/ids.h"
#include "velmora/common/read_view.h"
#include "velmora/common/version_chain.h"
#include "velmora/common/value.h"

namespace velmora::core {

// Who made a change, and as of when readers see it: the epoch it is
// published at (a commit epoch, or the epoch a write unit raises the store
// to), or the writer's pending epoch until its commit restamps it.
struct VersionStamp {
  common::EpochId epoch;
  common::TxId writer = common::kSystemTx;
};

// One in-place write of a value: the value it replaced (none when there was
// none) and the write's stamp.
struct PropertyVersion {
  VersionStamp stamp;
  std::optional<common::Value> before;
};

// The versions of one entity's value of one key, in the order they were
// written (oldest first).
using VersionList = absl::InlinedVector<PropertyVersion, 1>;

// The value a reader at `view` reads, given the value as it stands
// (`current`, nullptr for none): walking the writes newest first, every
// write the view does not see hands back the value it replaced.
inline const common::Value* value_at_view(const VersionList& list, const common::Value* current,
                                          const common::ReadView& view) noexcept {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (common::change_visible(it->stamp.epoch, it->stamp.writer, view)) break;
    current = it->before ? &*it->before : nullptr;
  }
  return current;
}

// The versions of one property column, by entity id.
struct ColumnVersions {
  absl::flat_hash_map<uint64_t, VersionList> by_id;
  uint64_t newest = 0;  // at least every stamp held (pending ones included)

  // Whether a reader at `view` may read something else than the values as
  // they stand: false settles a whole batch with one test.
  bool may_differ(const common::ReadView& view) const noexcept {
    return newest > view.epoch.value && !by_id.empty();
  }
  const VersionList* find(uint64_t id) const noexcept {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &it->second;
  }
};

// Keeps of `list` only the versions a reader may still need: every version
// stamped after `floor` (the epoch new readers read at: those are not
// published yet), and for each epoch of `readers` (ascending, all below
// `floor`) the oldest version stamped after it, which is where that
// reader's walk ends. Returns how many versions were dropped.
size_t prune_versions(VersionList& list, std::span<const uint64_t> readers, uint64_t floor);

}  // namespace velmora::core
