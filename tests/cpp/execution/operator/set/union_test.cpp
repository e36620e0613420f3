#include "velmora/execution/operator/set/union.h"

#include <gtest/gtest.h>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;

const std::vector<LogicalType> kInts = {LogicalType::Kind::Int64};

TEST(UnionTest, ConcatenatesChildrenAndPassesChunksThrough) {
  std::vector<OperatorPtr> children;
  children.push_back(source({int_chunk(1, 1), int_chunk(2, 2, std::vector<uint16_t>{1})}).first);
  children.push_back(source({}).first);
  auto [third, raw] = source({int_chunk(1, 1)});
  raw->fail_before = 0;
  children.push_back(std::move(third));
  UnionOperator op(std::move(children), kInts);
  EXPECT_EQ(step(op), "(Int64(1))");
  EXPECT_EQ(step(op), "(Int64(3))*");
  EXPECT_EQ(step(op), "error");
  EXPECT_EQ(step(op), "(Int64(1))");  // duplicates kept; the failed child is asked again
  EXPECT_EQ(step(op), "end");
  EXPECT_EQ(step(op), "end");
  op.reset();
  EXPECT_EQ(raw->resets, 1u);
  EXPECT_EQ(drain_rows(op).size(), 3u);
  EXPECT_EQ(op.name(), "Union");

  UnionOperator none({}, kInts);
  EXPECT_EQ(step(none), "end");
}

}  // namespace
}  // namespace velmora::execution
