// A statement stopped (or failed) while it holds many groups or rows hands
// its error back without freeing them first: its operator tree goes to a
// pool thread, which gives the memory back to the statement's account.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "execution/support/chunk_source.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/sort/sort.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/execution/parallel/free_apart.h"
#include "velmora/execution/parallel/worker_pool.h"
#include "velmora/query/executor.h"
#include "velmora/query/query_processor.h"

namespace velmora::query {
namespace {

using common::Value;
using execution::DataChunk;
using execution::OperatorPtr;

// Distinct integers, 2,048 a chunk, for ever; raises `flag` at pull `at`.
// Notes the thread that destroys it (with the tree above it).
class StoppingSource final : public execution::Operator {
 public:
  StoppingSource(execution::StopFlag& flag, size_t at, std::thread::id& destroyed_on)
      : flag_(flag), at_(at), destroyed_on_(destroyed_on) {}
  ~StoppingSource() override { destroyed_on_ = std::this_thread::get_id(); }

  execution::ChunkResult next_chunk() override {
    if (++pulls_ == at_) flag_.request();
    const auto from = static_cast<int64_t>(pulls_ * DataChunk::kStandardSize);
    return std::optional<DataChunk>(execution::testing::int_chunk(from, DataChunk::kStandardSize));
  }
  void reset() override {}
  std::string_view name() const noexcept override { return "Stopping"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

 private:
  execution::StopFlag& flag_;
  size_t at_;
  size_t pulls_ = 0;
  std::thread::id& destroyed_on_;
  std::vector<common::LogicalType> types_{common::LogicalType::Kind::Int64};
};

// A grouping into 400,000 groups and a sort of as many rows, stopped as
// their input ends: the stop error comes back while the account still holds
// the tables, the tree is freed on another thread (one that wrote, here),
// and the account ends at zero.
TEST(FailedTree, AStoppedGroupingOrSortIsFreedOnAPoolThread) {
  constexpr size_t kChunks = 200;
  const std::vector<std::pair<std::string, std::function<OperatorPtr(OperatorPtr)>>> shapes = {
      {"grouping",
       [](OperatorPtr input) -> OperatorPtr {
         std::vector<execution::AggregateExpr> count{{execution::AggregateKind::Count, std::nullopt, false, {}, {}}};
         return std::make_unique<execution::HashAggregateOperator>(std::move(input), std::vector<size_t>{0},
                                                                   std::move(count));
       }},
      {"sort",
       [](OperatorPtr input) -> OperatorPtr {
         return std::make_unique<execution::SortOperator>(std::move(input),
                                                          std::vector<execution::SortColumn>{{0, true, true}});
       }},
  };
  for (const auto& [name, make] : shapes) {
    for (const bool writes : {false, true}) {
      SCOPED_TRACE(name + (writes ? ", a tree that wrote" : ""));
      auto account = std::make_shared<execution::MemoryAccount>(uint64_t{1} << 40);
      execution::StopFlag flag;
      std::thread::id destroyed_on;
      {
        execution::WatchMemory watch_memory(account.get());
        execution::WatchStop watch(&flag);
        OperatorPtr root = make(std::make_unique<StoppingSource>(flag, kChunks, destroyed_on));
        auto result = Executor({"k"}, root->output_types()).execute(*root);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(execution::is_stopped_error(result.error())) << result.error().to_string();
        EXPECT_GE(account->held(), execution::kFreedApartFrom);
        release_failed_tree(std::move(root), writes);
      }
      execution::wait_for_detached_jobs();
      EXPECT_EQ(destroyed_on == std::this_thread::get_id(), writes);
      EXPECT_EQ(account->held(), 0u);
    }
  }
}

// Statements that fail by the memory limit holding much (groups; a sort's
// rows; the result's rows) through the processor: each hands its tables to
// a pool thread, the account ends at zero, and the next statement answers,
// also when the store's last holder lets it go right after the failure.
TEST(FailedTree, AStatementPastTheLimitIsFreedApartAndTheAccountEmpties) {
  constexpr uint64_t kLimit = uint64_t{4} << 20;
  const char* const kHungry[] = {
      "MATCH (a:P), (b:P) WITH a.x * 2000 + b.x AS k RETURN k, count() AS c",
      "MATCH (a:P), (b:P) RETURN a.x AS x, b.x AS y ORDER BY y, x",
      "MATCH (a:P), (b:P) RETURN a.x, b.x",
  };
  for (const char* text : kHungry) {
    SCOPED_TRACE(text);
    auto store = core::LpgStore::with_config({});
    for (int64_t i = 0; i < 2000; ++i) {
      const common::NodeId id = store->create_node_versioned({"P"}, common::EpochId(0), common::kSystemTx);
      store->set_node_property(id, "x", Value::int64(i));
    }
    auto account = std::make_shared<execution::MemoryAccount>(kLimit);
    {
      execution::WatchMemory watch(account.get());
      QueryProcessor processor(store, common::EpochId(1), std::nullopt);
      execution::ChangeRecorder changes;
      const uint64_t given = execution::detached_jobs_given();
      auto failed = processor.process(text, nullptr, changes);
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(execution::is_memory_limit_error(failed.error())) << failed.error().to_string();
      EXPECT_GT(execution::detached_jobs_given(), given);
      // The next statement runs while the tables may still be being freed.
      auto next = processor.process("MATCH (n:P) WHERE n.x < 10 RETURN count(n), sum(n.x)", nullptr, changes);
      ASSERT_TRUE(next.ok()) << next.error().to_string();
      EXPECT_EQ(next->rows.at(0).at(1), Value::int64(45));
      execution::wait_for_detached_jobs();
      EXPECT_EQ(account->held(), 0u);
      // Fails again; the store goes before its tables are freed.
      ASSERT_FALSE(processor.process(text, nullptr, changes).ok());
    }
    store.reset();
    execution::wait_for_detached_jobs();
    EXPECT_EQ(account->held(), 0u);
  }
}

}  // namespace
}  // namespace velmora::query
