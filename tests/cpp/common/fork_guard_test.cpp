// Locks meet fork(): a child forked while other threads hold guarded locks,
// shared or exclusively, finds every one free, and what they guard whole; a
// turn held by a thread the child lacks is free there too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "velmora/common/fork_guard.h"
#include "velmora/common/rw_lock.h"

namespace velmora::common {
namespace {

// The child's status, or -1 when it did not end within the timeout (it is
// then killed).
int wait_for(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(ForkGuard, AChildFindsEveryLockFreeAndWhatItGuardsWhole) {
  RwLock outer{1}, inner{2};
  ForkGuardedMutex<std::mutex> mutex{kForkOrderDiagnostics};
  ForkGuardedMutex<std::shared_mutex> shared{kForkOrderTransactions};
  ChildResetMutex<std::mutex> turn;
  // Pairs written one half at a time under their lock: a child that saw a
  // half-made change would find the halves apart.
  volatile int64_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // exclusive, nested in rank order
    while (!stop) {
      std::unique_lock o(outer);
      std::unique_lock i(inner);
      a1 = a1 + 1;
      std::this_thread::yield();
      a2 = a2 + 1;
    }
  });
  threads.emplace_back([&] {  // shared, nested, held a while
    while (!stop) {
      std::shared_lock o(outer);
      std::shared_lock i(inner);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      {
        std::lock_guard m(mutex);
        b1 = b1 + 1;
        std::this_thread::yield();
        b2 = b2 + 1;
      }
      std::shared_lock s(shared);
    }
  });
  threads.emplace_back([&] {  // a turn held for long stretches
    while (!stop) {
      std::lock_guard t(turn);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  int hung = 0, failed = 0;
  for (int k = 0; k < 200; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = current_process_id() == ::getpid();
      {
        std::unique_lock o(outer);
        std::unique_lock i(inner);
        ok = ok && a1 == a2;
      }
      {
        std::shared_lock o(outer);
      }
      {
        std::lock_guard m(mutex);
        ok = ok && b1 == b2;
      }
      {
        std::unique_lock s(shared);
      }
      {
        std::lock_guard t(turn);
      }
      ::_exit(ok ? 0 : 1);
    }
    const int status = wait_for(pid, std::chrono::seconds(10));
    hung += status == -1;
    failed += status > 0;
    if (hung + failed) break;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(current_process_id(), ::getpid());
}

}  // namespace
}  // namespace velmora::common
