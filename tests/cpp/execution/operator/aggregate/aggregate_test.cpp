/*
 * Exercises SimpleAggregateOperator and HashAggregateOperator by pulling rows from test chunk
 * sources and comparing them as text produced by show. The simple operator folds all selected rows
 * into exactly one row, even with no input. The hash operator emits one row per group: the group
 * columns first, then one column per AggregateExpr. Tests cover how values feed each kind, row
 * weights as repeat counts, failure and reset, integer overflow as a query error, output types,
 * counting on typed columns that hold nulls, key kinds and missing columns, output chunk sizes,
 * and a randomized comparison with a plain model.
 */
#include "velmora/execution/operator/aggregate/aggregate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;


// Leaves the last two AggregateExpr fields empty. Tests that need a weight column set it on the
// result afterwards.
AggregateExpr agg(AggregateKind kind, std::optional<size_t> column, bool distinct = false) {
  return AggregateExpr{kind, column, distinct, std::nullopt, std::nullopt};
}

// The single row of a simple aggregation over `chunks`.
Row simple(std::vector<DataChunk> chunks, std::vector<AggregateExpr> aggs) {
  // source returns a pair; its first member is the operator the aggregate reads from.
  SimpleAggregateOperator op(source(std::move(chunks)).first, std::move(aggs));
  Rows rows = drain_rows(op);
  // Any input, empty included, must give exactly one row.
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? Row{} : rows[0];
}

TEST(AggregateTest, SimpleAggregateFeedsValuesByFunction) {
  std::vector<LogicalType> ints = {LogicalType::Kind::Int64};
  // Values 1, null, 3, 1. Count sees 4 rows and CountNonNull 3. Distinct Count sees 1 and 3, so 2.
  // Sum is 5 and Avg is 5/3. Collect drops the null, and First and Last are both 1.
  auto column = [&] { return make_chunk(ints, {{I(1)}, {N}, {I(3)}, {I(1)}}); };
  Row row = simple({column()}, {agg(AggregateKind::Count, 0), agg(AggregateKind::CountNonNull, 0),
                                agg(AggregateKind::Count, 0, true), agg(AggregateKind::Sum, 0),
                                agg(AggregateKind::Min, 0), agg(AggregateKind::Max, 0),
                                agg(AggregateKind::Avg, 0), agg(AggregateKind::Collect, 0),
                                agg(AggregateKind::First, 0), agg(AggregateKind::Last, 0)});
  EXPECT_EQ(show({row}), "(Int64(4), Int64(3), Int64(2), Int64(5), Int64(1), Int64(3), Float64(1.6666666666666667), "
                         "List([Int64(1), Int64(3), Int64(1)]), Int64(1), Int64(1))");

  // Empty input: one row; a column beyond the chunk feeds nothing.
  EXPECT_EQ(show({simple({}, {agg(AggregateKind::Count, std::nullopt), agg(AggregateKind::Sum, 0),
                             agg(AggregateKind::Avg, 0), agg(AggregateKind::Min, 0),
                             agg(AggregateKind::Collect, 0)})}),
            "(Int64(0), Int64(0), Null, Null, List([]))");
  // The chunk has one column, so column 9 feeds nothing. The results match empty input.
  EXPECT_EQ(show({simple({column()}, {agg(AggregateKind::Count, 9, true), agg(AggregateKind::Sum, 9),
                                      agg(AggregateKind::Min, 9)})}),
            "(Int64(0), Int64(0), Null)");
  // Selected rows only; mixed numbers switch the sum to a float.
  std::vector<LogicalType> any = {LogicalType::any()};
  // The selection {0, 3, 1} keeps 1, 2 and 0.5 and drops 100, so Sum is the float 3.5 and Min is
  // 0.5.
  EXPECT_EQ(show({simple({make_chunk(any, {{I(1)}, {F(0.5)}, {I(100)}, {I(2)}}, std::vector<uint16_t>{0, 3, 1})},
                         {agg(AggregateKind::Sum, 0), agg(AggregateKind::Min, 0)})}),
            "(Float64(3.5), Float64(0.5))");
}

