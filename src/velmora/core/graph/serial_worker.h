#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::core {

// A thread that runs the jobs posted to it one after another, in the order
// posted. post() waits while `max_queued` jobs wait already, so a fast
// producer holds only so much work in hand. drain() returns once every job
// posted so far has run; the destructor drains and joins. The thread starts
// with the first job.
class SerialWorker {
 public:
  explicit SerialWorker(size_t max_queued) : max_queued_(max_queued) {}
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  ~SerialWorker() {
    {
      std::unique_lock guard(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void post(std::function<void()> job) {
    std::unique_lock guard(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.wait(guard, [&] { return jobs_.size() < max_queued_; });
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }

  void drain() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return jobs_.empty() && !running_; });
  }

 private:
  void run() {
    std::unique_lock guard(mutex_);
    for (;;) {
      changed_.wait(guard, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;  // stopping, every job run
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = true;
      changed_.notify_all();
      guard.unlock();
      job();
      guard.lock();
      running_ = false;
      changed_.notify_all();
    }
  }

  const size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::core
