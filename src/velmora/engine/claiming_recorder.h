#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/engine/write_claims.h"
#include "velmora/execution/operator/mutation/change_recorder.h"

namespace velmora::engine {

// The recorder of one statement or one direct call: holds every write of its
// GraphWriter to the claims table, and keeps the changes made (for the log
// and for undo).
class ClaimingRecorder final : public execution::ChangeRecorder {
 public:
  // Writes nothing guards (a session of no database).
  static ClaimingRecorder unguarded();
  // An auto-commit write, whose caller holds the write mutex from its first
  // change to its log append: it may touch nothing a transaction owns, and
  // takes nothing. Without `keep_changes` the changes are dropped.
  static ClaimingRecorder auto_commit(const WriteClaims& claims, bool keep_changes = true);
  // A statement of transaction `tx`: what it touches becomes the
  // transaction's (in `owned`), taken under `write_mutex` unless the
  // transaction owns all of it already.
  static ClaimingRecorder for_transaction(WriteClaims& claims, std::mutex& write_mutex, common::TxId tx,
                                          OwnedEntities& owned);

  common::Status write(execution::TouchedEntities touched, bool creates,
                       absl::FunctionRef<execution::WriteOutcome()> apply) override;
  void record(execution::Change change) override {
    if (keep_) changes.push_back(std::move(change));
  }
  bool keeps_changes() const override { return keep_; }

  // Gives back what this recorder took (a statement that failed, once its
  // changes are undone).
  void give_back();

  // Inline room for one: a direct call makes one change and allocates nothing for it.
  absl::InlinedVector<execution::Change, 1> changes;

 private:
  enum class Mode { Unguarded, AutoCommit, Transaction };
  ClaimingRecorder(Mode mode, bool keep) : mode_(mode), keep_(keep) {}
  common::Status write_in_transaction(execution::TouchedEntities touched, bool creates,
                                      absl::FunctionRef<execution::WriteOutcome()> apply);
  // Takes the entity for the transaction; the owner when another transaction holds it.
  std::optional<common::TxId> take(const EntityId& entity);

  Mode mode_;
  bool keep_;
  const WriteClaims* watched_ = nullptr;  // auto-commit: only read
  WriteClaims* claims_ = nullptr;         // a transaction's: taken from
  std::mutex* write_mutex_ = nullptr;
  common::TxId tx_;
  OwnedEntities* owned_ = nullptr;
  size_t mark_ = 0;  // what `owned_` held before this recorder
  std::vector<execution::EntityRef> touched_;  // scratch
};

}  // namespace velmora::engine
