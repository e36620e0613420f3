#include "velmora/execution/parallel/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "velmora/common/fork_guard.h"

namespace velmora::execution {

namespace {

// The process that loaded the engine: a child forked from it lacks the
// pool's threads and runs every statement on its calling thread.
const int g_loading_process = static_cast<int>(getpid());

bool forked_child() noexcept { return common::current_process_id() != g_loading_process; }

// Read once: asking costs a read of a system file.
size_t processors_online() noexcept {
  static const size_t online = [] {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : size_t{4};
  }();
  return online;
}

// VELMORA_THREADS as a positive number; 0 when unset or not one. Read at
// every call (a statement that may split is planned at length anyway), so
// that a process may change it between statements.
size_t thread_cap() noexcept {
  const char* text = std::getenv("VELMORA_THREADS");
  if (!text) return 0;
  size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

}  // namespace

// The tasks of one run, shared with the pool threads that help.
struct Tasks::Batch {
  Batch(size_t count, absl::FunctionRef<void(size_t)> f) : n(count), task(f) {}

  // Runs tasks until none is left to start.
  void work() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  }

  const size_t n;
  absl::FunctionRef<void(size_t)> task;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
};

namespace {

using Batch = Tasks::Batch;

// Threads that help with batches. Made on first use and never destroyed:
// its threads are detached and may outlive every static object.
class Pool {
 public:
  static constexpr size_t kMaxThreads = 256;

  // A thread idle this long ends; the next batch that finds too few starts more.
  static constexpr auto kKeepAlive = std::chrono::seconds(2);

  // Offers `batch` to `helpers` pool threads (started as needed, no more
  // than the processors online, or than one batch asks for: more would only
  // take turns, and the callers run what no thread takes). False when the
  // pool has no thread at all to take it.
  bool offer(const std::shared_ptr<Batch>& batch, size_t helpers) {
    std::lock_guard lock(mutex_);
    const size_t bound = std::min(kMaxThreads, std::max(processors_online(), helpers));
    const size_t wanted = std::min(bound, busy_ + queue_.size() + helpers);
    while (threads_ < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
        ++threads_;
      } catch (const std::system_error&) {
        break;  // the caller runs what no thread takes
      }
    }
    for (size_t i = 0; i < helpers; ++i) queue_.push_back(batch);
    wake_.notify_all();
    return threads_ > 0;
  }

  // Takes back the offers of `batch` that no thread took.
  void withdraw(const Batch* batch) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const std::shared_ptr<Batch>& b) { return b.get() == batch; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!wake_.wait_for(lock, kKeepAlive, [&] { return !queue_.empty(); })) break;
      std::shared_ptr<Batch> batch = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      batch->work();
      batch.reset();
      lock.lock();
      --busy_;
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  size_t threads_ = 0;
  size_t busy_ = 0;
};

Pool& pool() {
  static Pool* const kPool = new Pool();
  return *kPool;
}

// One job of run_detached, run as a batch of one task by a pool thread.
struct DetachedJob {
  explicit DetachedJob(absl::AnyInvocable<void() &&> j) : job(std::move(j)) {}
  DetachedJob(const DetachedJob&) = delete;
  DetachedJob& operator=(const DetachedJob&) = delete;

  void operator()(size_t) const;

  mutable absl::AnyInvocable<void() &&> job;
  Batch batch{1, *this};
};

std::atomic<uint64_t> g_detached_given{0};
uint64_t g_detached_ended = 0;  // guarded by detached_mutex()

// Only keeps a turn over the count: made anew in a forked child.
std::mutex& detached_mutex() {
  static common::ChildResetMutex<std::mutex>* const kMutex = new common::ChildResetMutex<std::mutex>();
  return *kMutex;
}

std::condition_variable& detached_ended() {
  static std::condition_variable* const kEnded = new std::condition_variable();
  return *kEnded;
}

void DetachedJob::operator()(size_t) const {
  // What the job holds goes here, on the thread that runs it.
  std::move(job)();
  job = nullptr;
  std::lock_guard lock(detached_mutex());
  ++g_detached_ended;
  detached_ended().notify_all();
}

}  // namespace

size_t worker_threads(size_t wanted) {
  if (forked_child()) return 1;
  size_t n = wanted ? wanted : processors_online();
  if (const size_t cap = thread_cap()) n = std::min(n, cap);
  return std::clamp<size_t>(n, 1, Pool::kMaxThreads);
}

void run_tasks(size_t n, absl::FunctionRef<void(size_t)> task) {
  Tasks tasks(n, task);
  tasks.share();
  tasks.run();
}

void run_detached(absl::AnyInvocable<void() &&> job) {
  g_detached_given.fetch_add(1, std::memory_order_relaxed);
  auto held = std::make_shared<DetachedJob>(std::move(job));
  std::shared_ptr<Batch> batch(held, &held->batch);
  if (!forked_child() && pool().offer(batch, 1)) return;
  // A batch of one runs once: a thread that takes the offer later finds it done.
  batch->work();
  if (!forked_child()) pool().withdraw(batch.get());
}

uint64_t detached_jobs_given() noexcept { return g_detached_given.load(std::memory_order_relaxed); }

void wait_for_detached_jobs() {
  const uint64_t given = g_detached_given.load(std::memory_order_relaxed);
  std::unique_lock lock(detached_mutex());
  detached_ended().wait(lock, [&] { return g_detached_ended >= given; });
}

Tasks::Tasks(size_t n, absl::FunctionRef<void(size_t)> task) : batch_(std::make_shared<Batch>(n, task)) {}

Tasks::~Tasks() = default;

void Tasks::share() {
  if (shared_) return;
  shared_ = true;
  const size_t n = batch_->n;
  // Only tasks not yet started are offered: as many threads as those.
  const size_t left = n - std::min(n, batch_->next.load(std::memory_order_relaxed));
  if (left == 0 || forked_child()) return;
  pool().offer(batch_, left);
}

void Tasks::run() {
  const size_t n = batch_->n;
  if (n == 0) return;
  batch_->work();
  if (!shared_) return;  // every task ran here
  pool().withdraw(batch_.get());
  std::unique_lock lock(batch_->mutex);
  batch_->finished.wait(lock, [&] { return batch_->done.load(std::memory_order_acquire) == n; });
}

}  // namespace velmora::execution