// A row weighing n stands for n copies of itself: every aggregate, grouped
// or not, gives what it gives over the rows repeated (a weight of 0 or null:
// the row stands for nothing, not even for a minimum or a group's value).
TEST(AggregateTest, WeightedRowsAggregateAsTheirCopies) {
  // The third column is the weight, referred to by index 2 below.
  std::vector<LogicalType> types = {LogicalType::any(), LogicalType::any(), LogicalType::Kind::Int64};
  // (group, value, weight)
  std::vector<std::vector<Value>> weighted = {{S("a"), I(3), I(2)},  {S("a"), F(0.5), I(3)}, {S("b"), N, I(4)},
                                              {S("b"), I(-7), I(0)}, {S("a"), S("x"), I(1)}, {S("b"), I(5), N},
                                              {S("b"), I(2), I(1)},  {S("a"), I(3), I(2)}};
  // Expands each row into as many weight-1 copies as its weight says. Null counts as 0.
  std::vector<std::vector<Value>> copies;
  for (const auto& row : weighted) {
    const int64_t n = row[2].is_null() ? 0 : row[2].as_int64();
    for (int64_t i = 0; i < n; ++i) copies.push_back({row[0], row[1], I(1)});
  }
  const AggregateKind kinds[] = {AggregateKind::Count,  AggregateKind::CountNonNull, AggregateKind::Sum,
                                 AggregateKind::Avg,    AggregateKind::Min,          AggregateKind::Max,
                                 AggregateKind::Collect};
  for (bool distinct : {false, true}) {
    std::vector<AggregateExpr> plain;
    for (AggregateKind kind : kinds) {
      // Plain Count takes no column, so it counts rows; every other aggregate reads the value
      // column.
      plain.push_back(agg(kind, kind == AggregateKind::Count && !distinct ? std::nullopt : std::optional<size_t>(1),
                          distinct));
    }
    std::vector<AggregateExpr> by_weight = plain;
    // Points every aggregate at column 2 as its weight.
    for (auto& a : by_weight) a.weight = 2;
    SCOPED_TRACE(distinct ? "distinct" : "plain");
    EXPECT_EQ(show({simple({make_chunk(types, weighted)}, by_weight)}), show({simple({make_chunk(types, copies)}, plain)}));
    HashAggregateOperator grouped(source({make_chunk(types, weighted)}).first, {0}, by_weight);
    HashAggregateOperator expected(source({make_chunk(types, copies)}).first, {0}, plain);
    Rows got = drain_rows(grouped), want = drain_rows(expected);
    // Both sides are sorted by text, so the check does not depend on the order groups come out.
    std::sort(got.begin(), got.end(), [](const Row& x, const Row& y) { return show({x}) < show({y}); });
    std::sort(want.begin(), want.end(), [](const Row& x, const Row& y) { return show({x}) < show({y}); });
    EXPECT_EQ(show(got), show(want));
  }
}

TEST(AggregateTest, SimpleAggregateRunsOnceAndResets) {
  auto [src, raw] = source({int_chunk(1, 2), int_chunk(3, 1)});
  // Makes the source fail once during the first pull.
  raw->fail_before = 1;
  SimpleAggregateOperator op(std::move(src), {agg(AggregateKind::Sum, 0)});
  // The first pull reports the source failure. The next pull completes with the values folded so
  // far kept.
  EXPECT_EQ(step(op), "error");
  EXPECT_EQ(step(op), "(Int64(6))");  // folded values kept
  EXPECT_EQ(step(op), "end");
  // reset runs the whole input again and reaches the same sum.
  op.reset();
  EXPECT_EQ(step(op), "(Int64(6))");
  EXPECT_EQ(op.name(), "SimpleAggregate");
}

TEST(AggregateTest, IntegerSumOverflowFailsTheQuery) {
  std::vector<LogicalType> ints = {LogicalType::Kind::Int64};
  // kMax + 1 leaves int64 in both operators. The hash operator with no group columns must fail the
  // same way.
  auto chunk = make_chunk(ints, {{I(std::numeric_limits<int64_t>::max())}, {I(1)}});
  SimpleAggregateOperator simple_op(source({chunk}).first, {agg(AggregateKind::Sum, 0)});
  Pulled p = pull(simple_op);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->to_string(), "Query error: execution error: Integer overflow in SUM");
  HashAggregateOperator hash_op(source({chunk}).first, {}, {agg(AggregateKind::Sum, 0)});
  p = pull(hash_op);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->to_string(), "Query error: execution error: Integer overflow in SUM");
}

