#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"

namespace velmora::wal {

// Forces log files to stable storage on a thread of its own, so that the
// append that makes a forcing due hands its frames to the operating system
// and returns without waiting for the disk. Requests made while a forcing
// runs are gathered into one more. The thread starts with the first request
// (only the process that opened the log appends to it).
//
// A failed forcing is kept: failure() reports it from then on, and the log
// takes it as its own failure.
class BackgroundSync {
 public:
  BackgroundSync() = default;
  // Waits for the forcing in progress and those requested, then stops.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Asks for `file` to be forced; returns at once.
  void request(std::shared_ptr<WritableFile> file);
  // Waits until every forcing requested so far has ended; the first failure, if any.
  common::Status wait();
  // The first failure of a forcing, none while every one succeeded.
  std::optional<common::Error> failure() const;
  // Whether a forcing failed (cheap enough to ask at every append).
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  // In a process forked from the one that started the thread: the thread is
  // not there, so this object is left behind as it is (never joined nor
  // destroyed) rather than waited for.
  static void abandon(std::unique_ptr<BackgroundSync> sync) noexcept { (void)sync.release(); }

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a request, or the end
  std::condition_variable idle_;  // a forcing ended
  std::shared_ptr<WritableFile> pending_;  // guarded by mutex_
  bool running_ = false;                   // a forcing in progress; guarded by mutex_
  bool stop_ = false;                      // guarded by mutex_
  std::optional<common::Error> failure_;   // guarded by mutex_
  std::atomic<bool> failed_{false};        // set with failure_
  std::thread thread_;
};

}  // namespace velmora::wal
