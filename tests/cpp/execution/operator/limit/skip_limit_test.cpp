/*
 * Tests SkipOperator and LimitOperator on int_chunk inputs, using step to render what each call
 * returns. A trailing "*" marks output that still carries its input selection. The tests cover how
 * whole chunks are dropped or passed, how a chunk that straddles the count is rebuilt, how pulling
 * stops once a limit is reached, how rebuilt columns keep their types, and how the counters
 * survive input errors.
 */
#include "velmora/execution/operator/limit/skip_limit.h"

#include <gtest/gtest.h>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;

TEST(SkipLimitTest, SkipDropsWholeChunksAndRebuildsTheStraddlingOne) {
  struct Case {
    size_t n;
    std::vector<std::string> steps;
  };
  // The input holds rows 1–2, rows 3–6, and the one selected row 7. With a skip of 3, the first
  // chunk is dropped whole, one row of the second is dropped, and rows 4–6 are rebuilt into a new
  // chunk. A skip of 2 drops exactly the first chunk and passes the second untouched. Skips of 7
  // or more leave nothing.
  std::vector<Case> cases = {
      {3, {"(Int64(4))(Int64(5))(Int64(6))", "(Int64(7))*", "end", "end"}},
      {2, {"(Int64(3))(Int64(4))(Int64(5))(Int64(6))", "(Int64(7))*", "end"}},
      {0, {"(Int64(1))(Int64(2))", "(Int64(3))(Int64(4))(Int64(5))(Int64(6))", "(Int64(7))*", "end"}},
      {7, {"end", "end"}},
      {9, {"end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // Chunks of 2 rows, 4 rows, and a selected row of a 3-row chunk.
    SkipOperator op(source({int_chunk(1, 2), int_chunk(3, 4), int_chunk(5, 3, std::vector<uint16_t>{2})}).first, c.n);
    for (const auto& want : c.steps) EXPECT_EQ(step(op), want);
  }
}

TEST(SkipLimitTest, LimitPassesWholeChunksAndStopsPulling) {
  {
    auto [src, raw] = source({int_chunk(1, 3), int_chunk(4, 4), int_chunk(8, 1)});
    LimitOperator op(std::move(src), 5);
    EXPECT_EQ(step(op), "(Int64(1))(Int64(2))(Int64(3))");
    // 3 rows already passed, so the second chunk is cut to the 2 rows that remain under the limit
    // of 5.
    EXPECT_EQ(step(op), "(Int64(4))(Int64(5))");
    EXPECT_EQ(step(op), "end");
    // The limit is reached inside the second chunk, so the third chunk is never pulled.
    EXPECT_EQ(raw->pulls, 2u);
    op.reset();  // a finished limit runs again
    EXPECT_EQ(step(op), "(Int64(1))(Int64(2))(Int64(3))");
  }
  {
    auto [src, raw] = source({int_chunk(1, 3)});
    LimitOperator op(std::move(src), 0);
    EXPECT_EQ(step(op), "end");
    // A limit of 0 ends without pulling at all.
    EXPECT_EQ(raw->pulls, 0u);
  }
  // A kept selection when the chunk fits; a rebuilt chunk of the first selected rows when not.
  LimitOperator kept(source({int_chunk(0, 4, std::vector<uint16_t>{1, 3})}).first, 2);
  // Two selected rows fit under the limit of 2, so the chunk passes with its selection.
  EXPECT_EQ(step(kept), "(Int64(1))(Int64(3))*");
  LimitOperator cut(source({int_chunk(0, 4, std::vector<uint16_t>{0, 2, 3})}).first, 2);
  // Three selected rows exceed the limit of 2, so the first two (0 and 2) are rebuilt into a new
  // chunk without a selection.
  EXPECT_EQ(step(cut), "(Int64(0))(Int64(2))");
  // Empty chunks are skipped; the end of a short input is passed on.
  LimitOperator short_input(source({int_chunk(0, 0), int_chunk(9, 1)}).first, 5);
  EXPECT_EQ(step(short_input), "(Int64(9))");
  EXPECT_EQ(step(short_input), "end");
}

// Rebuilt chunks keep their columns' types: ids stay ids.
TEST(SkipLimitTest, RebuiltChunksKeepTheColumnTypes) {
  using K = LogicalType::Kind;
  const std::vector<LogicalType> types = {K::Node, K::Edge, K::String};
  auto chunk = [&] { return make_chunk(types, {{I(1), I(10), S("a")}, {I(2), I(20), S("b")}, {I(3), I(30), S("c")}}); };
  // Limit 1 and skip 2 of a three-row chunk both force a rebuild.
  LimitOperator limit(source({chunk()}).first, 1);
  SkipOperator skip(source({chunk()}).first, 2);
  EXPECT_EQ(limit.output_types(), types);
  EXPECT_EQ(skip.output_types(), types);
  for (Operator* op : {static_cast<Operator*>(&limit), static_cast<Operator*>(&skip)}) {
    auto out = op->next();
    ASSERT_TRUE(out.ok() && out->has_value());
    ASSERT_EQ((*out)->columns.size(), 3u);
    EXPECT_EQ((*out)->columns[0].kind(), VectorKind::NodeId);
    EXPECT_EQ((*out)->columns[1].kind(), VectorKind::EdgeId);
    EXPECT_EQ((*out)->columns[2].kind(), VectorKind::String);
  }
}

TEST(SkipLimitTest, ErrorsKeepTheCounters) {
  auto [src, raw] = source({int_chunk(1, 2), int_chunk(3, 2), int_chunk(5, 2)});
  raw->fail_before = 1;
  SkipOperator skip(std::move(src), 3);
  // Rows 1–2 are skipped, then the input fails before its second chunk.
  EXPECT_EQ(step(skip), "error");
  // The two rows already skipped still count, so only 3 is skipped next.
  EXPECT_EQ(step(skip), "(Int64(4))");
  EXPECT_EQ(skip.name(), "Skip");

  auto [src2, raw2] = source({int_chunk(1, 2), int_chunk(3, 2)});
  raw2->fail_before = 1;
  LimitOperator limit(std::move(src2), 3);
  EXPECT_EQ(step(limit), "(Int64(1))(Int64(2))");
  EXPECT_EQ(step(limit), "error");
  // Two rows had passed, so one more (3) fits under the limit of 3.
  EXPECT_EQ(step(limit), "(Int64(3))");
  EXPECT_EQ(step(limit), "end");
  EXPECT_EQ(limit.name(), "Limit");
}

}  // namespace
}  // namespace velmora::execution
