#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/engine/write_claims.h"
#include "velmora/execution/operator/mutation/change_recorder.h"

namespace velmora::engine {

// The recorder of one statement or one direct call: holds every write of its
// GraphWriter to the claims table, and keeps the changes made (for the log
// and for undo). Its caller holds the database's write mutex from the first
// write to the last (and across give_back).
class ClaimingRecorder final : public execution::ChangeRecorder {
 public:
  // An auto-commit write (a direct call, or a statement outside any
  // transaction): it may touch nothing a transaction owns, and takes nothing.
  // Without `keep_changes` the changes are dropped.
  static ClaimingRecorder auto_commit(const WriteClaims& claims, bool keep_changes = true);
  // A statement of transaction `tx`: what it touches becomes the
  // transaction's (in `owned`), unless another transaction holds it.
  static ClaimingRecorder for_transaction(WriteClaims& claims, common::TxId tx, OwnedEntities& owned);

  common::Status write(execution::TouchedEntities touched, bool creates,
                       absl::FunctionRef<execution::WriteOutcome()> apply) override;

  // Gives back what this recorder took (a statement that failed, once its
  // changes are undone).
  void give_back();

 private:
  ClaimingRecorder(bool keep, const WriteClaims* watched, WriteClaims* claims, common::TxId tx, OwnedEntities* owned)
      : ChangeRecorder(keep), watched_(watched), claims_(claims), tx_(tx), owned_(owned) {}
  common::Status write_in_transaction(execution::TouchedEntities touched,
                                      absl::FunctionRef<execution::WriteOutcome()> apply);
  // Takes the entity for the transaction; the owner when another transaction holds it.
  std::optional<common::TxId> take(const EntityId& entity);

  const WriteClaims* watched_;  // auto-commit: only read
  WriteClaims* claims_;         // a transaction's: taken from
  common::TxId tx_;
  OwnedEntities* owned_;
  size_t mark_ = 0;  // what `owned_` held before this recorder
  std::vector<execution::EntityRef> touched_;  // scratch
};

}  // namespace velmora::engine
