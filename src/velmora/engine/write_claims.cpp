/*
 * Frees a transaction's claims, builds write-conflict errors, and prunes recorded changes no
 * active transaction can conflict with.
 */
#include "velmora/engine/write_claims.h"

#include <string>

namespace velmora::engine {

void OwnedEntities::release_after(WriteClaims& claims, common::TxId owner, size_t mark) {
  // Mark 0, as commit and rollback pass, frees everything it owns.
  for (size_t i = mark; i < order.size(); ++i) {
    claims.release(order[i], owner);
    set.erase(order[i]);
  }
  if (mark < order.size()) order.resize(mark);
}

common::Error write_conflict(const EntityId& entity, common::TxId owner) {
  return common::Error::transaction(
      common::TransactionError{common::TransactionError::Kind::WriteConflict,
                               "Write-write conflict on entity " + debug_string(entity) + " held by transaction " +
                                   std::to_string(owner.value)});
}

common::Error write_conflict_after(const EntityId& entity, common::EpochId changed) {
  return common::Error::transaction(
      common::TransactionError{common::TransactionError::Kind::WriteConflict,
                               "Write-write conflict on entity " + debug_string(entity) + " changed at epoch " +
                                   std::to_string(changed.value) + ", after the transaction began"});
}

void WriteClaims::forget_changes(std::optional<common::EpochId> oldest) {
  // No active transaction: every recorded change can go.
  if (!oldest) {
    if (!changed_.empty()) changed_ = {};
    changed_kept_ = 0;
    return;
  }
  // Prunes only at twice the last kept size plus 1024, e.g. 3048 after keeping 1012, spreading the
  // scan's cost over inserts.
  if (changed_.size() < 2 * changed_kept_ + 1024) return;
  // A change at or before the oldest start epoch conflicts with no active transaction.
  absl::erase_if(changed_, [&](const auto& entry) { return entry.second <= *oldest; });
  changed_kept_ = changed_.size();
}

}  // namespace velmora::engine