// Group columns keep their input types; counts are Int64, other aggregates Any.
TEST(AggregateTest, OutputTypes) {
  using K = LogicalType::Kind;
  auto chunk = make_chunk({K::Node, K::Edge, K::Int64}, {{I(1), I(2), I(3)}});
  std::vector<AggregateExpr> aggs = {agg(AggregateKind::Count, std::nullopt), agg(AggregateKind::CountNonNull, 2),
                                     agg(AggregateKind::Sum, 2), agg(AggregateKind::Min, 0),
                                     agg(AggregateKind::Collect, 1)};
  // Group columns {1, 0} come out in the listed order, Edge before Node, and keep their types.
  // After them, both counts are Int64 and the rest are Any.
  HashAggregateOperator hash_op(source({chunk}).first, {1, 0}, aggs);
  EXPECT_EQ(hash_op.output_types(),
            (std::vector<LogicalType>{K::Edge, K::Node, K::Int64, K::Int64, LogicalType::any(), LogicalType::any(),
                                      LogicalType::any()}));
  auto out = hash_op.next();
  ASSERT_TRUE(out.ok() && out->has_value());
  // Group values come back as the input's edge and node ids.
  EXPECT_EQ((*out)->columns[0].get_edge_id(0), common::EdgeId(2));
  EXPECT_EQ((*out)->columns[1].get_node_id(0), common::NodeId(1));
  SimpleAggregateOperator simple_op(source({chunk}).first, aggs);
  EXPECT_EQ(simple_op.output_types(), (std::vector<LogicalType>{K::Int64, K::Int64, LogicalType::any(),
                                                                LogicalType::any(), LogicalType::any()}));
}

// The groups of a hash aggregation, sorted by their debug text.
std::vector<std::string> groups(std::vector<DataChunk> chunks, std::vector<size_t> group_columns,
                                std::vector<AggregateExpr> aggs) {
  // Group output is sorted as text so tests can compare whole lists.
  HashAggregateOperator op(source(std::move(chunks)).first, std::move(group_columns), std::move(aggs));
  std::vector<std::string> out;
  for (const auto& row : drain_rows(op)) out.push_back(show({row}));
  std::sort(out.begin(), out.end());
  return out;
}

// A count of the values of a typed column counts the cells that hold one,
// not the nulls nor every row: whole chunks (the last rows past the nulls'
// marks), selected rows and groups, for each typed column that holds nulls.
TEST(AggregateTest, CountOfTypedValuesCountsTheValidCells) {
  using K = LogicalType::Kind;
  struct Case {
    K kind;
    Value value;
  };
  // Each case puts nulls into a different typed column kind.
  const Case cases[] = {{K::Node, I(7)}, {K::Edge, I(9)}, {K::String, S("t")}, {K::Bool, Value::boolean(false)}};
  for (const Case& c : cases) {
    const std::vector<LogicalType> types = {K::Int64, c.kind};
    // (group, cell): 4 values, 3 nulls; group 1 holds 3 values and a null,
    // group 2 a value and 2 nulls.
    const Rows rows = {{I(1), c.value}, {I(1), N}, {I(2), c.value}, {I(1), c.value},
                       {I(2), N},       {I(2), N}, {I(1), c.value}};
    SCOPED_TRACE(LogicalType(c.kind).debug_string());
    // Ensures the column is stored as its typed vector, so the typed counting path is the one
    // exercised.
    ASSERT_EQ(make_chunk(types, rows).columns[1].kind(), vector_kind_for(types[1]));
    const std::vector<AggregateExpr> count = {agg(AggregateKind::CountNonNull, 1)};
    EXPECT_EQ(show({simple({make_chunk(types, rows)}, count)}), "(Int64(4))");
    // Rows 5, 3 and 0: 2 values, a null.
    EXPECT_EQ(show({simple({make_chunk(types, rows, std::vector<uint16_t>{5, 3, 0})}, count)}), "(Int64(2))");
    // Group 1 is rows 0, 1, 3 and 6, with values at rows 0, 3 and 6. Group 2 is rows 2, 4 and 5,
    // with one value.
    EXPECT_EQ(groups({make_chunk(types, rows)}, {0}, count),
              (std::vector<std::string>{"(Int64(1), Int64(3))", "(Int64(2), Int64(1))"}));
  }
}

