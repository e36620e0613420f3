/*
 * Tests DistinctOperator, which passes through only rows whose key, built from all columns or from
 * chosen column indexes, has not been seen before, remembering keys across chunks. The tests cover
 * key choice, Null keys and key columns beyond the chunk, and keys typed by value kind. They also
 * check streaming that skips chunks made entirely of duplicates, reset clearing the seen keys,
 * Node column types and ids preserved, and errors passed through from the child.
 */
#include "velmora/execution/operator/set/distinct.h"

#include <gtest/gtest.h>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;


// Two-column layout, an Int64 then a String, shared by the key-choice cases.
const std::vector<LogicalType> kIntText = {LogicalType::Kind::Int64, LogicalType::Kind::String};

TEST(DistinctTest, KeysOnAllOrChosenColumns) {
  // Keyed on all columns, the repeated (1, "a") is dropped and two rows remain. Keyed on column 1
  // alone, every row has "a", so only the first row survives.
  auto chunk = [] { return make_chunk(kIntText, {{I(1), S("a")}, {I(1), S("a")}, {I(2), S("a")}}); };
  DistinctOperator all(source({chunk()}).first);
  EXPECT_EQ(show(drain_rows(all)), "(Int64(1), String(\"a\"))(Int64(2), String(\"a\"))");
  DistinctOperator by_text(source({chunk()}).first, std::vector<size_t>{1});
  EXPECT_EQ(show(drain_rows(by_text)), "(Int64(1), String(\"a\"))");
  // A Null cell and a key column beyond the chunk give the same key.
  DistinctOperator nulls(source({make_chunk(kIntText, {{Value::null(), S("x")}, {Value::null(), S("y")}})}).first,
                         std::vector<size_t>{0});
  EXPECT_EQ(drain_rows(nulls).size(), 1u);
  DistinctOperator beyond(source({make_chunk(kIntText, {{I(1), S("x")}, {I(2), S("y")}})}).first,
                          std::vector<size_t>{5});
  EXPECT_EQ(drain_rows(beyond).size(), 1u);
}

TEST(DistinctTest, TypedKeysKeepKindsApart) {
  std::vector<LogicalType> any = {LogicalType::any()};
  // The last three values repeat I(1), F(1.0) and the empty list, so 13 rows give 10. Among the
  // first ten, Int64 and Float64 ones, 0.0 and -0.0, the two byte strings, and the string versus
  // the empty list each count as separate keys.
  auto chunk = make_chunk(any, {{I(1)}, {F(1.0)}, {I(4607182418800017408)}, {F(0.0)}, {F(-0.0)},
                                {Value::bytes(std::vector<uint8_t>{7, 8, 9})},
                                {Value::bytes(std::vector<uint8_t>{7, 0, 0})}, {S("List([])")},
                                {Value::list({})}, {Value::timestamp(common::Timestamp(1))}, {I(1)},
                                {F(1.0)}, {Value::list({})}});
  DistinctOperator op(source({chunk}).first);
  EXPECT_EQ(drain_rows(op).size(), 10u);
}

TEST(DistinctTest, StreamsAcrossChunksAndSkipsAllDuplicateChunks) {
  // The first step pulls one chunk, and the second step pulls two chunks, skipping the
  // all-duplicate one, which is why pulls reach 3. Reset then yields 0, 1, 2 and 4 again.
  auto [src, raw] = source({int_chunk(0, 3), int_chunk(1, 2), int_chunk(2, 3, std::vector<uint16_t>{2, 0})});
  DistinctOperator op(std::move(src));
  EXPECT_EQ(step(op), "(Int64(0))(Int64(1))(Int64(2))");
  EXPECT_EQ(step(op), "(Int64(4))");  // the second chunk held only duplicates
  EXPECT_EQ(raw->pulls, 3u);
  EXPECT_EQ(step(op), "end");
  op.reset();
  EXPECT_EQ(drain_rows(op).size(), 4u);  // seen keys forgotten
  EXPECT_EQ(op.name(), "Distinct");

  // A Node column keeps its ids and its type; errors pass through.
  auto [src2, raw2] = source({make_chunk({LogicalType::Kind::Node}, {{I(5)}, {I(5)}})});
  // With fail_before set to 0 the first step reports an error. The following next still returns
  // the deduplicated chunk, in which the two NodeId 5 rows collapse to one.
  raw2->fail_before = 0;
  DistinctOperator ids(std::move(src2));
  EXPECT_EQ(ids.output_types(), std::vector<LogicalType>{LogicalType::Kind::Node});
  EXPECT_EQ(step(ids), "error");
  auto out = ids.next();
  ASSERT_TRUE(out.ok() && out->has_value());
  EXPECT_EQ((*out)->columns[0].get_node_id(0), common::NodeId(5));
  EXPECT_EQ((*out)->count, 1u);
}

}  // namespace
}  // namespace velmora::execution
