#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "velmora/common/fork_guard.h"

namespace velmora::common {

// A writer-preferring reader-writer lock: once a writer waits, new readers
// queue behind it, so a stream of readers cannot starve writers. Satisfies
// SharedMutex, so std::shared_lock / std::unique_lock work with it.
// Not recursive in either mode: a thread must never take it twice, not even
// shared, or it deadlocks against a waiting writer.
//
// Readers on different cores do not take one cache line from each other:
// each counts itself in one of kSlots reader counters (chosen per thread),
// each on a line of its own, and only reads the writer flag; a writer raises
// the flag and waits until every counter is zero. Reads are cheap and scale;
// a write costs a pass over the counters.
//
// A lock may carry a rank. With assertions on, a thread that already holds a
// ranked lock may only take ranked locks of a strictly higher rank: this
// catches lock-order inversions and re-entry before they deadlock.
//
// Every lock is free in a forked child: the forking thread takes each one
// before the fork, in rank order (unranked ones last), and lets it go after
// (fork_guard.h).
class RwLock {
 public:
  static constexpr int kUnranked = -1;
  static constexpr unsigned kSlots = 16;

  explicit RwLock(int rank = kUnranked)
      : rank_(rank),
        fork_guard_(rank == kUnranked ? kForkOrderUnranked : rank, this,
                    ForkGuard::Hooks{&RwLock::lock_for_fork, &RwLock::unlock_after_fork, &RwLock::unlock_after_fork}) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() {
    check_rank();
    gate_.lock();
    writer_.store(true, std::memory_order_seq_cst);
    wait_for_readers();
    note_acquired();
  }
  bool try_lock() {
    if (!gate_.try_lock()) return false;
    writer_.store(true, std::memory_order_seq_cst);
    for (const Slot& s : slots_) {
      if (s.readers.load(std::memory_order_seq_cst) != 0) {
        writer_.store(false, std::memory_order_release);
        gate_.unlock();
        return false;
      }
    }
    note_acquired();
    return true;
  }
  void unlock() {
    note_released();
    writer_.store(false, std::memory_order_release);
    gate_.unlock();
  }
  void lock_shared() {
    check_rank();
    Slot& s = my_slot();
    for (;;) {
      s.readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writer_.load(std::memory_order_seq_cst)) break;
      // A writer holds it or waits for it: step back and queue behind it.
      s.readers.fetch_sub(1, std::memory_order_release);
      std::lock_guard wait(gate_);
    }
    note_acquired();
  }
  bool try_lock_shared() {
    Slot& s = my_slot();
    s.readers.fetch_add(1, std::memory_order_seq_cst);
    if (writer_.load(std::memory_order_seq_cst)) {
      s.readers.fetch_sub(1, std::memory_order_release);
      return false;
    }
    note_acquired();
    return true;
  }
  void unlock_shared() {
    note_released();
    my_slot().readers.fetch_sub(1, std::memory_order_release);
  }

 private:
  struct alignas(64) Slot {
    std::atomic<int32_t> readers{0};
  };

  // Around a fork, by the forking thread, which takes the locks of equal rank
  // of several stores at once: as lock() and unlock() without the rank checks.
  static void lock_for_fork(void* self) {
    auto* l = static_cast<RwLock*>(self);
    l->gate_.lock();
    l->writer_.store(true, std::memory_order_seq_cst);
    l->wait_for_readers();
  }
  static void unlock_after_fork(void* self) {
    auto* l = static_cast<RwLock*>(self);
    l->writer_.store(false, std::memory_order_release);
    l->gate_.unlock();
  }

  // The calling thread's counter: threads are spread over the slots in the
  // order they first take a lock. The thread's slot is constant-initialised
  // (0: none yet, else the slot plus one), so that a lock and an unlock each
  // read it without first testing a guard of its initialisation.
  Slot& my_slot() noexcept {
    static std::atomic<unsigned> next{0};
    thread_local unsigned mine = 0;
    if (mine == 0) [[unlikely]] mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots + 1;
    return slots_[mine - 1];
  }

  // With the flag raised: until no reader is left. Readers hold the lock for
  // one read of the store; a long one (a scan's copy of a large list) is
  // waited for without spinning the whole time.
  void wait_for_readers() {
    for (const Slot& s : slots_) {
      // Sequentially consistent, as the reader's count and flag check: a
      // reader either sees the flag or is seen here.
      for (unsigned round = 0; s.readers.load(std::memory_order_seq_cst) != 0; ++round) {
        if (round < 64) continue;
        if (round < 256) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }
    }
  }

#ifndef NDEBUG
  struct Held {
    int ranks[16];
    int count = 0;
  };
  static Held& held() {
    thread_local Held h;
    return h;
  }
  void check_rank() const {
    if (rank_ == kUnranked) return;
    const Held& h = held();
    for (int i = 0; i < h.count; ++i) assert(h.ranks[i] < rank_ && "lock order violated");
  }
  void note_acquired() {
    if (rank_ == kUnranked) return;
    Held& h = held();
    if (h.count < 16) h.ranks[h.count++] = rank_;
  }
  void note_released() {
    if (rank_ == kUnranked) return;
    Held& h = held();
    for (int i = h.count - 1; i >= 0; --i) {
      if (h.ranks[i] == rank_) {
        for (int j = i; j + 1 < h.count; ++j) h.ranks[j] = h.ranks[j + 1];
        --h.count;
        return;
      }
    }
  }
#else
  void check_rank() const {}
  void note_acquired() {}
  void note_released() {}
#endif

  Slot slots_[kSlots];
  std::atomic<bool> writer_{false};
  std::mutex gate_;  // held by the writer; readers that met its flag wait on it
  const int rank_;
  ForkGuard fork_guard_;  // last: listed once the lock is made, unlisted before it goes
};

}  // namespace velmora::common