TEST(AggregateTest, HashAggregateGroupsByTypedKeys) {
  std::vector<LogicalType> any2 = {LogicalType::any(), LogicalType::any()};
  // Keys a, b, a, null and null. Null keys form one group: 2 rows summing 4 plus a skipped null.
  // Group a sums 1 + 3.
  auto chunk = make_chunk(any2, {{S("a"), I(1)}, {S("b"), I(2)}, {S("a"), I(3)}, {N, I(4)}, {N, N}});
  EXPECT_EQ(groups({chunk}, {0}, {agg(AggregateKind::Count, std::nullopt), agg(AggregateKind::Sum, 1)}),
            (std::vector<std::string>{"(Null, Int64(2), Int64(4))", "(String(\"a\"), Int64(2), Int64(4))",
                                      "(String(\"b\"), Int64(1), Int64(2))"}));

  // The two F(1.5) rows share a group. I(1) and F(1.0), which Eq calls equal, form separate
  // groups, and so do a list and a string spelling its debug text.
  auto kinds = make_chunk(any2, {{F(1.5), I(1)}, {F(1.5), I(1)}, {I(1), I(1)}, {F(1.0), I(1)},
                                 {I(4607182418800017408), I(1)}, {S("List([])"), I(1)},
                                 {Value::list({}), I(1)}, {Value::timestamp(common::Timestamp(1)), I(1)}});
  EXPECT_EQ(groups({kinds}, {0}, {agg(AggregateKind::Count, std::nullopt)}),
            (std::vector<std::string>{"(Float64(1), Int64(1))", "(Float64(1.5), Int64(2))",
                                      "(Int64(1), Int64(1))", "(Int64(4607182418800017408), Int64(1))",
                                      "(List([]), Int64(1))", "(String(\"List([])\"), Int64(1))",
                                      "(" + Value::timestamp(common::Timestamp(1)).debug_string() + ", Int64(1))"}));
  // A group column beyond the chunk is one Null group; no aggregates still gives rows.
  EXPECT_EQ(groups({chunk}, {7}, {agg(AggregateKind::Count, std::nullopt)}),
            (std::vector<std::string>{"(Null, Int64(5))"}));
  // With no aggregates, each of the 3 distinct keys still yields a row.
  EXPECT_EQ(groups({chunk}, {0}, {}).size(), 3u);
  // Only the selected rows are grouped and fed.
  auto selected = make_chunk(any2, {{S("a"), I(1)}, {S("b"), I(2)}, {S("a"), I(3)}}, std::vector<uint16_t>{2, 1});
  // Selection {2, 1} drops row 0, so group a sums only 3.
  EXPECT_EQ(groups({selected}, {0}, {agg(AggregateKind::Sum, 1)}),
            (std::vector<std::string>{"(String(\"a\"), Int64(3))", "(String(\"b\"), Int64(2))"}));
}

TEST(AggregateTest, HashAggregateChunkingEmptyInputAndReset) {
  Rows rows;
  // 5000 distinct keys, and the same chunk is read twice, so each key counts 2.
  for (int i = 0; i < 5000; ++i) rows.push_back({I(i)});
  auto [src, raw] = source({make_chunk({LogicalType::Kind::Int64}, rows), make_chunk({LogicalType::Kind::Int64}, rows)});
  HashAggregateOperator op(std::move(src), {0}, {agg(AggregateKind::Count, std::nullopt)});
  std::vector<size_t> sizes;
  Rows out = drain_rows(op, &sizes);
  // Output arrives in chunks of at most 2048 rows: 2048 + 2048 + 904 = 5000.
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 904}));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const Row& r) { return r[1] == I(2); }));
  op.reset();
  // reset is passed on to the source exactly once.
  EXPECT_EQ(raw->resets, 1u);
  EXPECT_EQ(drain_rows(op).size(), 5000u);
  EXPECT_EQ(op.name(), "HashAggregate");

  // Unlike the simple operator, grouping with no input gives no rows at all.
  HashAggregateOperator empty(source({}).first, {0}, {agg(AggregateKind::Count, std::nullopt)});
  EXPECT_TRUE(pull(empty).end);
}

