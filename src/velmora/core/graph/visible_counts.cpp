#include "velmora/core/graph/visible_counts.h"

namespace velmora::core {

void VisibleCounts::add_to_group(uint32_t group, int sign) {
  if (group >= groups_.size()) groups_.resize(size_t{group} + 1, 0);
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
  if (unsettled(after)) {
    pending_.insert(id);
  } else if (!pending_.empty()) {
    pending_.erase(id);
  }
}

}  // namespace velmora::core
