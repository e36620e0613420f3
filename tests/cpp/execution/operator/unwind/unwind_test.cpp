/*
 * Checks that unwinding a list column gives one row per element, with the other cells repeated,
 * the list's own cell Null and the element in a new Any column at the end. Nulls, empty lists and
 * non-list values give no rows. Selections, a list column past the chunk, declared columns the
 * chunks lack, child errors and reset are also covered.
 */
#include "velmora/execution/operator/unwind/unwind.h"

#include <gtest/gtest.h>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;

Value L(std::vector<Value> items) { return Value::list(std::move(items)); }

const std::vector<LogicalType> kIn = {LogicalType::Kind::String, LogicalType::any()};
const std::vector<LogicalType> kOut = {LogicalType::Kind::String, LogicalType::any(), LogicalType::any()};

TEST(UnwindTest, OneRowPerElementWithTheOtherCells) {
  // Only Ann's and Bob's lists give rows. Bob's null element stays a Null row, and his nested list
  // stays one value, not flattened.
  auto chunk = make_chunk(kIn, {{S("Ann"), L({I(1), I(2), I(3)})},
                                {S("Nul"), Value::null()},
                                {S("Emp"), L({})},
                                {S("Int"), I(4)},
                                {S("Str"), S("xy")},
                                {S("Bob"), L({S("x"), Value::null(), L({I(5)})})}});
  auto [src, raw] = source({chunk});
  UnwindOperator op(std::move(src), 1, "x");
  EXPECT_EQ(op.output_types(), kOut);
  std::vector<size_t> sizes;
  Rows rows = drain_rows(op, &sizes);
  // Each of the six output rows comes in a chunk of its own.
  EXPECT_EQ(sizes, std::vector<size_t>(6, 1));
  // The list column's own slot reads Null.
  EXPECT_EQ(show(rows),
            "(String(\"Ann\"), Null, Int64(1))(String(\"Ann\"), Null, Int64(2))"
            "(String(\"Ann\"), Null, Int64(3))(String(\"Bob\"), Null, String(\"x\"))"
            "(String(\"Bob\"), Null, Null)(String(\"Bob\"), Null, List([Int64(5)]))");
  op.reset();
  EXPECT_EQ(raw->resets, 1u);
  EXPECT_EQ(drain_rows(op), rows);
  EXPECT_EQ(op.name(), "Unwind");
  EXPECT_EQ(op.variable(), "x");
}

TEST(UnwindTest, SelectionsMissingColumnsAndErrors) {
  auto chunk = make_chunk(kIn, {{S("a"), L({I(1)})}, {S("b"), L({I(2)})}, {S("c"), L({I(3), I(4)})}},
                          std::vector<uint16_t>{2});
  UnwindOperator selected(source({chunk}).first, 1, "x");
  EXPECT_EQ(show(drain_rows(selected)), "(String(\"c\"), Null, Int64(3))(String(\"c\"), Null, Int64(4))");

  // Column 7 is past the two-column chunks, so neither chunk gives a row and the first pull is the
  // end.
  UnwindOperator missing(source({chunk, chunk}).first, 7, "x");
  EXPECT_TRUE(pull(missing).end);

  // An input declaring more columns than its chunks hold gets Null in the extra ones.
  std::vector<LogicalType> wide = {LogicalType::Kind::String, LogicalType::any(), LogicalType::Kind::Int64};
  UnwindOperator padded(source({chunk}, wide).first, 1, "x");
  // The declared third column reads Null, and the element goes after it in column 3.
  EXPECT_EQ(step(padded), "(String(\"c\"), Null, Null, Int64(3))");

  auto [src, raw] = source({chunk});
  // The first pull fails; the drain after it still gives c's two elements.
  raw->fail_before = 0;
  UnwindOperator failing(std::move(src), 1, "x");
  EXPECT_EQ(step(failing), "error");
  EXPECT_EQ(drain_rows(failing).size(), 2u);
}

}  // namespace
}  // namespace velmora::execution
