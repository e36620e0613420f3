// A statement stops between chunks once the flag it watches is raised: every
// pull checks, also the pulls an operator makes of its children inside one
// of its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "execution/support/chunk_source.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/filter/filter_operator.h"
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
