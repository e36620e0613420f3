#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::core {

// Per label id, how many nodes carry the label: a node counts from its
// creation (or the label's addition) until that creation or addition is
// undone. A deletion does not count down: the node existed, and a reopened
// database, which replays its creation, knows the label. So the labels in
// use are those of work that was kept, whatever a rolled-back transaction
// interned. Not thread-safe: the store guards it with its label lock.
class LabelUsage {
 public:
  void carried(std::span<const uint32_t> labels) {
    for (uint32_t l : labels) {
      if (l >= carriers_.size()) carriers_.resize(size_t{l} + 1);
      if (carriers_[l]++ == 0) ++used_;
    }
  }
  void dropped(std::span<const uint32_t> labels) {
    for (uint32_t l : labels) {
      if (l < carriers_.size() && carriers_[l] > 0 && --carriers_[l] == 0) --used_;
    }
  }
  // Labels that some node carries or carried.
  size_t used() const noexcept { return used_; }
  // The nodes that count for one label.
  uint64_t carriers(uint32_t label) const noexcept { return label < carriers_.size() ? carriers_[label] : 0; }

 private:
  std::vector<uint64_t> carriers_;
  size_t used_ = 0;
};

}  // namespace velmora::core
