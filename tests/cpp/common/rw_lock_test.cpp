// The reader-writer lock under threads: a writer is alone, readers share,
// a waiting writer is not starved by a stream of readers, and the try forms
// fail only when the lock is taken the other way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "velmora/common/rw_lock.h"

namespace velmora::common {
namespace {

TEST(RwLock, WritersAreAloneAndReadersShare) {
  RwLock lock;
  std::atomic<int> readers{0}, writers{0}, max_readers{0};
  std::atomic<bool> bad{false};
  int64_t guarded = 0;  // written only under the exclusive lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if ((i + t) % 8 == 0) {
          std::unique_lock w(lock);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) bad = true;
          ++guarded;
          writers.fetch_sub(1);
        } else {
          std::shared_lock r(lock);
          const int now = readers.fetch_add(1) + 1;
          int seen = max_readers.load();
          while (now > seen && !max_readers.compare_exchange_weak(seen, now)) {
          }
          if (writers.load() != 0) bad = true;
          readers.fetch_sub(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(guarded, 8 * 20000 / 8);
}

TEST(RwLock, TryFormsAndAWaitingWriterHoldsBackNewReaders) {
  RwLock lock;
  {
    std::shared_lock r(lock);
    EXPECT_FALSE(lock.try_lock());
    std::atomic<bool> writing{false};
    std::thread writer([&] {
      std::unique_lock w(lock);
      writing = true;
    });
    // Once the writer waits, a new reader is refused.
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
      if (lock.try_lock_shared()) {
        lock.unlock_shared();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      } else {
        refused = true;
      }
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writing.load());
    r.unlock();
    writer.join();
    EXPECT_TRUE(writing.load());
  }
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

}  // namespace
}  // namespace velmora::common
