#include "velmora/engine/claiming_recorder.h"

#include <algorithm>

namespace velmora::engine {

using common::Status;
using execution::EntityRef;
using execution::WriteOutcome;

namespace {

EntityId entity_of(const EntityRef& e) {
  return e.is_edge ? EntityId::edge(common::EdgeId(e.id)) : EntityId::node(common::NodeId(e.id));
}

}  // namespace

ClaimingRecorder ClaimingRecorder::unguarded() { return ClaimingRecorder(Mode::Unguarded, true); }

ClaimingRecorder ClaimingRecorder::auto_commit(const WriteClaims& claims, bool keep_changes) {
  ClaimingRecorder r(Mode::AutoCommit, keep_changes);
  r.watched_ = &claims;
  return r;
}

ClaimingRecorder ClaimingRecorder::for_transaction(WriteClaims& claims, std::mutex& write_mutex, common::TxId tx,
                                                   OwnedEntities& owned) {
  ClaimingRecorder r(Mode::Transaction, true);
  r.claims_ = &claims;
  r.write_mutex_ = &write_mutex;
  r.tx_ = tx;
  r.owned_ = &owned;
  r.mark_ = owned.order.size();
  return r;
}

Status ClaimingRecorder::write(execution::TouchedEntities touched, bool creates,
                               absl::FunctionRef<WriteOutcome()> apply) {
  switch (mode_) {
    case Mode::Unguarded: break;
    case Mode::AutoCommit:
      // The caller holds the write mutex, so the table holds still.
      if (!watched_->empty()) {
        touched_.clear();
        touched(touched_);
        for (const EntityRef& e : touched_) {
          const EntityId entity = entity_of(e);
          if (auto owner = watched_->owner(entity)) return write_conflict(entity, *owner);
        }
      }
      break;
    case Mode::Transaction: return write_in_transaction(touched, creates, apply);
  }
  (void)apply();
  return {};
}

Status ClaimingRecorder::write_in_transaction(execution::TouchedEntities touched, bool creates,
                                              absl::FunctionRef<WriteOutcome()> apply) {
  // What the transaction owns already no other writer changes: no lock.
  if (!creates) {
    touched_.clear();
    touched(touched_);
    if (std::all_of(touched_.begin(), touched_.end(),
                    [&](const EntityRef& e) { return owned_->set.contains(entity_of(e)); })) {
      (void)apply();
      return {};
    }
  }
  // Under the write mutex no auto-commit write is under way and the table
  // holds still; what the write touches is listed again, as it stands now.
  std::lock_guard lock(*write_mutex_);
  touched_.clear();
  touched(touched_);
  const size_t mark = owned_->order.size();
  for (const EntityRef& e : touched_) {
    const EntityId entity = entity_of(e);
    if (owned_->set.contains(entity)) continue;
    if (auto owner = take(entity)) {
      owned_->release_after(*claims_, tx_, mark);
      return write_conflict(entity, *owner);
    }
  }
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
  if (mode_ != Mode::Transaction || owned_->order.size() == mark_) return;
  std::lock_guard lock(*write_mutex_);
  owned_->release_after(*claims_, tx_, mark_);
}

}  // namespace velmora::engine
