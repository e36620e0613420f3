#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/functional/any_invocable.h"
#include "absl/functional/function_ref.h"

namespace velmora::execution {

// The number of threads a statement may split its work over when `wanted`
// are asked for (0: the processors online): at most the value of the
// environment variable VELMORA_THREADS when it holds a positive number, and
// 1 in a process forked from the one that loaded the engine, which has no
// worker threads.
size_t worker_threads(size_t wanted);

// Runs task(0) .. task(n - 1) and returns once every one has ended: on the
// calling thread and on the threads of a process-wide pool (made on first
// use, never destroyed) where they are free. The caller takes tasks until
// none is left to start, so the batch ends even when every pool thread is
// busy. A task must not throw.
void run_tasks(size_t n, absl::FunctionRef<void(size_t)> task);

// Runs `job` on a pool thread and returns without waiting for it: for work
// nobody waits on, such as freeing what a statement that ended early held.
// Where no pool thread can be had (a forked child, no thread to start) it
// runs here and now. The job must not throw.
void run_detached(absl::AnyInvocable<void() &&> job);
// The jobs run_detached was given since the process began.
uint64_t detached_jobs_given() noexcept;
// Returns once every job run_detached was given before the call has ended.
void wait_for_detached_jobs();

// run_tasks in two steps: run() runs the tasks on the calling thread, task 0
// first, and pool threads join in only once share() was called (by task 0,
// say, once it finds the work long enough to split), taking the tasks not
// yet started.
class Tasks {
 public:
  Tasks(size_t n, absl::FunctionRef<void(size_t)> task);
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Offers the tasks not yet started to pool threads; only the first call
  // does. Called from the thread that runs run(), while it runs.
  void share();
  // Returns once every task has ended.
  void run();

  struct Batch;  // shared with the pool threads that help

 private:
  std::shared_ptr<Batch> batch_;
  bool shared_ = false;
};

}  // namespace velmora::execution
