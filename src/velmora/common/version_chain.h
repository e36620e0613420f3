#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "velmora/common/ids.h"

namespace velmora::common {

// A version a transaction other than the system one creates is stamped with
// its pending epoch until the transaction commits: above every epoch a reader
// reads at, so that no reader but the transaction itself (rule 2) sees it.
// The commit stamps it with the commit epoch.
inline constexpr uint64_t kPendingEpochBase = uint64_t{1} << 62;
constexpr EpochId pending_epoch(TxId tx) noexcept { return EpochId(kPendingEpochBase + tx.value); }
constexpr bool is_pending(EpochId epoch) noexcept { return epoch.value >= kPendingEpochBase; }

// The two visibility rules, stated once for every versioned record.
// Rule 1: a version is visible at `epoch` when it was created at or before it
// and is not deleted at or before it.
constexpr bool visible_at_epoch(EpochId created, std::optional<EpochId> deleted,
                                EpochId epoch) noexcept {
  return created <= epoch && (!deleted || *deleted > epoch);
}

// Rule 2: transaction `tx` also sees every live version it created itself,
// whatever its creation epoch; versions of other transactions follow rule 1.
// The system transaction is no such reader: every write unit outside a
// transaction is its, each at an epoch of its own, so its versions are read
// by their epochs alone.
constexpr bool visible_for_tx(EpochId created, TxId created_by, std::optional<EpochId> deleted,
                              EpochId epoch, TxId tx) noexcept {
  if (created_by == tx && tx != kSystemTx) return !deleted.has_value();
  return visible_at_epoch(created, deleted, epoch);
}

// Record data of a node version. Labels and properties live outside versions.
struct NodeRecord {
  NodeId id;
  EpochId epoch;
  uint16_t prop_count = 0;  // kept for the log format; not read by the store
};

// Record data of an edge version.
struct EdgeRecord {
  EdgeId id;
  NodeId src;
  NodeId dst;
  uint32_t type_id = 0;
  EpochId epoch;
};

template <class T>
struct VersionEntry {
  std::optional<EpochId> deleted_epoch;
  EpochId created_epoch;
  TxId created_by;
  T data;

  bool visible_at(EpochId epoch) const noexcept {
    return visible_at_epoch(created_epoch, deleted_epoch, epoch);
  }
  bool visible_for(EpochId epoch, TxId tx) const noexcept {
    return visible_for_tx(created_epoch, created_by, deleted_epoch, epoch, tx);
  }
};

// The versions of one record, newest first.
template <class T>
class VersionChain {
 public:
  VersionChain() = default;

  static VersionChain with_initial(T data, EpochId created_epoch, TxId created_by) {
    VersionChain chain;
    chain.versions_.push_front(
        VersionEntry<T>{std::nullopt, created_epoch, created_by, std::move(data)});
    return chain;
  }

  const VersionEntry<T>* visible_at(EpochId epoch) const {
    for (const auto& v : versions_)
      if (v.visible_at(epoch)) return &v;
    return nullptr;
  }

  const VersionEntry<T>* visible_for(EpochId epoch, TxId tx) const {
    for (const auto& v : versions_)
      if (v.visible_for(epoch, tx)) return &v;
    return nullptr;
  }

  // Marks the newest undeleted version deleted at `epoch`; false when every
  // version already carries a deletion epoch.
  bool delete_at(EpochId epoch) {
    for (auto& v : versions_) {
      if (!v.deleted_epoch) {
        v.deleted_epoch = epoch;
        return true;
      }
    }
    return false;
  }

  // Removes every version created by `tx`, keeping the others in order.
  void discard_created_by(TxId tx) {
    std::erase_if(versions_, [tx](const VersionEntry<T>& v) { return v.created_by == tx; });
  }

  bool empty() const noexcept { return versions_.empty(); }
  size_t size() const noexcept { return versions_.size(); }
  const std::deque<VersionEntry<T>>& versions() const noexcept { return versions_; }

 private:
  std::deque<VersionEntry<T>> versions_;
};

}  // namespace velmora::common
