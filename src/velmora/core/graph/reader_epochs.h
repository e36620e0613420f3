#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "velmora/common/fork_guard.h"
#include <utility>
#include <vector>

#include "velmora/common/ids.h"

namespace velmora::core {

// The epochs readers still read at: a reader that reads at one epoch over
// several steps (a statement, a snapshot build, the lookups of a result's
// entities) pins it for as long as it reads, so that what it can still see
// is not given back meanwhile. A reader that takes the current epoch at each
// single read needs no pin.
//
// A pin's epoch is read after the pin is registered, and oldest() reads its
// floor before it looks at the pins: a reader whose pin oldest() missed reads
// an epoch at or above that floor. Pinning and unpinning take no lock while a
// slot is free (a few atomic operations); thread-safe.
class ReaderEpochs {
 public:
  ReaderEpochs() {
    for (auto& slot : slots_) slot.value.store(kFree, std::memory_order_relaxed);
  }
  ReaderEpochs(const ReaderEpochs&) = delete;
  ReaderEpochs& operator=(const ReaderEpochs&) = delete;

  class Pin {
   public:
    Pin() = default;
    Pin(Pin&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), slot_(other.slot_), epoch_(other.epoch_) {}
    Pin& operator=(Pin&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        slot_ = other.slot_;
        epoch_ = other.epoch_;
      }
      return *this;
    }
    ~Pin() { release(); }

    common::EpochId epoch() const noexcept { return epoch_; }
    bool held() const noexcept { return owner_ != nullptr; }
    void release() noexcept {
      if (ReaderEpochs* owner = std::exchange(owner_, nullptr)) owner->unpin(slot_, epoch_);
    }

   private:
    friend class ReaderEpochs;
    Pin(ReaderEpochs* owner, int slot, common::EpochId epoch) : owner_(owner), slot_(slot), epoch_(epoch) {}
    ReaderEpochs* owner_ = nullptr;
    int slot_ = -1;  // -1: among the overflow pins
    common::EpochId epoch_{0};
  };

  // Pins the epoch `read()` returns (the epoch the reader is about to read
  // at, typically the current one); read() must not return an epoch below
  // one a reader could have read at before.
  template <class Read>
  Pin pin(Read&& read) {
    const int start = start_slot();
    for (int k = 0; k < kSlots; ++k) {
      const int i = (start + k) % kSlots;
      uint64_t expected = kFree;
      if (slots_[i].value.compare_exchange_strong(expected, kClaimed, std::memory_order_seq_cst)) {
        const common::EpochId epoch = read();
        slots_[i].value.store(epoch.value, std::memory_order_seq_cst);
        return Pin(this, i, epoch);
      }
    }
    std::lock_guard guard(overflow_mutex_);
    const common::EpochId epoch = read();
    ++overflow_[epoch.value];
    return Pin(this, -1, epoch);
  }

  // The lowest pinned epoch, or `floor` when no pin is lower. `floor` must
  // be read by the caller before the call (the epoch new readers read at, or
  // a lower one).
  common::EpochId oldest(common::EpochId floor) const;
  // Every pinned epoch below `floor`, ascending, each once (`floor` read as
  // for oldest()).
  std::vector<uint64_t> pinned_below(common::EpochId floor) const;

 private:
  static constexpr int kSlots = 64;
  static constexpr uint64_t kFree = ~uint64_t{0};
  static constexpr uint64_t kClaimed = ~uint64_t{0} - 1;  // taken; its epoch is being read

  static int start_slot() noexcept;
  void unpin(int slot, common::EpochId epoch) noexcept;

  // A line each: pins of threads on different slots do not take a cache line
  // from each other.
  struct alignas(64) Slot {
    std::atomic<uint64_t> value;
  };
  std::array<Slot, kSlots> slots_;
  mutable common::ForkGuardedMutex<std::mutex> overflow_mutex_{common::kForkOrderReaderPins};
  std::map<uint64_t, uint64_t> overflow_;  // epoch -> pins, when every slot is taken
};

}  // namespace velmora::core
