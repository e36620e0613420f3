#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace velmora::core {

// Per edge type, the number of live edges and, for each label, how many of
// them have at their target (end 0: what an outgoing walk reaches) or at
// their source (end 1) a node carrying the label. When every live edge of
// a type has such an end, a walk of that type needs no label test there.
//
// Counted from the labels an end has when its edge comes and goes, so a
// count never exceeds the truth while no end loses a label: an end that
// loses one (a label removed, a node no longer live, a created edge taken
// back) makes the owner call give_up, after which nothing is counted and
// nothing is claimed. Not thread-safe beyond give_up and exact: the owner
// changes and reads the counts under its adjacency lock.
class EdgeEndLabels {
 public:
  // An edge of `type` came (delta +1) or went (-1) with these end labels.
  void count(uint32_t type, std::span<const uint32_t> target_labels, std::span<const uint32_t> source_labels,
             int64_t delta) {
    if (!exact()) return;
    if (type >= types_.size()) types_.resize(type + 1);
    for (PerType* t : {&types_[type], &all_}) {
      t->live += delta;
      add(t->by_label[0], target_labels, delta);
      add(t->by_label[1], source_labels, delta);
    }
  }

  // True when every live edge of `type` (of any type when none) has at
  // `end` a node carrying `label`.
  bool all_carry(std::optional<uint32_t> type, int end, uint32_t label) const {
    if (!exact()) return false;
    const PerType* t = &all_;
    if (type) {
      if (*type >= types_.size()) return true;  // no edge of the type: nothing to test
      t = &types_[*type];
    }
    const std::vector<int64_t>& by_label = t->by_label[end];
    return t->live == (label < by_label.size() ? by_label[label] : 0);
  }

  bool exact() const noexcept { return exact_.load(std::memory_order_relaxed); }
  void give_up() noexcept { exact_.store(false, std::memory_order_relaxed); }

 private:
  struct PerType {
    int64_t live = 0;
    std::vector<int64_t> by_label[2];
  };
  static void add(std::vector<int64_t>& by_label, std::span<const uint32_t> labels, int64_t delta) {
    for (uint32_t l : labels) {
      if (l >= by_label.size()) by_label.resize(l + 1);
      by_label[l] += delta;
    }
  }

  std::vector<PerType> types_;
  PerType all_;
  std::atomic<bool> exact_{true};
};

}  // namespace velmora::core
