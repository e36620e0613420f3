/*
 * Runs file syncs on one worker thread started by the first request: request() sets the single
 * pending file and wakes it, run() syncs that file outside the lock, keeps the first failure and
 * wakes waiters, and wait() blocks until nothing is pending or running.
 */
#include "velmora/wal/background_sync.h"

#include <utility>

namespace velmora::wal {

BackgroundSync::~BackgroundSync() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundSync::request(std::shared_ptr<WritableFile> file) {
  {
    std::lock_guard lock(mutex_);
    // A newer request overwrites one not yet taken, so several requests made during a sync
    // collapse into one more sync.
    pending_ = std::move(file);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

common::Status BackgroundSync::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !running_; });
  if (failure_) return *failure_;
  return {};
}

std::optional<common::Error> BackgroundSync::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void BackgroundSync::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) return;  // stopped with nothing left to force
    std::shared_ptr<WritableFile> file = std::move(pending_);
    pending_.reset();
    running_ = true;
    // Unlocked so requests can queue during the slow sync.
    lock.unlock();
    common::Status st = file->sync();
    file.reset();
    lock.lock();
    running_ = false;
    if (!st.ok() && !failure_) {
      failure_ = std::move(st).error();
      failed_.store(true, std::memory_order_release);
    }
    idle_.notify_all();
  }
}

}  // namespace velmora::wal
