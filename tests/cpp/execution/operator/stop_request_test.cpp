// A statement stops between chunks once the flag it watches is raised: every
// pull checks, also the pulls an operator makes of its children inside one
// of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "execution/support/chunk_source.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/operator/filter/filter_operator.h"
#include "velmora/execution/operator/sort/sort.h"
#include "velmora/execution/operator/stop_request.h"

namespace velmora::execution {
namespace {

using common::Value;
using testing::int_chunk;

// Raises `flag` when it is pulled for the `at`-th time (counted from 1).
class RaisingSource final : public Operator {
 public:
  RaisingSource(StopFlag& flag, size_t at) : flag_(flag), at_(at) {}
  ChunkResult next_chunk() override {
    if (++pulls == at_) flag_.request();
    return std::optional<DataChunk>(int_chunk(0, 4));
  }
  void reset() override {}
  std::string_view name() const noexcept override { return "Raising"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  size_t pulls = 0;

 private:
  StopFlag& flag_;
  size_t at_;
  std::vector<common::LogicalType> types_{common::LogicalType::Kind::Int64};
};

// A filter no row passes: one pull of it pulls its child until the end.
OperatorPtr nothing_passes(OperatorPtr child) {
  auto store = core::LpgStore::with_config({});
  return std::make_unique<FilterOperator>(
      std::move(child), std::make_unique<ExpressionPredicate>(Expression::literal(Value::boolean(false)),
                                                              VariableColumns{}, store));
}

// Whether `status` is the stop error.
bool is_stop(const OperatorStatus& status) {
  return !status.ok() && status.error().engine_error() && is_stopped_error(*status.error().engine_error());
}

TEST(StopRequest, AWatchedFlagStopsTheRunAtItsNextPull) {
  StopFlag flag;
  auto source = std::make_unique<RaisingSource>(flag, 5);
  RaisingSource* raw = source.get();
  OperatorPtr root = nothing_passes(std::move(source));
  WatchStop watch(&flag);
  auto r = root->next();
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().engine_error());
  EXPECT_TRUE(is_stopped_error(*r.error().engine_error()));
  EXPECT_EQ(r.error().to_string(), "Query error: execution error: Query interrupted");
  EXPECT_EQ(raw->pulls, 5u);  // raised in the fifth pull, seen before the sixth
  // The request stands until it is taken back.
  EXPECT_FALSE(root->next().ok());
  EXPECT_TRUE(flag.clear());
  EXPECT_FALSE(flag.clear());
}

// The merge of the copies of a split grouping (each of 20,000 groups here,
// merged in parts on pool threads) stops once the flag is raised.
TEST(StopRequest, TheMergeOfGroupingCopiesStops) {
  constexpr int64_t kGroups = 20'000;
  auto copy = [&](int64_t from) {
    std::vector<DataChunk> chunks;
    for (int64_t at = 0; at < kGroups; at += DataChunk::kStandardSize) {
      chunks.push_back(int_chunk(from + at, std::min<int64_t>(DataChunk::kStandardSize, kGroups - at)));
    }
    std::vector<AggregateExpr> count{{AggregateKind::Count, std::nullopt, false, {}, {}}};
    return std::make_unique<HashAggregateOperator>(testing::source(std::move(chunks)).first, std::vector<size_t>{0},
                                                   std::move(count));
  };
  StopFlag flag;
  WatchStop watch(&flag);
  for (const bool raised : {false, true}) {
    SCOPED_TRACE(raised);
    auto first = copy(0);
    auto second = copy(kGroups / 2);
    ASSERT_TRUE(first->read_input().ok());
    ASSERT_TRUE(second->read_input().ok());
    first->prepare_merge(2);
    second->prepare_merge(2);
    if (raised) flag.request();
    Operator* others[] = {second.get()};
    auto merged = first->absorb_all(others);
    flag.clear();
    if (raised) {
      EXPECT_TRUE(is_stop(merged));
      continue;
    }
    ASSERT_TRUE(merged.ok());
    size_t groups = 0;
    while (true) {
      auto chunk = first->next();
      ASSERT_TRUE(chunk.ok());
      if (!chunk.value()) break;
      groups += chunk.value()->row_count();
    }
    EXPECT_EQ(groups, static_cast<size_t>(kGroups + kGroups / 2));
  }
}

// Copies of a sort and of a collection, folded one after another, stop
// before the next copy once the flag is raised.
TEST(StopRequest, TheFoldOfSortAndCollectionCopiesStops) {
  using Make = OperatorPtr (*)(OperatorPtr);
  const std::pair<const char*, Make> shapes[] = {
      {"sort",
       [](OperatorPtr input) -> OperatorPtr {
         return std::make_unique<SortOperator>(std::move(input), std::vector<SortColumn>{{0, false, true}});
       }},
      {"collect",
       [](OperatorPtr input) -> OperatorPtr {
         std::vector<AggregateExpr> collect{{AggregateKind::Collect, size_t{0}, false, {}, {}}};
         return std::make_unique<SimpleAggregateOperator>(std::move(input), std::move(collect));
       }},
  };
  StopFlag flag;
  WatchStop watch(&flag);
  for (const auto& [name, make] : shapes) {
    for (const bool raised : {false, true}) {
      SCOPED_TRACE(std::string(name) + (raised ? ", raised" : ""));
      std::vector<OperatorPtr> copies;
      for (int64_t c = 0; c < 3; ++c) copies.push_back(make(testing::source({int_chunk(c * 10, 10)}).first));
      for (OperatorPtr& copy : copies) ASSERT_TRUE(dynamic_cast<PartialInput&>(*copy).read_input().ok());
      if (raised) flag.request();
      Operator* others[] = {copies[1].get(), copies[2].get()};
      auto folded = dynamic_cast<PartialInput&>(*copies[0]).absorb_all(others);
      flag.clear();
      if (raised) {
        EXPECT_TRUE(is_stop(folded));
        continue;
      }
      ASSERT_TRUE(folded.ok());
      auto rows = testing::drain_rows(*copies[0]);
      EXPECT_EQ(rows.size(), name == std::string("sort") ? 30u : 1u);
    }
  }
}

TEST(StopRequest, OnlyRunsWatchingTheRaisedFlagStop) {
  StopFlag raised, watched;
  raised.request();
  StopFlag* cases[] = {nullptr, &watched};
  for (StopFlag* flag : cases) {
    WatchStop watch(flag);
    auto source = testing::source({int_chunk(0, 3), int_chunk(3, 3)});
    OperatorPtr root = nothing_passes(std::move(source.first));
    auto r = root->next();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().has_value());
    EXPECT_EQ(source.second->pulls, 3u);
  }
  // A watch ends with its scope: the one before it is watched again.
  {
    WatchStop outer(&raised);
    { WatchStop inner(&watched); EXPECT_FALSE(stop_requested()); }
    EXPECT_TRUE(stop_requested());
  }
  EXPECT_FALSE(stop_requested());
  EXPECT_FALSE(is_stopped_error(common::Error::internal("Query interrupted")));
}

}  // namespace
}  // namespace velmora::execution
