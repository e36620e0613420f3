#include "velmora/engine/write_claims.h"

#include <string>

namespace velmora::engine {

void OwnedEntities::release_after(WriteClaims& claims, common::TxId owner, size_t mark) {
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

}  // namespace velmora::engine
