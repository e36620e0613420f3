/*
 * Tracks stop requests: each thread watches at most one StopFlag through a thread-local pointer,
 * and a process-wide count of raised flags lets stop_requested skip that pointer while nothing is
 * raised.
 */
#include "velmora/execution/operator/stop_request.h"

namespace velmora::execution {

namespace {

constexpr std::string_view kStoppedText = "Query interrupted";

thread_local const StopFlag* t_watched = nullptr;

}  // namespace

namespace stop_detail {

std::atomic<uint32_t> g_raised{0};

bool watched_flag_raised() noexcept { return t_watched && t_watched->requested(); }

}  // namespace stop_detail

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "a signal handler raises stop flags");

void StopFlag::request() noexcept {
  // Only the false-to-true change counts, so g_raised stays equal to the number of raised flags.
  if (!raised_.exchange(true, std::memory_order_relaxed)) {
    stop_detail::g_raised.fetch_add(1, std::memory_order_relaxed);
  }
}

bool StopFlag::clear() noexcept {
  if (!raised_.exchange(false, std::memory_order_relaxed)) return false;
  stop_detail::g_raised.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

const StopFlag* watched_stop_flag() noexcept { return t_watched; }

// Saves the watched flag so that nested watches restore it when they end.
WatchStop::WatchStop(const StopFlag* flag) noexcept : previous_(t_watched) { t_watched = flag; }

WatchStop::~WatchStop() { t_watched = previous_; }

common::Error stopped_error() {
  return common::Error::query(common::QueryError(common::QueryErrorKind::Execution, std::string(kStoppedText)));
}

bool is_stopped_error(const common::Error& error) noexcept {
  if (error.kind() != common::Error::Kind::Query) return false;
  const common::QueryError& q = error.query_error();
  // Matches exactly the kind and text stopped_error builds, with no span.
  return q.kind == common::QueryErrorKind::Execution && q.message == kStoppedText && !q.span;
}

}  // namespace velmora::execution
