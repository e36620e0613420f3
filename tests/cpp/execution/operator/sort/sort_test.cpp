/*
 * Checks the value sort order and the sort operator built on it. sort_compare is tried on a table
 * of pairs in both directions and for transitivity over a mixed sample, and the int and float sort
 * words are checked to rise with the numbers. SortOperator is then run through sort_rows to check
 * directions, null placement, stability, typed fast paths, output chunk sizes, selections, columns
 * past the chunk, errors and reset.
 */
#include "velmora/execution/operator/sort/sort_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "execution/support/chunk_source.h"
#include "velmora/execution/operator/sort/sort.h"

namespace velmora::execution {
namespace {

using common::Timestamp;
using common::Value;
using namespace velmora::execution::testing;


TEST(SortOrderTest, PairTable) {
  using W = std::weak_ordering;
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value a, b;
    W want;
  };
  // Ints and floats compare exactly: 2^53 + 1 rounds to 2^53 as a double but sorts above it here,
  // and int64 max (2^63 - 1) is below the float 2^63. NaN is above every number, infinity
  // included, and equal to any NaN. Lists and byte strings tie within their kind whatever they
  // hold. Across kinds the order is boolean, number, string, timestamp, list.
  std::vector<Case> cases = {
      {I(2), F(1.5), W::greater},
      {I(1), F(1.0), W::equivalent},
      {F(0.0), F(-0.0), W::equivalent},
      {F(nan), F(inf), W::greater},
      {F(nan), I(std::numeric_limits<int64_t>::max()), W::greater},
      {F(nan), F(-nan), W::equivalent},
      {I(9007199254740993), F(9007199254740992.0), W::greater},  // exact, not via double
      {I(std::numeric_limits<int64_t>::max()), F(9223372036854775808.0), W::less},
      {I(std::numeric_limits<int64_t>::min()), F(-9223372036854775808.0), W::equivalent},
      {I(-1), F(-0.5), W::less},
      {S("ab"), S("a"), W::greater},
      {S("\xC3\xA9"), S("z"), W::greater},
      {Value::boolean(false), Value::boolean(true), W::less},
      {Value::timestamp(Timestamp(1)), Value::timestamp(Timestamp(2)), W::less},
      {Value::list({I(2)}), Value::list({I(1)}), W::equivalent},
      {Value::bytes(std::vector<uint8_t>{2}), Value::bytes(std::vector<uint8_t>{1}), W::equivalent},
      // Different families by kind.
      {Value::boolean(true), I(0), W::less},
      {I(5), S("a"), W::less},
      {S("a"), Value::timestamp(Timestamp(0)), W::less},
      {Value::timestamp(Timestamp(0)), Value::list({}), W::less},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.debug_string() + " vs " + c.b.debug_string());
    EXPECT_EQ(sort_compare(c.a, c.b), c.want);
    // 0 <=> want turns less into greater and keeps equivalent, so swapping the arguments must swap
    // the answer.
    EXPECT_EQ(sort_compare(c.b, c.a), 0 <=> c.want);
  }
}

// The order is a total preorder on a mixed sample: every triple is transitive.
TEST(SortOrderTest, MixedValuesFormATotalPreorder) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Value> sample = {I(1), I(2), F(1.0), F(1.5), F(nan), F(-0.0), I(0), S("a"), S("b"),
                               Value::boolean(true), Value::timestamp(Timestamp(3)),
                               Value::list({}), Value::bytes(std::vector<uint8_t>{}),
                               Value::map({}), I(9007199254740993), F(9007199254740992.0)};
  // All 16^3 = 4096 ordered triples are tried. The sample holds 2^53 + 1 and 2^53.0, a pair that a
  // comparison through double would call equal.
  for (const auto& a : sample)
    for (const auto& b : sample)
      for (const auto& c : sample) {
        if (sort_compare(a, b) <= 0 && sort_compare(b, c) <= 0) {
          EXPECT_TRUE(sort_compare(a, c) <= 0) << a.debug_string() << b.debug_string() << c.debug_string();
        }
      }
}

TEST(SortOrderTest, SortWordsFollowTheNumberOrder) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // Listed in ascending sort order with NaN last, so the words must never decrease along the list.
  std::vector<double> floats = {-inf, -1e300, -1.5, -0.0, 0.0, 1e-300, 2.0, inf, nan};
  for (size_t i = 0; i + 1 < floats.size(); ++i) {
    EXPECT_LE(sort_word_float64(floats[i]), sort_word_float64(floats[i + 1])) << i;
  }
  EXPECT_EQ(sort_word_float64(-0.0), sort_word_float64(0.0));
  EXPECT_EQ(sort_word_float64(nan), sort_word_float64(-nan));
  // The int64 words keep signed order across zero, from the minimum to the maximum.
  EXPECT_LT(sort_word_int64(std::numeric_limits<int64_t>::min()), sort_word_int64(-1));
  EXPECT_LT(sort_word_int64(-1), sort_word_int64(0));
  EXPECT_LT(sort_word_int64(0), sort_word_int64(std::numeric_limits<int64_t>::max()));
}

}  // namespace
}  // namespace velmora::execution

