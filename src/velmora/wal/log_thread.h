#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "absl/functional/any_invocable.h"
#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"

namespace velmora::wal {

// The log's own thread: it forces the newest log file to stable storage and
// runs the file work the log hands it (finishing a rotation, making the next
// file ahead, recording an image), one piece at a time in the order posted,
// so that no append waits for the disk.
//
// Forcing: once frames reached the operating system after the last forcing
// (mark_unforced), the target file is forced `interval` after that forcing
// began, whether more frames come or not; force_now() asks for one at once.
// The target is the file set by set_target, which a posted job moves on to a
// new file only once the files before it are whole on the disk, so that the
// thread never forces a file before the ones it follows.
//
// A job or forcing that fails is kept: failure() reports it from then on,
// and the log takes it as its own failure. The thread starts with the first
// request (only the process that opened the log appends to it).
class LogThread {
 public:
  using Job = absl::AnyInvocable<common::Status()>;
  // A posted job's outcome, for wait().
  struct Ticket {
    std::optional<common::Status> status;  // set once the job ran; guarded by the thread's mutex
  };

  // The clock the interval is measured by: the steady clock when none is
  // given (with one given, as a test does to move time on itself, the thread
  // looks at it every millisecond while a forcing is pending).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `folder`: the log folder, named by the failure of a forcing that finds
  // the target file removed (see force()).
  explicit LogThread(std::chrono::milliseconds interval, Clock clock = nullptr, std::string folder = {});
  // Runs the jobs posted and a forcing asked for, then stops.
  ~LogThread();
  LogThread(const LogThread&) = delete;
  LogThread& operator=(const LogThread&) = delete;

  void set_target(std::shared_ptr<WritableFile> file);
  // Frames reached the operating system: cheap when a forcing is due already.
  void mark_unforced();
  void force_now();
  // Queues `job` after every job posted before it; returns at once.
  std::shared_ptr<Ticket> post(Job job);
  // Waits for a posted job; its status.
  common::Status wait(const std::shared_ptr<Ticket>& ticket);
  // Waits until every job posted and every forcing asked for so far has
  // ended; the first failure, if any.
  common::Status drain();
  // The first failure of a job or forcing, none while every one succeeded.
  std::optional<common::Error> failure() const;
  // Whether one failed (cheap enough to ask at every append).
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  // In a process forked from the one that started the thread: the thread is
  // not there, so this object is left behind as it is (never joined nor
  // destroyed) rather than waited for.
  static void abandon(std::unique_ptr<LogThread> thread) noexcept { (void)thread.release(); }

 private:
  void start_locked();
  void run();
  void keep_locked(const common::Status& status);
  // Forces `file`; a file no longer in the file system (its folder removed
  // while the log was open) fails the forcing: what reaches it is lost.
  common::Status force(WritableFile& file) const;
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  const std::chrono::milliseconds interval_;
  const Clock clock_;
  const std::string folder_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a job, a forcing due, or the end
  std::condition_variable idle_;  // a job or forcing ended
  struct Posted {
    Job job;
    std::shared_ptr<Ticket> ticket;
  };
  std::deque<Posted> jobs_;                      // guarded by mutex_
  std::shared_ptr<WritableFile> target_;         // guarded by mutex_
  std::chrono::steady_clock::time_point last_forcing_;  // when the last one began; guarded by mutex_
  bool force_asked_ = false;                     // guarded by mutex_
  bool busy_ = false;                            // a job or forcing in progress; guarded by mutex_
  bool stop_ = false;                            // guarded by mutex_
  std::optional<common::Error> failure_;         // guarded by mutex_
  std::atomic<bool> unforced_{false};
  std::atomic<bool> failed_{false};              // set with failure_
  std::thread thread_;
};

}  // namespace velmora::wal
