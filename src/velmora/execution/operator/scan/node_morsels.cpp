#include "velmora/execution/operator/scan/node_morsels.h"

#include <algorithm>

namespace velmora::execution {

namespace {

// Morsels small enough that copies finish close together on skewed graphs
// (a few nodes with many edges), large enough that a take is rare. A scan
// of few nodes splits only when each leads to many rows: its morsels may
// be of one node.
constexpr size_t kMorselsPerTaker = 16;
constexpr size_t kSmallestMorsel = 1;
constexpr size_t kLargestMorsel = 1024;

}  // namespace

size_t NodeMorsels::morsel_size(size_t nodes) const noexcept {
  return morsel_size_ ? morsel_size_
                      : std::clamp(nodes / (std::max<size_t>(takers_, 1) * kMorselsPerTaker), kSmallestMorsel,
                                   kLargestMorsel);
}

NodeMorsels::Morsel NodeMorsels::take(absl::FunctionRef<Listing()> list) {
  if (!ready_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (!listed_) {
      listing_ = list();
      // Ranges hold about a morsel's nodes each: one at a time.
      units_ = listing_.ranges.empty() ? listing_.ids.size() : listing_.ranges.size();
      size_ = listing_.ranges.empty() ? morsel_size(units_) : 1;
      listed_ = true;
      ready_.store(true, std::memory_order_release);
    }
  }
  const size_t first = position_.fetch_add(size_, std::memory_order_relaxed);
  if (first >= units_) return {};
  if (!split_done_.load(std::memory_order_relaxed)) pace(first);
  if (!listing_.ranges.empty()) return Morsel{{}, &listing_.ranges[first], listing_.label_id, first};
  return Morsel{std::span<const common::NodeId>(listing_.ids).subspan(first, std::min(size_, units_ - first)), nullptr,
                0, first};
}

void NodeMorsels::pace(size_t first) {
  // Only the run's one thread gets here: the nodes before `first` are done.
  const auto now = std::chrono::steady_clock::now();
  bool split = split_after_.count() == 0;
  if (first == 0) {
    first_take_ = now;
  } else if (!split) {
    const double per_node = std::chrono::duration<double, std::nano>(now - first_take_).count() / first;
    split = per_node * static_cast<double>(units_ - first) >= static_cast<double>(split_after_.count());
  }
  if (!split) return;
  split_done_.store(true, std::memory_order_release);
  if (split_) split_();
}

void NodeMorsels::restart(std::function<void()> split, std::chrono::nanoseconds split_after) {
  std::lock_guard lock(mutex_);
  listing_ = Listing{};
  units_ = 0;
  listed_ = false;
  visibility_left_ = false;
  ready_.store(false, std::memory_order_relaxed);
  position_.store(0, std::memory_order_relaxed);
  split_ = std::move(split);
  split_after_ = split_after;
  split_done_.store(false, std::memory_order_relaxed);
}

}  // namespace velmora::execution
