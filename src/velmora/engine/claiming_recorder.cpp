/*
 * Routes each graph write through the claims table before it is applied. An auto-commit recorder
 * only reads the table: it fails a write if a transaction owns any touched entity, and otherwise
 * hands the write to the base recorder, optionally listing what it changed. A transaction's
 * recorder takes each touched entity into the shared OwnedEntities. It refuses entities changed
 * after its snapshot or held by another transaction, and on a refusal releases only what this
 * write took. It does this by recording the size of the owned list before acting; give_back
 * releases from the mark taken at construction in the same way.
 */
#include "velmora/engine/claiming_recorder.h"

namespace velmora::engine {

using common::Status;
using execution::EntityRef;
using execution::WriteOutcome;

namespace {

EntityId entity_of(const EntityRef& e) {
  return e.is_edge ? EntityId::edge(common::EdgeId(e.id)) : EntityId::node(common::NodeId(e.id));
}

}  // namespace

ClaimingRecorder ClaimingRecorder::auto_commit(const WriteClaims& claims, bool keep_changes, bool list_touched) {
  // Null owned_ selects the auto-commit path in write; this recorder runs as the system
  // transaction.
  ClaimingRecorder r(keep_changes, &claims, nullptr, common::kSystemTx, nullptr);
  r.list_touched_ = list_touched;
  return r;
}

ClaimingRecorder ClaimingRecorder::for_transaction(WriteClaims& claims, common::TxId tx, OwnedEntities& owned,
                                                   common::EpochId snapshot) {
  ClaimingRecorder r(true, nullptr, &claims, tx, &owned);
  // Entries already in `owned` belong to earlier statements of the transaction, and give_back
  // leaves them alone.
  r.mark_ = owned.order.size();
  r.snapshot_ = snapshot;
  return r;
}

Status ClaimingRecorder::write(execution::TouchedEntities touched, bool creates,
                               absl::FunctionRef<WriteOutcome()> apply) {
  if (owned_) return write_in_transaction(touched, apply);
  // The caller holds the write mutex, so the table holds still.
  if (!watched_->empty() || list_touched_) {
    touched_.clear();
    touched(touched_);
    if (!watched_->empty()) {
      // Check-only entities are checked against the table too, but are not listed.
      for (const EntityRef& e : touched_) {
        const EntityId entity = entity_of(e);
        if (auto owner = watched_->owner(entity)) return write_conflict(entity, *owner);
      }
    }
    if (list_touched_) {
      for (const EntityRef& e : touched_) {
        if (!e.check_only) listed_.push_back(entity_of(e));
      }
    }
  }
  return ChangeRecorder::write(touched, creates, apply);
}

Status ClaimingRecorder::write_in_transaction(execution::TouchedEntities touched,
                                              absl::FunctionRef<WriteOutcome()> apply) {
  touched_.clear();
  touched(touched_);
  // For example, if owned holds 5 entries and this write takes 2, release_after with mark 5 gives
  // back those 2 and keeps the earlier 5.
  const size_t mark = owned_->order.size();
  for (const EntityRef& e : touched_) {
    const EntityId entity = entity_of(e);
    // Entities the transaction already owns need neither a check nor a take.
    if (owned_->set.contains(entity)) continue;
    // Changed by a writer the transaction's reads do not see: that one won.
    if (auto changed = claims_->changed_after(entity, snapshot_)) {
      owned_->release_after(*claims_, tx_, mark);
      return write_conflict_after(entity, *changed);
    }
    // A check-only entity must not be held by another transaction, but it is not taken.
    if (e.check_only) {
      auto owner = claims_->owner(entity);
      if (owner && *owner != tx_) {
        owned_->release_after(*claims_, tx_, mark);
        return write_conflict(entity, *owner);
      }
      continue;
    }
    if (auto owner = take(entity)) {
      owned_->release_after(*claims_, tx_, mark);
      return write_conflict(entity, *owner);
    }
  }
  // Should `apply` throw, what it took stays listed, and give_back returns it.
  const WriteOutcome out = apply();
  if (!out.changed) {
    // Nothing changed: nothing to hold.
    owned_->release_after(*claims_, tx_, mark);
  } else if (out.created) {
    (void)take(entity_of(*out.created));  // new: nobody else can hold it
  }
  return {};
}

std::optional<common::TxId> ClaimingRecorder::take(const EntityId& entity) {
  // Listed first, so that whatever this leaves behind release_after finds.
  owned_->order.push_back(entity);
  owned_->set.insert(entity);
  if (auto owner = claims_->take(entity, tx_)) {
    owned_->set.erase(entity);
    owned_->order.pop_back();
    return owner;
  }
  return std::nullopt;
}

void ClaimingRecorder::give_back() {
  // Nothing is released if this recorder took nothing past its mark.
  if (owned_ && owned_->order.size() > mark_) owned_->release_after(*claims_, tx_, mark_);
}

}  // namespace velmora::engine
