#pragma once

#include <atomic>
#include <chrono>

namespace velmora::query {

// A lock of the caller's own (the Python layer's interpreter lock) that a
// statement may run under when it is expected to be short: letting such a
// lock go and taking it back can cost more than the statement. The statement
// calls release() before anything that may take long or wait for another
// thread: preparing a text it has no kept plan of, running a plan without a
// short last run, waiting for the write mutex, writing the log. It never
// calls it while it holds an engine lock. release() may be called again; it
// does nothing then.
class RunGate {
 public:
  virtual void release() = 0;

 protected:
  ~RunGate() = default;
};

// What the runs of a kept plan took: whether the last one was short enough
// for its caller's lock to be kept through the next (see RunGate).
class RunLength {
 public:
  // A run under this may keep the caller's lock: letting the interpreter lock
  // go and taking it back while other threads want it takes tens of
  // microseconds.
  static constexpr std::chrono::nanoseconds kShort = std::chrono::microseconds(50);

  bool last_was_short() const noexcept { return short_.load(std::memory_order_relaxed); }
  // Written only when the answer changes: calls of one plan from many
  // threads read it without taking its cache line from each other.
  void note(std::chrono::nanoseconds took) noexcept {
    const bool now = took < kShort;
    if (short_.load(std::memory_order_relaxed) != now) short_.store(now, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> short_{false};
};

}  // namespace velmora::query
