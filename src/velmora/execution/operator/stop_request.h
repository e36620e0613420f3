#pragma once

#include <atomic>
#include <cstdint>

#include "velmora/common/error.h"

namespace velmora::execution {

// A request that the statements watching it stop: raised by whoever wants
// them to (a signal handler, a cancelled task) and seen by their operators
// before each chunk (Operator::next). request() and clear() are
// async-signal-safe.
class StopFlag {
 public:
  StopFlag() = default;
  ~StopFlag() { clear(); }
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  void request() noexcept;
  // Takes the request back; true when there was one.
  bool clear() noexcept;
  bool requested() const noexcept { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

namespace stop_detail {
// The number of flags raised in the process: while it is 0, a check costs one load.
extern std::atomic<uint32_t> g_raised;
bool watched_flag_raised() noexcept;
}  // namespace stop_detail

// Whether the statement running on this thread was asked to stop: the flag
// it watches (see WatchStop) is raised.
inline bool stop_requested() noexcept {
  return stop_detail::g_raised.load(std::memory_order_relaxed) != 0 && stop_detail::watched_flag_raised();
}

// The flag the statements run on this thread watch; none: they run to their end.
const StopFlag* watched_stop_flag() noexcept;

// While it lives, the statements run on this thread watch `flag` (none:
// they run to their end); the flag watched before comes back afterwards.
// The flag must outlive the watch.
class WatchStop {
 public:
  explicit WatchStop(const StopFlag* flag) noexcept;
  ~WatchStop();
  WatchStop(const WatchStop&) = delete;
  WatchStop& operator=(const WatchStop&) = delete;

 private:
  const StopFlag* previous_;
};

// The error of a statement that stopped on request: "Query interrupted", a
// query error of the execution kind. A statement that ends with it is undone
// as on any error.
common::Error stopped_error();
bool is_stopped_error(const common::Error& error) noexcept;

}  // namespace velmora::execution
