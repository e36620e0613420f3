#include "velmora/engine/image_job.h"

#include <exception>
#include <string>
#include <utility>

#include "velmora/wal/opening_process.h"

namespace velmora::engine {

ImageJob::ImageJob(Work work) : state_(std::make_shared<State>()), owner_(wal::current_process_id()) {
  thread_ = std::make_unique<std::thread>([state = state_, work = std::move(work)]() mutable {
    common::Status status;
    try {
      // What the work holds goes before it is done, so that reaping the job
      // waits for nothing but the thread's end.
      Work held = std::move(work);
      status = held(state->stop);
    } catch (const std::exception& e) {
      // Out of memory, say: the log holds everything all the same.
      status = common::Error::internal(std::string("writing a graph image: ") + e.what());
    }
    state->status = std::move(status);
    state->done.store(true, std::memory_order_release);
  });
}

bool ImageJob::here() const noexcept { return wal::current_process_id() == owner_; }

ImageJob::~ImageJob() {
  if (!here()) {
    // A forked child's copy: the thread is not here (dropping its object
    // would end the process), and the state keeps the count the thread's
    // copy held, so it is never freed here either.
    (void)thread_.release();
    return;
  }
  if (thread_ && thread_->joinable()) {
    stop();
    thread_->join();
  }
}

void ImageJob::stop() noexcept { state_->stop.store(true, std::memory_order_relaxed); }

bool ImageJob::stopped() const noexcept { return state_->stop.load(std::memory_order_relaxed); }

bool ImageJob::done() const noexcept { return here() && state_->done.load(std::memory_order_acquire); }

common::Status ImageJob::finish() {
  if (!here()) return common::Error::internal("a graph image of the process this one was forked from");
  if (thread_ && thread_->joinable()) thread_->join();
  return state_->status;
}

}  // namespace velmora::engine
