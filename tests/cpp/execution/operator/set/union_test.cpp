/*
 * Checks that a union reads its children one after another and hands each child chunk on as it
 * came, duplicates included. A child's error is returned, and that same child is pulled again on
 * the next step. A reset reaches every child. Output columns keep their type when all children
 * agree and become Any otherwise, and chunks holding such a column are rewritten to a generic
 * vector.
 */
#include "velmora/execution/operator/set/union.h"

#include <gtest/gtest.h>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;

TEST(UnionTest, ConcatenatesChildrenAndPassesChunksThrough) {
  std::vector<OperatorPtr> children;
  // The second chunk holds 2 and 3 with only index 1 selected, so the one row it shows is 3.
  children.push_back(source({int_chunk(1, 1), int_chunk(2, 2, std::vector<uint16_t>{1})}).first);
  children.push_back(source({}).first);
  auto [third, raw] = source({int_chunk(1, 1)});
  // With fail_before at 0, the third child's first pull fails, and the union returns that error on
  // its third step.
  raw->fail_before = 0;
  children.push_back(std::move(third));
  UnionOperator op(std::move(children));
  EXPECT_EQ(step(op), "(Int64(1))");
  EXPECT_EQ(step(op), "(Int64(3))*");
  EXPECT_EQ(step(op), "error");
  EXPECT_EQ(step(op), "(Int64(1))");  // duplicates kept; the failed child is asked again
  EXPECT_EQ(step(op), "end");
  EXPECT_EQ(step(op), "end");
  op.reset();
  EXPECT_EQ(raw->resets, 1u);
  // After the reset, the whole union is read again: 1, 3 and 1 make three rows.
  EXPECT_EQ(drain_rows(op).size(), 3u);
  EXPECT_EQ(op.name(), "Union");

  UnionOperator none({});
  EXPECT_EQ(step(none), "end");
}

// A column whose children give it different types is of type Any, and the
// chunks that store it otherwise are rewritten: every value reads back as it was.
TEST(UnionTest, ColumnTypesAgreeOrBecomeAny) {
  using K = LogicalType::Kind;
  std::vector<OperatorPtr> children;
  children.push_back(source({make_chunk({K::Node, K::Int64}, {{I(1), I(10)}})}).first);
  children.push_back(source({make_chunk({K::Edge, K::Int64}, {{I(2), I(20)}})}).first);
  UnionOperator op(std::move(children));
  // Node in one child and Edge in the other make column 0 Any, while Int64 in both keeps column 1
  // typed.
  EXPECT_EQ(op.output_types(), (std::vector<LogicalType>{LogicalType::any(), K::Int64}));
  for (int i = 0; i < 2; ++i) {
    auto out = op.next();
    ASSERT_TRUE(out.ok() && out->has_value());
    EXPECT_EQ((*out)->columns[0].kind(), VectorKind::Generic);
    EXPECT_EQ((*out)->columns[1].kind(), VectorKind::Int64);
    EXPECT_EQ(chunk_rows(**out), (Rows{{I(i + 1), I(10 * (i + 1))}}));
  }
  std::vector<OperatorPtr> same;
  same.push_back(source({make_chunk({K::Node}, {{I(1)}})}).first);
  same.push_back(source({make_chunk({K::Node}, {{I(2)}})}).first);
  EXPECT_EQ(UnionOperator(std::move(same)).output_types(), std::vector<LogicalType>{K::Node});
}

}  // namespace
}  // namespace velmora::execution
