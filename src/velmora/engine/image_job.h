#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "absl/functional/any_invocable.h"
#include "velmora/common/result.h"

namespace velmora::engine {

// A graph image written on a thread of its own while callers go on. The work
// is handed a flag that asks it to stop; it looks at it between pieces and
// then returns an error, leaving nothing behind (it may also set the flag
// itself, when it gives up for the same reasons).
//
// Threads do not survive fork(): in a forked child the job's copy is never
// joined, waited for or stopped. Dropping it there lets go of nothing (what
// it holds is the parent's).
class ImageJob {
 public:
  using Work = absl::AnyInvocable<common::Status(std::atomic<bool>& stop)>;

  // Starts the thread; throws std::system_error when none can be started.
  explicit ImageJob(Work work);
  // Stops the work and waits for it, in the process that started it.
  ~ImageJob();
  ImageJob(const ImageJob&) = delete;
  ImageJob& operator=(const ImageJob&) = delete;

  void stop() noexcept;
  // Whether it was asked to stop (or stopped on its own).
  bool stopped() const noexcept;
  // Whether the thread is in this process (not a forked child's copy).
  bool here() const noexcept;
  // Whether the work has returned (finish() then waits for nothing); never
  // in a forked child.
  bool done() const noexcept;
  // Waits for the work and returns its status. Call once, and only here().
  common::Status finish();

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    common::Status status;  // written before `done` is set
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<std::thread> thread_;
  int owner_;  // the process that started it
};

}  // namespace velmora::engine
