/*
 * Keeps the counts of records visible at epoch_ current as they change. update swaps a record's
 * old share for its new one, then books its later visibility as per-stamp Due changes when
 * known_ahead, or notes its id in pending_ for advance to re-read. apply_due folds in every Due
 * whose stamp an advancing epoch reaches.
 */
#include "velmora/core/graph/visible_counts.h"

#include <algorithm>

namespace velmora::core {

void VisibleCounts::add_to_group(uint32_t group, int sign) {
  if (group >= groups_.size()) groups_.resize(size_t{group} + 1, 0);
  // The sign goes through int64 so that -1 wraps and subtracts one, modulo 2^64.
  groups_[group] += static_cast<uint64_t>(static_cast<int64_t>(sign));
}

void VisibleCounts::apply(const State& s, int sign) {
  if (!visible(s)) return;
  total_ += static_cast<uint64_t>(static_cast<int64_t>(sign));
  for (uint32_t g : s.groups) add_to_group(g, sign);
  if (s.group) add_to_group(*s.group, sign);
}

void VisibleCounts::update(uint64_t id, const State& before, const State& after) {
  apply(before, -1);
  apply(after, +1);
  // A noted record is looked at anew when the epoch advances; any other
  // takes back what `before` had due.
  const bool noted = !pending_.empty() && pending_.contains(id);
  if (!noted && unsettled(before) && known_ahead(before)) note_due(before, -1);
  if (!unsettled(after)) {
    if (noted) pending_.erase(id);
  } else if (known_ahead(after)) {
    note_due(after, +1);
    if (noted) pending_.erase(id);
  } else {
    // Unsettled but not known ahead: advance reads its state again through state_of.
    pending_.insert(id);
  }
}

void VisibleCounts::note_due(const State& s, int sign) {
  // Visible from its creation until its deletion: a change at each stamp
  // after the counting epoch, none for a record never visible.
  if (s.deleted && *s.deleted <= s.created) return;
  // Example: epoch_ 5, created 7, deleted 9 books +1 at stamp 7 and -1 at stamp 9.
  if (s.created > epoch_) add_due(s.created, s, sign);
  if (s.deleted && *s.deleted > epoch_) add_due(*s.deleted, s, -sign);
}

void VisibleCounts::add_due(common::EpochId stamp, const State& s, int64_t change) {
  // Searched from the back, where new stamps are appended. Only s.group is booked, since
  // known_ahead requires s.groups to be empty.
  auto it = std::find_if(due_.rbegin(), due_.rend(), [stamp](const Due& d) { return d.stamp == stamp; });
  Due* due = nullptr;
  if (it != due_.rend()) {
    due = &*it;
  } else {
    due = &due_.emplace_back(Due{stamp, 0, {}});
  }
  due->total += change;
  if (s.group) {
    if (*s.group >= due->groups.size()) due->groups.resize(size_t{*s.group} + 1, 0);
    due->groups[*s.group] += change;
  }
}

void VisibleCounts::apply_due(common::EpochId epoch) {
  if (due_.empty()) return;
  std::erase_if(due_, [&](const Due& d) {
    // Changes stamped past `epoch` stay for a later advance.
    if (d.stamp > epoch) return false;
    total_ += static_cast<uint64_t>(d.total);
    for (size_t g = 0; g < d.groups.size(); ++g) {
      if (d.groups[g] == 0) continue;
      if (g >= groups_.size()) groups_.resize(g + 1, 0);
      groups_[g] += static_cast<uint64_t>(d.groups[g]);
    }
    return true;
  });
}

}  // namespace velmora::core
