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

 private:
  absl::flat_hash_map<EntityId, common::TxId> owners_;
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

}  // namespace velmora::engine