// Random chunks through every input path (an integer key column with or
// without nulls and selections, a key of any values, integer and float value
// columns with nulls) give the sums, counts and averages of a plain model.
TEST(AggregateTest, HashAggregateMatchesAModel) {
  using K = LogicalType::Kind;
  // A fixed seed keeps every round reproducible.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    std::vector<DataChunk> chunks;
    // Keyed by the key's debug text, the same form the operator's output is mapped to below.
    std::map<std::string, std::tuple<int64_t, int64_t, double, bool>> model;  // rows, non-null, sum, any float
    for (int c = 0; c < 4; ++c) {
      const bool any_keys = rng() % 4 == 0, float_values = rng() % 3 == 0, null_keys = rng() % 2 == 0;
      Rows rows;
      const int n = 1 + static_cast<int>(rng() % 300);
      for (int r = 0; r < n; ++r) {
        // Keys are null, the string "k" or an integer 0 to 6, so int and string keys can share a
        // column of Any type.
        Value key = null_keys && rng() % 9 == 0 ? N : (any_keys && rng() % 2 ? S("k") : I(static_cast<int64_t>(rng() % 7)));
        Value v = rng() % 5 == 0 ? N : (float_values ? F(static_cast<double>(rng() % 100) / 4) : I(static_cast<int64_t>(rng() % 1000)));
        rows.push_back({key, v});
      }
      std::optional<std::vector<uint16_t>> selection;
      if (rng() % 2) {
        selection.emplace();
        for (int r = 0; r < n; ++r)
          if (rng() % 3) selection->push_back(static_cast<uint16_t>(r));
      }
      // The key column is typed Int64 unless string keys may appear. The value column is Float64
      // or Int64 as chosen.
      auto chunk = make_chunk({any_keys ? LogicalType::any() : LogicalType(K::Int64), float_values ? K::Float64 : K::Int64},
                              rows, selection);
      // The model reads rows through chunk_rows; its expected values count each such row as one
      // input row.
      for (const auto& row : chunk_rows(chunk)) {
        auto& [count, non_null, sum, any_float] = model[row[0].debug_string()];
        ++count;
        if (row[1].is_null()) continue;
        ++non_null;
        // Values are at most 999 across at most 1200 rows, or multiples of 0.25, so the double sum
        // is exact.
        sum += row[1].is(Value::Kind::Int64) ? static_cast<double>(row[1].as_int64()) : row[1].as_float64();
        any_float = any_float || row[1].is(Value::Kind::Float64);
      }
      chunks.push_back(std::move(chunk));
    }
    std::vector<std::string> want;
    for (const auto& [key, acc] : model) {
      const auto& [count, non_null, sum, any_float] = acc;
      // Sum stays Int64 unless a float entered the group. Avg is Null when a group has no non-null
      // values.
      const Value total = any_float ? F(sum) : I(static_cast<int64_t>(sum));
      const Value avg = non_null ? F(sum / static_cast<double>(non_null)) : N;
      want.push_back(show({{S(key.c_str()), I(count), I(non_null), total, avg}}));
    }
    std::vector<std::string> got;
    HashAggregateOperator op(source(std::move(chunks)).first, {0},
                             {agg(AggregateKind::Count, std::nullopt), agg(AggregateKind::CountNonNull, 1),
                              agg(AggregateKind::Sum, 1), agg(AggregateKind::Avg, 1)});
    for (auto row : drain_rows(op)) {
      // The key is replaced by a string of its debug text, matching how the model builds its rows.
      row[0] = S(row[0].debug_string().c_str());
      got.push_back(show({row}));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora::execution
