#include "velmora/engine/one_state_read.h"

#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "velmora/core/graph/change_sequence.h"
#include "velmora/core/index/equality_indexes.h"
#include "velmora/execution/operator/stop_request.h"

namespace velmora::engine {

namespace {

// Runs made without the lock before one is made under it.
constexpr int kUnlockedRuns = 2;
// How long a run waits for a write unit under way to end before it counts
// as one that met a write: most units (a direct call) take microseconds.
constexpr int kSettleYields = 64;

// The count once no unit is under way; none when one stays under way.
std::optional<uint64_t> settled_count(const core::ChangeSequence& changes) {
  for (int i = 0;; ++i) {
    const uint64_t count = changes.started();
    if (core::ChangeSequence::settled(count)) return count;
    if (i == kSettleYields) return std::nullopt;
    std::this_thread::yield();
  }
}

}  // namespace

common::Result<QueryResult> read_on_one_state(const core::ChangeSequence& changes, std::mutex& write_mutex,
                                              query::RunGate* gate,
                                              absl::FunctionRef<common::Result<QueryResult>()> attempt) {
  bool ran = false;
  // A run after the first counts nothing the first one counted already.
  auto run_once = [&]() -> common::Result<QueryResult> {
    if (!std::exchange(ran, true)) return attempt();
    const core::EqualityIndexes::UncountedLookups uncounted;
    return attempt();
  };
  for (int run = 0; run < kUnlockedRuns; ++run) {
    if (execution::stop_requested()) return execution::stopped_error();
    const std::optional<uint64_t> seen = settled_count(changes);
    if (!seen) continue;
    common::Result<QueryResult> result = run_once();
    if (changes.unchanged_since(*seen)) return result;
    if (!result.ok() && execution::is_stopped_error(result.error())) return result;
  }
  if (execution::stop_requested()) return execution::stopped_error();
  std::unique_lock lock(write_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (gate) gate->release();
    lock.lock();
  }
  return run_once();
}

}  // namespace velmora::engine
