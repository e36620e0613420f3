#pragma once

#include <atomic>
#include <cstdint>

#include "velmora/common/fork_guard.h"

namespace velmora::core {

// A count of the write units made to a store, for readers that check that
// nothing changed while they read (a statement that must answer on one state
// of the graph). A writer marks every change that readers may see as one unit
// (Unit), from before its first step to after its last; the count is odd while
// a unit is under way and rises by two with each. A reader notes the count
// before it reads (started) and asks afterwards whether it is still the same
// (unchanged_since): when it is, and it was even, no unit overlapped the
// read, so whatever was read comes from one state of the store.
//
// Units are marked by one writer at a time (the caller serialises them, as
// the database's write mutex does); they may nest, the outermost one
// counting. In a forked child, which lacks the thread of a unit under way at
// the fork, the count starts settled again.
class ChangeSequence {
 public:
  ChangeSequence() noexcept;
  ChangeSequence(const ChangeSequence&) = delete;
  ChangeSequence& operator=(const ChangeSequence&) = delete;

  // The count as a read begins; odd while a unit is under way.
  uint64_t started() const noexcept { return count_.load(std::memory_order_acquire); }
  static bool settled(uint64_t count) noexcept { return count % 2 == 0; }
  // Whether no unit began or ended since `started` returned `seen`.
  bool unchanged_since(uint64_t seen) const noexcept {
    std::atomic_thread_fence(std::memory_order_acquire);
    return count_.load(std::memory_order_relaxed) == seen;
  }

  // One write unit, for as long as it lives.
  class Unit {
   public:
    explicit Unit(ChangeSequence& sequence) noexcept : sequence_(sequence) { sequence_.begin(); }
    ~Unit() { sequence_.end(); }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

   private:
    ChangeSequence& sequence_;
  };

 private:
  void begin() noexcept {
    if (depth_++ != 0) return;
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // The odd count reaches any reader that sees a change made after it.
    std::atomic_thread_fence(std::memory_order_release);
  }
  void end() noexcept {
    if (--depth_ != 0) return;
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  static void settle_in_child(void* self) noexcept;

  std::atomic<uint64_t> count_{0};
  uint32_t depth_ = 0;  // units open; only the writer holding the turn touches it
  common::ForkGuard fork_guard_;  // last: listed once the count is made
};

}  // namespace velmora::core
