#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "velmora/common/error.h"
#include "velmora/common/ids.h"
#include "velmora/engine/transaction_info.h"

namespace velmora::engine {

// Which active transaction owns which node and edge. First writer wins: what
// a transaction created, deleted or changed is its own until it commits or
// rolls back (an edge it created or deleted also changes the edge's end
// nodes), and any other writer that would change it fails with
// write_conflict() and changes nothing. That keeps the log's order (a
// transaction's records are appended at its commit, everything else at once)
// from ever disagreeing with the order in memory.
//
// A transaction reads the graph as committed when it began: what a writer
// changed and committed after that (a direct call, a statement outside a
// transaction, another transaction's commit) the transaction cannot change
// either, as the first writer won it. The table keeps the epoch of the last
// such change of each entity for as long as a transaction that began before
// it is active.
//
// The database's write mutex guards the table. Auto-commit writers (direct
// calls and statements outside a transaction) hold it from their first
// change to their log append and take no entries: while one runs no
// transaction can take anything.
class WriteClaims {
 public:
  bool empty() const noexcept { return owners_.empty(); }
  std::optional<common::TxId> owner(const EntityId& entity) const {
    auto it = owners_.find(entity);
    if (it == owners_.end()) return std::nullopt;
    return it->second;
  }
  // Makes `entity` the transaction's. When another transaction holds it,
  // nothing changes and that transaction comes back.
  std::optional<common::TxId> take(const EntityId& entity, common::TxId tx) {
    auto [it, taken] = owners_.try_emplace(entity, tx);
    if (!taken && it->second != tx) return it->second;
    return std::nullopt;
  }
  // Gives `entity` back, when `tx` holds it.
  void release(const EntityId& entity, common::TxId tx) {
    auto it = owners_.find(entity);
    if (it != owners_.end() && it->second == tx) owners_.erase(it);
  }

  // `entity` was changed by a write that became visible at `epoch`.
  void note_changed(const EntityId& entity, common::EpochId epoch) {
    auto [it, added] = changed_.try_emplace(entity, epoch);
    if (!added && it->second < epoch) it->second = epoch;
  }
  // The epoch of the last change noted for `entity` when it is later than
  // `snapshot` (a transaction that began at `snapshot` may not change it).
  std::optional<common::EpochId> changed_after(const EntityId& entity, common::EpochId snapshot) const {
    if (changed_.empty()) return std::nullopt;
    auto it = changed_.find(entity);
    if (it == changed_.end() || it->second <= snapshot) return std::nullopt;
    return it->second;
  }
  // Forgets the changes no active transaction can meet: all of them when
  // none is active (`oldest` none), else, now and then (amortised over the
  // notes), those at or before the oldest one's start epoch.
  void forget_changes(std::optional<common::EpochId> oldest);

 private:
  absl::flat_hash_map<EntityId, common::TxId> owners_;
  absl::flat_hash_map<EntityId, common::EpochId> changed_;
  size_t changed_kept_ = 0;  // changed_'s size after the last pass that forgot some
};

// What one transaction owns, in the order it took it (so that a statement
// that fails gives back exactly what it took). Guarded by the transaction.
struct OwnedEntities {
  absl::flat_hash_set<EntityId> set;
  std::vector<EntityId> order;

  // Gives back to `claims` everything `owner` took after the first `mark`
  // entries (call with the write mutex held).
  void release_after(WriteClaims& claims, common::TxId owner, size_t mark);
};

// "Write conflict: Write-write conflict on entity Node(NodeId(5)) held by transaction 3".
common::Error write_conflict(const EntityId& entity, common::TxId owner);
// "Write conflict: Write-write conflict on entity Node(NodeId(5)) changed at
// epoch 7, after the transaction began".
common::Error write_conflict_after(const EntityId& entity, common::EpochId changed);

}  // namespace velmora::engine
