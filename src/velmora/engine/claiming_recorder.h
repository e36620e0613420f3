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
  // Without `keep_changes` the changes are dropped. With `list_touched`,
  // what each write touches is listed in touched() (a direct call's few
  // entities, for transactions that began before it; see WriteClaims).
  static ClaimingRecorder auto_commit(const WriteClaims& claims, bool keep_changes = true, bool list_touched = false);
  // A statement of transaction `tx`, which reads the graph as committed at
  // `snapshot`: what it touches becomes the transaction's (in `owned`),
  // unless another transaction holds it or a writer changed it after
  // `snapshot`.
  static ClaimingRecorder for_transaction(WriteClaims& claims, common::TxId tx, OwnedEntities& owned,
                                          common::EpochId snapshot);

  common::Status write(execution::TouchedEntities touched, bool creates,
                       absl::FunctionRef<execution::WriteOutcome()> apply) override;

  // Gives back what this recorder took (a statement that failed, once its
  // changes are undone).
  void give_back();

  // What the writes changed (or would have), with list_touched.
  const std::vector<EntityId>& touched() const noexcept { return listed_; }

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
  common::EpochId snapshot_{0};  // a transaction's
  bool list_touched_ = false;
  std::vector<execution::EntityRef> touched_;  // scratch
  std::vector<EntityId> listed_;
};

}  // namespace velmora::engine
