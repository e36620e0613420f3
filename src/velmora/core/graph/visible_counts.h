#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velmora/common/ids.h"
#include "velmora/common/version_chain.h"

namespace velmora::core {

// How many records (nodes or edges) are visible at one epoch, in total and per
// group (a node's labels, an edge's type), kept up to date as records change
// so that reading a count costs O(1). Records whose visibility at a later
// epoch will differ (created or deleted after the counting epoch) are noted
// and looked at again when the epoch advances. Not thread-safe: the owner
// guards it with the lock under which its records change.
//
// Records whose groups never change (an edge's type: `fixed_groups`) and
// whose stamps are commit epochs need no second look: what their
// visibility does at each later epoch is known when they change, and is
// kept as a change of the counts due at that epoch (a large deletion at the
// next epoch then costs one step when the epoch comes, not a look at each
// record).
class VisibleCounts {
 public:
  explicit VisibleCounts(bool fixed_groups = false) : fixed_groups_(fixed_groups) {}

  // What counts of one record.
  struct State {
    bool present = false;  // false: no record under the id (or a discarded one)
    common::EpochId created;
    std::optional<common::EpochId> deleted;
    std::span<const uint32_t> groups;
    // A record of one group (an edge's type) may name it here instead.
    std::optional<uint32_t> group;
  };

  common::EpochId epoch() const noexcept { return epoch_; }
  // Whether advancing to `epoch` looks at noted records (calls its state_of).
  bool looks_at_records(common::EpochId epoch) const noexcept {
    return epoch > epoch_ && (!pending_.empty() || !later_.empty());
  }
  uint64_t total() const noexcept { return total_; }
  uint64_t in_group(uint32_t group) const noexcept { return group < groups_.size() ? groups_[group] : 0; }

  // Record `id` changed from `before` to `after`.
  void update(uint64_t id, const State& before, const State& after);
  // `count` new records, each in state `s`, of which the group is `s.group`
  // (none in `s.groups`): as `count` updates from no record, made at once.
  // Only where takes_new(s).
  void add_new(const State& s, uint64_t count) {
    if (!visible(s) || count == 0) return;
    total_ += count;
    if (s.group) {
      if (*s.group >= groups_.size()) groups_.resize(size_t{*s.group} + 1, 0);
      groups_[*s.group] += count;
    }
  }
  // Whether add_new may stand for the updates of new records in state `s`:
  // they are counted once and for all (none is noted for a later epoch) and
  // no record waits for one.
  bool takes_new(const State& s) const noexcept { return !unsettled(s) && pending_.empty(); }
  // A record in state `s` joined (+1) or left (-1) `group`; nothing else changed.
  void group_changed(const State& s, uint32_t group, int sign) {
    if (visible(s)) add_to_group(group, sign);
  }
  // The same by a write stamped `stamp` (a commit epoch, or a writer's
  // pending epoch): counted now when the counting epoch has reached the
  // stamp, else once it does (unless the record's own visibility changes
  // by then, which counts its groups anew).
  void group_changed_at(uint64_t id, const State& s, uint32_t group, int sign, common::EpochId stamp) {
    if (stamp <= epoch_) {
      group_changed(s, group, sign);
      return;
    }
    later_.push_back(Later{id, group, sign, stamp});
  }
  // A commit: the group changes stamped `from` (its pending epoch) take its
  // commit epoch. A rollback: those stamped `stamp` are forgotten.
  void restamp_later(common::EpochId from, common::EpochId to) {
    for (Later& l : later_)
      if (l.stamp == from) l.stamp = to;
  }
  void drop_later(common::EpochId stamp) {
    std::erase_if(later_, [stamp](const Later& l) { return l.stamp == stamp; });
  }

  // Moves the counting epoch up to `epoch` (never down). state_of(id, at,
  // storage) gives the State of a noted record as epoch `at` reads it (its
  // groups may point into `storage`, a vector of its own).
  template <class StateOf>
  void advance(common::EpochId epoch, StateOf&& state_of) {
    if (epoch <= epoch_) return;
    apply_due(epoch);
    if (pending_.empty() && later_.empty()) {
      epoch_ = epoch;
      return;
    }
    std::deque<std::vector<uint32_t>> storage;
    std::vector<std::pair<uint64_t, State>> before, after;
    before.reserve(pending_.size());
    after.reserve(pending_.size());
    for (uint64_t id : pending_) {
      before.emplace_back(id, state_of(id, epoch_, storage.emplace_back()));
      after.emplace_back(id, state_of(id, epoch, storage.emplace_back()));
    }
    for (const auto& [id, s] : before) apply(s, -1);
    const common::EpochId was = epoch_;
    epoch_ = epoch;
    for (const auto& [id, s] : after) {
      apply(s, +1);
      if (!unsettled(s)) pending_.erase(id);
    }
    if (later_.empty()) return;
    // Group changes that come due: a record counted anew above already
    // counted them.
    absl::flat_hash_set<uint64_t> counted;
    for (const auto& [id, s] : after) counted.insert(id);
    std::vector<Later> waiting;
    for (const Later& l : later_) {
      if (l.stamp > epoch) {
        waiting.push_back(l);
      } else if (l.stamp > was && !counted.contains(l.id)) {
        std::vector<uint32_t> own;
        if (visible(state_of(l.id, epoch, own))) add_to_group(l.group, l.sign);
      }
    }
    later_.swap(waiting);
  }

 private:
  // Visible now, or visible at some later epoch differently than now.
  bool visible(const State& s) const noexcept {
    return s.present && common::visible_at_epoch(s.created, s.deleted, epoch_);
  }
  bool unsettled(const State& s) const noexcept {
    return s.present && (s.created > epoch_ || (s.deleted && *s.deleted > epoch_));
  }
  void apply(const State& s, int sign);
  void add_to_group(uint32_t group, int sign);
  // Whether the later visibility of a record in state `s` is kept as due
  // changes (else its id is noted for a look when the epoch advances).
  bool known_ahead(const State& s) const noexcept {
    return fixed_groups_ && s.groups.empty() && !common::is_pending(s.created) &&
           !(s.deleted && common::is_pending(*s.deleted));
  }
  // Adds (sign +1) or takes back (-1) the changes a record in state `s`
  // makes to the counts at epochs after the counting epoch.
  void note_due(const State& s, int sign);
  void add_due(common::EpochId stamp, const State& s, int64_t change);
  // Applies the changes due by `epoch` (before the counting epoch moves).
  void apply_due(common::EpochId epoch);

  struct Later {
    uint64_t id;
    uint32_t group;
    int sign;
    common::EpochId stamp;
  };

  // The change of the counts due at `stamp` (after epoch_).
  struct Due {
    common::EpochId stamp;
    int64_t total = 0;
    std::vector<int64_t> groups;
  };

  bool fixed_groups_;
  common::EpochId epoch_{0};
  std::vector<Later> later_;  // group changes stamped after epoch_
  std::vector<Due> due_;      // by stamp, few (the next epochs')
  uint64_t total_ = 0;
  std::vector<uint64_t> groups_;
  absl::flat_hash_set<uint64_t> pending_;
};

}  // namespace velmora::core
