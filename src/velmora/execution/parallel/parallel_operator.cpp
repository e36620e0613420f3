#include "velmora/execution/parallel/parallel_operator.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/execution/parallel/partial_input.h"
#include "velmora/execution/parallel/worker_pool.h"

namespace velmora::execution {

namespace {

PartialInput& partial(Operator& op) { return dynamic_cast<PartialInput&>(op); }

std::atomic<size_t> g_runs{0};
std::atomic<size_t> g_made{0};

// A statement that held this much at once gives the memory its copies freed
// back to the system once they are merged (see run_copies).
constexpr uint64_t kGiveBackFrom = uint64_t{1} << 20;

// Returns the free memory of every thread's heap to the system: the copies
// took theirs on pool threads, whose free blocks the rest of the statement
// (its result rows, on the calling thread) would not reuse.
void give_back_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

ParallelOperator::ParallelOperator(std::vector<OperatorPtr> copies, std::shared_ptr<NodeMorsels> morsels,
                                   std::chrono::nanoseconds split_after)
    : copies_(std::move(copies)), morsels_(std::move(morsels)), split_after_(split_after) {
  g_made.fetch_add(1, std::memory_order_relaxed);
}

size_t ParallelOperator::runs() noexcept { return g_runs.load(std::memory_order_relaxed); }
size_t ParallelOperator::made() noexcept { return g_made.load(std::memory_order_relaxed); }

OperatorStatus ParallelOperator::run_copies() {
  g_runs.fetch_add(1, std::memory_order_relaxed);
  const size_t n = copies_.size();
  std::vector<std::optional<OperatorError>> errors(n);
  std::vector<size_t> error_at(n, 0);
  std::vector<std::exception_ptr> thrown(n);
  std::vector<char> ran(n, 0);
  const StopFlag* stop = watched_stop_flag();
  MemoryAccount* account = watched_memory_account();  // charged by every copy
  auto copy = [&](size_t i) {
    // The first copy took every morsel alone: the others, which would read
    // nothing (but what a join builds), are left as they are.
    if (i > 0 && !morsels_->split() && morsels_->drained()) return;
    ran[i] = 1;
    WatchStop watch(stop);
    WatchMemory watch_memory(account);
    try {
      OperatorStatus status = partial(*copies_[i]).read_input();
      // Read alone (the others never started), a copy has nothing to merge.
      if (status.ok() && morsels_->split()) partial(*copies_[i]).prepare_merge(n);
      if (!status.ok()) {
        // Where in the scan's order the copy failed: the morsels not yet
        // handed out stand after it, and the copies still at earlier ones
        // go on to their end, where the plan on one thread would have
        // failed first.
        error_at[i] = partial(*copies_[i]).input_scan()->morsel_position();
        errors[i] = std::move(status).error();
        morsels_->abandon();
      }
    } catch (...) {
      thrown[i] = std::current_exception();
      morsels_->abandon();
    }
  };
  // The first copy starts alone on this thread; the others join it on pool
  // threads once its first morsels show the work long enough to split (a
  // short run stays on this thread, as a plan that does not split would).
  Tasks tasks(n, copy);
  morsels_->restart([&tasks] { tasks.share(); }, last_split_ ? std::chrono::nanoseconds(0) : split_after_);
  tasks.run();
  last_split_ = morsels_->split();
  for (size_t i = 0; i < n; ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
  }
  // The error of the earliest morsel: the one the plan on one thread meets.
  std::optional<size_t> failed;
  for (size_t i = 0; i < n; ++i) {
    if (errors[i] && (!failed || error_at[i] < error_at[*failed])) failed = i;
  }
  if (failed) return std::move(*errors[*failed]);
  // A stop that came as the copies ended is taken before their merge, and
  // one that came during the merge before the copies are let go: what they
  // hold goes with the statement's tree, off the caller's way when it is much.
  if (stop_requested()) return OperatorError::engine(stopped_error());
  std::vector<Operator*> others;
  for (size_t i = 1; i < n; ++i) {
    if (ran[i]) others.push_back(copies_[i].get());
  }
  OperatorStatus absorbed = partial(*copies_.front()).absorb_all(others);
  if (!absorbed.ok()) return absorbed;
  if (stop_requested()) return OperatorError::engine(stopped_error());
  for (Operator* other : others) other->reset();  // lets go of what it held
  if (account && account->peak() >= kGiveBackFrom) give_back_free_memory();
  return {};
}

ChunkResult ParallelOperator::next_chunk() {
  if (!merged_) {
    OperatorStatus ran = run_copies();
    if (!ran.ok()) return std::move(ran).error();
    merged_ = true;
  }
  return copies_.front()->next();
}

void ParallelOperator::reset() {
  for (OperatorPtr& copy : copies_) copy->reset();
  morsels_->restart({}, split_after_);  // lets go of the nodes listed
  merged_ = false;
}

bool ParallelOperator::rearm(const RunBinding& run) {
  for (OperatorPtr& copy : copies_) {
    if (!copy->rearm(run)) return false;
  }
  merged_ = false;
  return true;
}

}  // namespace velmora::execution
