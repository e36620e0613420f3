#pragma once

#include <pthread.h>

#include <cassert>

namespace velmora::common {

// A writer-preferring reader-writer lock: once a writer waits, new readers
// queue behind it, so a stream of readers cannot starve writers. Satisfies
// SharedMutex, so std::shared_lock / std::unique_lock work with it.
// Not recursive in either mode: a thread must never take it twice, not even
// shared, or it deadlocks against a waiting writer.
class RwLock {
 public:
  RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwLock() { pthread_rwlock_destroy(&lock_); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() { [[maybe_unused]] int rc = pthread_rwlock_wrlock(&lock_); assert(rc == 0); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { [[maybe_unused]] int rc = pthread_rwlock_rdlock(&lock_); assert(rc == 0); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace velmora::common
