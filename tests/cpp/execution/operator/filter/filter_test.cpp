/*
 * Tests FilterOperator driven by an ExpressionPredicate that checks column 0 is greater than a
 * constant. Passing rows are marked by narrowing the chunk's selection, never copied out. A chunk
 * with no passing row is skipped by pulling the next one from the child. Child errors come back
 * unchanged and later chunks still flow. Reset starts over from the child's first chunk.
 */
#include <gtest/gtest.h>

#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/execution/operator/filter/filter_operator.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using testing::make_chunk;
using testing::ReplayOperator;

// One Int64 column, optionally behind a selection of row indexes.
DataChunk ints(std::vector<int64_t> xs, std::optional<std::vector<uint16_t>> sel = {}) {
  std::vector<std::vector<Value>> rows;
  for (auto x : xs) rows.push_back({Value::int64(x)});
  return make_chunk({LogicalType::Kind::Int64}, rows, std::move(sel));
}

// Binds variable x to column 0, so the predicate is x > c on each row.
std::unique_ptr<Predicate> greater_than(int64_t c, std::shared_ptr<core::LpgStore> store) {
  return std::make_unique<ExpressionPredicate>(
      Expression::binary(Expression::variable("x"), BinaryOp::Gt,
                               Expression::literal(Value::int64(c))),
      VariableColumns{{"x", 0}}, std::move(store));
}

class Filter : public ::testing::Test {
 protected:
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
};

TEST_F(Filter, SetsASelectionAndSkipsChunksWithoutPassingRows) {
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(ints({}));
  for (int i = 0; i < 10; ++i) chunks.push_back(ints({1, 2}));
  // The empty chunk and the ten {1, 2} chunks fail x > 3, so the first next() makes 12 child calls
  // and stops at this chunk, keeping rows 0 and 2.
  chunks.push_back(ints({5, 1, 7}));
  chunks.push_back(ints({9, 8}));
  chunks.push_back(ints({1}));
  auto replay = std::make_unique<ReplayOperator>(std::move(chunks));
  auto* child = replay.get();
  FilterOperator filter(std::move(replay), greater_than(3, store));
  auto r = filter.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->selection, (std::vector<uint16_t>{0, 2}));
  EXPECT_EQ(child->calls, 12);  // one call went through eleven chunks
  r = filter.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->selection, (std::vector<uint16_t>{0, 1}));  // all pass: still a selection
  // {1} fails, so the third call reaches the end of the child.
  r = filter.next();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  filter.reset();
  EXPECT_EQ(testing::drain(filter).rows, (std::vector<std::string>{"Int64(5)", "Int64(7)", "Int64(9)", "Int64(8)"}));
  EXPECT_EQ(filter.name(), "Filter");
}

TEST_F(Filter, StackedFiltersNarrowTheSelectionInOrder) {
  std::vector<std::optional<DataChunk>> chunks;
  // The selection reads 7, 9, 5, 1. The lower filter (x > 1) keeps {3, 0, 2}, and the upper (x >
  // 6) keeps {3, 0}, in the incoming order.
  chunks.push_back(ints({9, 1, 5, 7, 2}, std::vector<uint16_t>{3, 0, 2, 1}));
  auto lower = std::make_unique<FilterOperator>(std::make_unique<ReplayOperator>(std::move(chunks)), greater_than(1, store));
  FilterOperator upper(std::move(lower), greater_than(6, store));
  auto r = upper.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->selection, (std::vector<uint16_t>{3, 0}));
}

TEST_F(Filter, ChildErrorsPassUnchanged) {
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(ints({5}));
  chunks.push_back(std::nullopt);  // an error
  chunks.push_back(ints({6}));
  FilterOperator filter(std::make_unique<ReplayOperator>(std::move(chunks)), greater_than(0, store));
  EXPECT_TRUE(filter.next().ok());
  auto r = filter.next();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Internal error: replay error");
  // The error does not end the filter: the next call still filters the chunk after it.
  r = filter.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(testing::dump(**r), (std::vector<std::string>{"Int64(6)"}));
}

}  // namespace
}  // namespace velmora::execution
