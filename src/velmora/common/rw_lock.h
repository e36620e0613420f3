#pragma once

#include <pthread.h>

#include <cassert>
#include <cstdint>

namespace velmora::common {

// A writer-preferring reader-writer lock: once a writer waits, new readers
// queue behind it, so a stream of readers cannot starve writers. Satisfies
// SharedMutex, so std::shared_lock / std::unique_lock work with it.
// Not recursive in either mode: a thread must never take it twice, not even
// shared, or it deadlocks against a waiting writer.
//
// A lock may carry a rank. With assertions on, a thread that already holds a
// ranked lock may only take ranked locks of a strictly higher rank: this
// catches lock-order inversions and re-entry before they deadlock.
class RwLock {
 public:
  static constexpr int kUnranked = -1;

  explicit RwLock(int rank = kUnranked) : rank_(rank) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwLock() { pthread_rwlock_destroy(&lock_); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() {
    check_rank();
    [[maybe_unused]] int rc = pthread_rwlock_wrlock(&lock_);
    assert(rc == 0);
    note_acquired();
  }
  bool try_lock() {
    if (pthread_rwlock_trywrlock(&lock_) != 0) return false;
    note_acquired();
    return true;
  }
  void unlock() {
    note_released();
    pthread_rwlock_unlock(&lock_);
  }
  void lock_shared() {
    check_rank();
    [[maybe_unused]] int rc = pthread_rwlock_rdlock(&lock_);
    assert(rc == 0);
    note_acquired();
  }
  bool try_lock_shared() {
    if (pthread_rwlock_tryrdlock(&lock_) != 0) return false;
    note_acquired();
    return true;
  }
  void unlock_shared() {
    note_released();
    pthread_rwlock_unlock(&lock_);
  }

 private:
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

  pthread_rwlock_t lock_;
  const int rank_;
};

}  // namespace velmora::common
