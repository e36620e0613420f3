#include "velmora/core/graph/change_sequence.h"

namespace velmora::core {

ChangeSequence::ChangeSequence() noexcept
    : fork_guard_(common::kForkOrderUnranked, this, common::ForkGuard::Hooks{nullptr, nullptr, &settle_in_child}) {}

void ChangeSequence::settle_in_child(void* self) noexcept {
  // The child goes on from the state at the fork: a unit under way there has
  // no thread left to end it.
  auto& sequence = *static_cast<ChangeSequence*>(self);
  const uint64_t count = sequence.count_.load(std::memory_order_relaxed);
  sequence.count_.store(count + (count % 2), std::memory_order_relaxed);
  sequence.depth_ = 0;
}

}  // namespace velmora::core
