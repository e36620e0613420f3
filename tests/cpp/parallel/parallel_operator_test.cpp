// Copies of an aggregation over one scan's morsels, on several threads:
// what stops one stops all, and merged states equal one serial state.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/execution/parallel/worker_pool.h"

namespace velmora::execution {
namespace {

using common::EpochId;

constexpr size_t kNodes = 5000;

std::shared_ptr<core::LpgStore> store_of_nodes() {
  auto store = core::LpgStore::with_config({});
  for (size_t i = 0; i < kNodes; ++i) {
    auto id = store->create_node_versioned({"N"}, EpochId(0), common::kSystemTx);
    store->set_node_property(id, "v", common::Value::int64(static_cast<int64_t>(i)));
  }
  return store;
}

// What the copies share: the rows they passed on, and on which threads.
struct Seen {
  std::atomic<size_t> rows{0};
  std::atomic<size_t> chunks{0};
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

// Passes its child's chunks on, counting them; at the `fail_at`-th chunk
// of all copies it fails, or raises `raise` (as Ctrl-C would).
class Probe final : public Operator {
 public:
  Probe(OperatorPtr child, Seen& seen, size_t fail_at, StopFlag* raise)
      : child_(std::move(child)), seen_(seen), fail_at_(fail_at), raise_(raise) {}

