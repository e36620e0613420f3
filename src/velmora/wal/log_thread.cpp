/*
 * Runs one background loop under a single mutex: queued jobs come first, each run with the mutex
 * released, then a forcing once it is asked for or once the interval since the last one has passed
 * with frames unforced, and otherwise the thread sleeps on wake_. post, mark_unforced and
 * force_now take the mutex, start the thread on first use and notify wake_. wait and drain block
 * on idle_, which the loop notifies after each job or forcing. Only the first failure is kept, in
 * failure_, with the atomic failed_ set beside it for lock-free checks.
 */
#include "velmora/wal/log_thread.h"

#include <utility>

#include "velmora/common/text.h"

namespace velmora::wal {

// last_forcing_ starts at construction, so frames marked more than `interval` later are forced at
// once: with interval 100 ms, construction at t=0 and a mark at t=250, the forcing is due
// immediately.
LogThread::LogThread(std::chrono::milliseconds interval, Clock clock, std::string folder)
    : interval_(interval), clock_(std::move(clock)), folder_(std::move(folder)), last_forcing_(now()) {}

LogThread::~LogThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  // Not joinable when no request ever started the thread.
  if (thread_.joinable()) thread_.join();
}

void LogThread::start_locked() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void LogThread::set_target(std::shared_ptr<WritableFile> file) {
  std::lock_guard lock(mutex_);
  target_ = std::move(file);
}

void LogThread::mark_unforced() {
  // The plain load skips the atomic write when a forcing is already pending; exchange lets only
  // the caller that flips false to true take the mutex and wake the thread.
  if (unforced_.load(std::memory_order_seq_cst) || unforced_.exchange(true)) return;
  {
    // Under the mutex, so that the thread cannot miss it between its look
    // and its wait.
    std::lock_guard lock(mutex_);
    start_locked();
  }
  wake_.notify_one();
}

void LogThread::force_now() {
  {
    std::lock_guard lock(mutex_);
    force_asked_ = true;
    start_locked();
  }
  wake_.notify_one();
}

std::shared_ptr<LogThread::Ticket> LogThread::post(Job job) {
  auto ticket = std::make_shared<Ticket>();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Posted{std::move(job), ticket});
    start_locked();
  }
  wake_.notify_one();
  return ticket;
}

common::Status LogThread::wait(const std::shared_ptr<Ticket>& ticket) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return ticket->status.has_value(); });
  return *ticket->status;
}

common::Status LogThread::drain() {
  std::unique_lock lock(mutex_);
  // A forcing only pending through mark_unforced, not asked for, is not waited on.
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_ && !force_asked_; });
  if (failure_) return *failure_;
  return {};
}

std::optional<common::Error> LogThread::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void LogThread::keep_locked(const common::Status& status) {
  // Later failures are dropped, so failure() keeps reporting the first one.
  if (!status.ok() && !failure_) {
    failure_ = status.error();
    failed_.store(true, std::memory_order_release);
  }
}

common::Status LogThread::force(WritableFile& file) const {
  VELMORA_TRY(file.sync());
  // The file is checked for removal only after a successful sync.
  if (!file.unlinked()) return {};
  return common::Error::io(common::IoError::custom(
      "the log folder " + common::quote(folder_) +
      " or its log file was removed while the database was open: changes can no longer be stored"));
}

void LogThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      Posted posted = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      // Unlocked while the job runs, so posts, marks and waits from other threads proceed
      // meanwhile.
      lock.unlock();
      common::Status status = posted.job();
      posted.job = nullptr;  // what it holds goes here, not under the mutex
      lock.lock();
      busy_ = false;
      keep_locked(status);
      // Set under the mutex after keep_locked, so a waiter woken by notify_all sees both the
      // status and the kept failure.
      posted.ticket->status = std::move(status);
      idle_.notify_all();
      continue;
    }
    const auto now = this->now();
    // Once stop_ is set, only an explicit force_now triggers a forcing: unforced frames alone no
    // longer do.
    const bool due = force_asked_ || (!stop_ && unforced_.load() && now >= last_forcing_ + interval_);
    if (due) {
      force_asked_ = false;
      // Frames handed over from here on wait for the next forcing.
      unforced_.store(false);
      last_forcing_ = now;
      // The copy keeps the file alive through the sync even if set_target replaces target_
      // meanwhile.
      std::shared_ptr<WritableFile> file = target_;
      if (file) {
        busy_ = true;
        lock.unlock();
        common::Status status = force(*file);
        // The reference is dropped before relocking, so a last release does not happen under the
        // mutex.
        file.reset();
        lock.lock();
        busy_ = false;
        keep_locked(status);
      }
      // Notified even without a target, so drain, waiting for force_asked_ to clear, returns.
      idle_.notify_all();
      continue;
    }
    if (stop_) return;
    // With an injected clock, a deadline on the steady clock would not follow it, so the thread
    // polls every millisecond.
    if (unforced_.load() && clock_) {
      wake_.wait_for(lock, std::chrono::milliseconds(1));
    } else if (unforced_.load()) {
      wake_.wait_until(lock, last_forcing_ + interval_);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace velmora::wal