// ---- the operator ----

namespace velmora::execution {
namespace {

using common::LogicalType;

const std::vector<LogicalType> kIntAny = {LogicalType::Kind::Int64, LogicalType::any()};

std::vector<Value> first_column(const Rows& rows) {
  std::vector<Value> out;
  for (const auto& r : rows) out.push_back(r.at(0));
  return out;
}

// Sorts the chunks, read through a source declaring `schema`, and returns every output row. When
// `sizes` is given, it receives each output chunk's row count.
Rows sort_rows(std::vector<DataChunk> chunks, std::vector<SortColumn> keys,
               std::vector<LogicalType> schema, std::vector<size_t>* sizes = nullptr) {
  SortOperator op(source(std::move(chunks), std::move(schema)).first, std::move(keys));
  return drain_rows(op, sizes);
}

TEST(SortOperatorTest, KeyDirectionsAndNullPlacement) {
  // Column 0 typed Int64 takes the fast path; the same values in an Any column the general one.
  for (auto type : {LogicalType(LogicalType::Kind::Int64), LogicalType::any()}) {
    std::vector<LogicalType> schema = {type};
    auto chunk = [&] { return make_chunk(schema, {{I(3)}, {Value::null()}, {I(1)}}); };
    struct Case {
      bool descending;
      bool nulls_last;
      std::vector<Value> want;
    };
    // Null placement turns with the direction. With nulls_last false, a null is the least value:
    // first ascending (Null, 1, 3) and last descending (3, 1, Null). With nulls_last true, it is
    // the greatest.
    for (const auto& c : std::vector<Case>{{false, 0, {Value::null(), I(1), I(3)}},
                                           {true, 0, {I(3), I(1), Value::null()}},
                                           {false, 1, {I(1), I(3), Value::null()}},
                                           {true, 1, {Value::null(), I(3), I(1)}}}) {
      SCOPED_TRACE(type.debug_string() + (c.descending ? " desc " : " asc ") + std::to_string(c.nulls_last));
      EXPECT_EQ(first_column(sort_rows({chunk()}, {{0, c.descending, c.nulls_last}}, schema)), c.want);
    }
  }
}

TEST(SortOperatorTest, StableAcrossChunksAndKeys) {
  // (key, tag): equal keys keep arrival order, also across chunks; a second key breaks ties.
  std::vector<LogicalType> schema = {LogicalType::any(), LogicalType::Kind::String, LogicalType::Kind::Int64};
  auto a = make_chunk(schema, {{I(2), S("a"), I(1)}, {F(1.0), S("b"), I(0)}, {I(1), S("c"), I(0)}});
  auto b = make_chunk(schema, {{F(1.5), S("d"), I(0)}, {I(1), S("e"), I(1)}, {I(2), S("f"), I(0)}});
  auto tags = [](const Rows& rows) {
    std::string out;
    for (const auto& r : rows) out += r[1].as_string();
    return out;
  };
  // Ascending: 1.0 (b), 1 (c) and 1 (e) tie in arrival order, then 1.5 (d), then 2 (a) and 2 (f).
  // Descending keeps ties in arrival order too, which gives afdbce rather than a reversal. With
  // column 2 first, the 0 rows f, d, b, c precede the 1 rows a, e.
  EXPECT_EQ(tags(sort_rows({a, b}, {{0, false, 1}}, schema)), "bceda" "f");
  EXPECT_EQ(tags(sort_rows({a, b}, {{0, true, 1}}, schema)), "afdbce");
  EXPECT_EQ(tags(sort_rows({a, b}, {{2, false, 1}, {0, true, 1}}, schema)), "fdbcae");
}

TEST(SortOperatorTest, RandomMixedColumnsComeOutAsAStablePermutation) {
  std::mt19937_64 rng(7);
  double nan = std::numeric_limits<double>::quiet_NaN();
  auto random_value = [&]() -> Value {
    // Small ranges make ties frequent: ints -3 to 3, floats -1.5 to 1.5 in halves, NaN, one-letter
    // strings, booleans, one-element lists and timestamps 0 to 2.
    switch (rng() % 8) {
      case 0: return Value::null();
      case 1: return I(static_cast<int64_t>(rng() % 7) - 3);
      case 2: return F(static_cast<double>(rng() % 7) / 2 - 1.5);
      case 3: return F(nan);
      case 4: return Value::string(std::string(1, static_cast<char>('a' + rng() % 3)));
      case 5: return Value::boolean(rng() % 2);
      case 6: return Value::list({I(static_cast<int64_t>(rng() % 2))});
      default: return Value::timestamp(Timestamp(static_cast<int64_t>(rng() % 3)));
    }
  };
  std::vector<LogicalType> schema = {LogicalType::any(), LogicalType::Kind::Int64};
  std::vector<DataChunk> chunks;
  int64_t id = 0;
  // Five chunks of 700 rows give 3500 in all; column 1 tags each row with its arrival number.
  for (int c = 0; c < 5; ++c) {
    Rows rows;
    for (int r = 0; r < 700; ++r) rows.push_back({random_value(), I(id++)});
    chunks.push_back(make_chunk(schema, rows));
  }
  for (bool descending : {false, true}) {
    Rows out = sort_rows(chunks, {{0, descending, 1}}, schema);
    ASSERT_EQ(out.size(), static_cast<size_t>(id));
    std::vector<bool> seen(id, false);
    for (size_t i = 0; i < out.size(); ++i) {
      int64_t tag = out[i][1].as_int64();
      EXPECT_FALSE(seen[tag]);
      seen[tag] = true;
      if (i == 0) continue;
      const Value& prev = out[i - 1][0];
      const Value& cur = out[i][0];
      std::weak_ordering o = std::weak_ordering::equivalent;
      // With nulls_last set, a null counts as the greatest value; two non-nulls go to
      // sort_compare.
      if (prev.is_null() != cur.is_null()) {
        o = prev.is_null() ? std::weak_ordering::greater : std::weak_ordering::less;
      } else if (!prev.is_null()) {
        o = sort_compare(prev, cur);
      }
      // Flipping for descending lets one check serve both directions; a tie must keep the smaller
      // tag first.
      if (descending) o = 0 <=> o;
      ASSERT_TRUE(o <= 0) << i;
      if (o == 0) {
        EXPECT_LT(out[i - 1][1].as_int64(), tag) << "stability at " << i;
      }
    }
  }
}

TEST(SortOperatorTest, TypedFastPathsOrderNumbersAndIds) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<LogicalType> floats = {LogicalType::Kind::Float64};
  EXPECT_EQ(first_column(sort_rows({make_chunk(floats, {{F(nan)}, {F(2.0)}, {F(-0.0)}, {F(-1.0)}})},
                                   {{0, false, 1}}, floats))
                .back()
                .debug_string(),
            "Float64(NaN)");
  std::vector<LogicalType> nodes = {LogicalType::Kind::Node};
  // Node values sort by id across chunks: 9, 4 and then 6 come out 4, 6, 9.
  Rows out = sort_rows({make_chunk(nodes, {{I(9)}, {I(4)}}), make_chunk(nodes, {{I(6)}})}, {{0, false, 1}},
                       nodes);
  EXPECT_EQ(show(out), "(Int64(4))(Int64(6))(Int64(9))");
}

TEST(SortOperatorTest, ChunkingSelectionsMissingCellsAndReset) {
  std::vector<LogicalType> schema = {LogicalType::Kind::Int64};
  Rows many;
  for (int i = 5000; i > 0; --i) many.push_back({I(i)});
  std::vector<size_t> sizes;
  Rows out = sort_rows({make_chunk(schema, many)}, {{0, false, 1}}, schema, &sizes);
  // 5000 rows come out in chunks of at most 2048: 2048 + 2048 + 904.
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 904}));
  EXPECT_EQ(out.front()[0], I(1));
  EXPECT_EQ(out.back()[0], I(5000));

  // Only the selected rows; a key column beyond the chunk is Null (rows keep
  // their order) and an output column beyond the chunk reads Null.
  auto sel = make_chunk(schema, {{I(5)}, {I(4)}, {I(3)}, {I(2)}}, std::vector<uint16_t>{2, 0, 3});
  EXPECT_EQ(show(sort_rows({sel}, {{0, false, 1}}, schema)), "(Int64(2))(Int64(3))(Int64(5))");
  std::vector<LogicalType> wide = {LogicalType::Kind::Int64, LogicalType::Kind::String};
  // Key column 4 is past the chunk, so every key ties and the selected order 3, 5, 2 stands. The
  // schema's second column is absent and reads Null.
  EXPECT_EQ(show(sort_rows({sel}, {{4, false, 1}}, wide)), "(Int64(3), Null)(Int64(5), Null)(Int64(2), Null)");

  auto [src, raw] = source({make_chunk(schema, {{I(2)}, {I(1)}})});
  raw->fail_before = 1;
  SortOperator op(std::move(src), {{0, false, true}});
  EXPECT_EQ(op.output_types(), schema);
  EXPECT_TRUE(pull(op).error.has_value());  // gathered rows stay
  EXPECT_EQ(show(drain_rows(op)), "(Int64(1))(Int64(2))");
  // The reset reaches the child once, and the second run sorts the same two rows again.
  op.reset();
  EXPECT_EQ(raw->resets, 1u);
  EXPECT_EQ(show(drain_rows(op)), "(Int64(1))(Int64(2))");
  EXPECT_EQ(op.name(), "Sort");

  // An input with no chunks gives the end on the first pull.
  SortOperator empty(source({}).first, {{0, false, true}});
  EXPECT_TRUE(pull(empty).end);
}

}  // namespace
}  // namespace velmora::execution
