#include "velmora/execution/operator/scan/node_morsels.h"

#include <algorithm>

namespace velmora::execution {

namespace {

// Morsels small enough that copies finish close together on skewed graphs
// (a few nodes with many edges), large enough that a take is rare.
constexpr size_t kMorselsPerTaker = 16;
constexpr size_t kSmallestMorsel = 64;
constexpr size_t kLargestMorsel = 1024;

}  // namespace

std::span<const common::NodeId> NodeMorsels::take(absl::FunctionRef<std::vector<common::NodeId>()> list) {
  if (!ready_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (!listed_) {
      ids_ = list();
      size_ = morsel_size_ ? morsel_size_
                           : std::clamp(ids_.size() / (std::max<size_t>(takers_, 1) * kMorselsPerTaker),
                                        kSmallestMorsel, kLargestMorsel);
      listed_ = true;
      ready_.store(true, std::memory_order_release);
    }
  }
  const size_t first = position_.fetch_add(size_, std::memory_order_relaxed);
  if (first >= ids_.size()) return {};
  return std::span<const common::NodeId>(ids_).subspan(first, std::min(size_, ids_.size() - first));
}

void NodeMorsels::restart() {
  std::lock_guard lock(mutex_);
  ids_.clear();
  listed_ = false;
  ready_.store(false, std::memory_order_relaxed);
  position_.store(0, std::memory_order_relaxed);
}

}  // namespace velmora::execution