  void reset() override { child_->reset(); }
  std::string_view name() const noexcept override { return "Probe"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  ChunkResult next_chunk() override {
    auto pulled = child_->next();
    if (!pulled.ok() || !*pulled) return pulled;
    {
      std::lock_guard lock(seen_.mutex);
      if (std::find(seen_.threads.begin(), seen_.threads.end(), std::this_thread::get_id()) == seen_.threads.end()) {
        seen_.threads.push_back(std::this_thread::get_id());
      }
    }
    seen_.rows += (*pulled)->row_count();
    const size_t chunk = seen_.chunks.fetch_add(1) + 1;
    if (chunk == fail_at_) {
      if (!raise_) return OperatorError::execution("probe failed");
      raise_->request();
    }
    // Past the failure the others slow down, so that a failing thread
    // descheduled on a busy machine before it tells them still does so
    // long before they could have read every node.
    if (fail_at_ && chunk > fail_at_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pulled;
  }

  OperatorPtr child_;
  Seen& seen_;
  size_t fail_at_;
  StopFlag* raise_;
};

// `threads` copies of count(*), sum(n.v) over a scan of every node, in morsels of `morsel`.
std::unique_ptr<ParallelOperator> counting_copies(const std::shared_ptr<core::LpgStore>& store, size_t threads,
                                                  size_t morsel, Seen& seen, size_t fail_at = 0,
                                                  StopFlag* raise = nullptr,
                                                  std::chrono::nanoseconds split_after = {}) {
  auto morsels = std::make_shared<NodeMorsels>(morsel, threads);
  std::vector<OperatorPtr> copies;
  for (size_t i = 0; i < threads; ++i) {
    auto scan = std::make_unique<ScanOperator>(store, "N", EpochId(0), std::nullopt);
    scan->share_morsels(morsels);
    OperatorPtr probe = std::make_unique<Probe>(std::move(scan), seen, fail_at, raise);
    AggregateExpr count;
    AggregateExpr sum;
    sum.function = AggregateKind::Sum;
    sum.column = 0;  // the node ids: their sum is the same however split
    copies.push_back(std::make_unique<SimpleAggregateOperator>(std::move(probe), std::vector{count, sum}));
  }
  return std::make_unique<ParallelOperator>(std::move(copies), morsels, split_after);
}

TEST(ParallelOperatorTest, CopiesReadEveryNodeOnceAndMerge) {
  auto store = store_of_nodes();
  int64_t id_sum = 0;
  for (auto id : store->nodes_by_label("N")) id_sum += static_cast<int64_t>(id.value);
  for (size_t threads : {1, 2, 8}) {
    Seen seen;
    auto op = counting_copies(store, threads, 7, seen);
    for (int run = 0; run < 2; ++run) {  // a reset run starts over, morsels and all
      auto chunk = op->next();
      ASSERT_TRUE(chunk.ok() && *chunk);
      EXPECT_EQ((*chunk)->columns[0].get_value(0)->as_int64(), static_cast<int64_t>(kNodes));
      EXPECT_EQ((*chunk)->columns[1].get_value(0)->as_int64(), id_sum);
      auto end = op->next();
      ASSERT_TRUE(end.ok());
      EXPECT_FALSE(*end);
      // At most `threads` threads read in one run; which pool threads they
      // are may differ from run to run.
      EXPECT_LE(seen.threads.size(), threads);
      seen.threads.clear();
      op->reset();
    }
    EXPECT_EQ(seen.rows.load(), 2 * kNodes);
  }
}

TEST(ParallelOperatorTest, ARunFoundShortStaysOnTheCallingThread) {
  auto store = store_of_nodes();
  Seen seen;
  // No run of 5,000 nodes takes an hour: the other copies never start.
  auto op = counting_copies(store, 8, 7, seen, 0, nullptr, std::chrono::hours(1));
  auto chunk = op->next();
  ASSERT_TRUE(chunk.ok() && *chunk);
  EXPECT_EQ((*chunk)->columns[0].get_value(0)->as_int64(), static_cast<int64_t>(kNodes));
  EXPECT_EQ(seen.rows.load(), kNodes);
  EXPECT_EQ(seen.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelOperatorTest, AFailingCopyEndsTheRunWithItsError) {
  auto store = store_of_nodes();
  Seen seen;
  auto op = counting_copies(store, 8, 1, seen, /*fail_at=*/20);
  auto result = op->next();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_error().to_string(), "Internal error: probe failed");
  // The others took no morsel after it: far fewer than every node went through.
  EXPECT_LT(seen.rows.load(), kNodes / 2) << "chunks " << seen.chunks.load();
}

TEST(ParallelOperatorTest, AStopRequestStopsEveryCopy) {
  auto store = store_of_nodes();
  Seen seen;
  StopFlag flag;
  WatchStop watch(&flag);
  auto op = counting_copies(store, 8, 1, seen, /*fail_at=*/20, &flag);
  auto result = op->next();
  flag.clear();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is_stopped_error(result.error().to_error()));
  EXPECT_LT(seen.rows.load(), kNodes / 2);
}

TEST(ParallelOperatorTest, EveryTaskRunsOnceAlsoFromSeveralCallersAtOnce) {
  constexpr size_t kTasks = 64;
  std::vector<std::atomic<int>> ran(4 * kTasks);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] { run_tasks(kTasks, [&](size_t i) { ++ran[c * kTasks + i]; }); });
  }
  for (auto& t : callers) t.join();
  for (const auto& r : ran) EXPECT_EQ(r.load(), 1);
}

TEST(ParallelOperatorTest, ThreadCountFollowsTheRequestTheCapAndForks) {
  const char* old = std::getenv("VELMORA_THREADS");
  const std::string saved = old ? old : "";
  unsetenv("VELMORA_THREADS");
  EXPECT_EQ(worker_threads(3), 3u);
  EXPECT_GE(worker_threads(0), 1u);
  setenv("VELMORA_THREADS", "2", 1);
  EXPECT_EQ(worker_threads(8), 2u);
  EXPECT_EQ(worker_threads(1), 1u);
  setenv("VELMORA_THREADS", "many", 1);  // not a number: no cap
  EXPECT_EQ(worker_threads(5), 5u);
  unsetenv("VELMORA_THREADS");
  // A forked child has no pool: one thread.
  const pid_t child = fork();
  if (child == 0) _exit(static_cast<int>(worker_threads(8)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  if (old) setenv("VELMORA_THREADS", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmora::execution
