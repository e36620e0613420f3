#include "velmora/core/graph/reader_epochs.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace velmora::core {

int ReaderEpochs::start_slot() noexcept {
  // Threads spread over the slots, so that pins of different threads rarely
  // meet on one.
  thread_local const int start = static_cast<int>(std::hash<std::thread::id>{}(std::this_thread::get_id()) % kSlots);
  return start;
}

void ReaderEpochs::unpin(int slot, common::EpochId epoch) noexcept {
  if (slot >= 0) {
    slots_[slot].value.store(kFree, std::memory_order_seq_cst);
    return;
  }
  std::lock_guard guard(overflow_mutex_);
  auto it = overflow_.find(epoch.value);
  if (it != overflow_.end() && --it->second == 0) overflow_.erase(it);
}

common::EpochId ReaderEpochs::oldest(common::EpochId floor) const {
  // A slot claimed but not yet filled belongs to a reader that reads its
  // epoch after this call began, so at the floor or above.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint64_t low = floor.value;
  for (const auto& slot : slots_) {
    const uint64_t v = slot.value.load(std::memory_order_seq_cst);
    if (v < kClaimed) low = std::min(low, v);
  }
  std::lock_guard guard(overflow_mutex_);
  if (!overflow_.empty()) low = std::min(low, overflow_.begin()->first);
  return common::EpochId(low);
}

std::vector<uint64_t> ReaderEpochs::pinned_below(common::EpochId floor) const {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::vector<uint64_t> out;
  for (const auto& slot : slots_) {
    const uint64_t v = slot.value.load(std::memory_order_seq_cst);
    if (v < floor.value) out.push_back(v);
  }
  {
    std::lock_guard guard(overflow_mutex_);
    for (const auto& [epoch, count] : overflow_) {
      if (epoch >= floor.value) break;
      out.push_back(epoch);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace velmora::core
