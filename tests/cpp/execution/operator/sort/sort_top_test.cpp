// The first rows of an order kept as they arrive, against the full sort: the
// same rows in the same order, ties included, for any number kept.
#include "velmora/execution/operator/sort/sort_top_operator.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "execution/support/chunk_source.h"
#include "velmora/execution/operator/sort/sort.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using namespace velmora::execution::testing;

Rows top_rows(const std::vector<DataChunk>& chunks, const std::vector<LogicalType>& schema,
              const std::vector<SortColumn>& keys, uint64_t keep) {
  SortTopOperator op(source(chunks, schema).first, keys, keep);
  return drain_rows(op);
}

Rows sorted_rows(const std::vector<DataChunk>& chunks, const std::vector<LogicalType>& schema,
                 const std::vector<SortColumn>& keys, uint64_t keep) {
  SortOperator op(source(chunks, schema).first, keys);
  Rows all = drain_rows(op);
  if (all.size() > keep) all.resize(keep);
  return all;
}

// Random rows: column 0 a few small numbers (ints and floats, so ties are
// common), nulls and texts; column 1 a text; column 2 the arrival number, so
// that every row can be told apart in the output; column 3 a few integers
// and nulls in a column of integers.
std::vector<DataChunk> random_chunks(std::mt19937_64& rng, size_t rows, const std::vector<LogicalType>& schema) {
  std::vector<DataChunk> chunks;
  int64_t arrival = 0;
  while (rows > 0) {
    const size_t n = std::min<size_t>(rows, 1 + rng() % 3000);
    rows -= n;
    Rows chunk_rows;
    for (size_t i = 0; i < n; ++i) {
      Value key;
      switch (rng() % 6) {
        case 0: key = Value::null(); break;
        case 1: key = F(static_cast<double>(rng() % 5) / 2); break;
        case 2: key = S(rng() % 2 ? "x" : "y"); break;
        default: key = I(static_cast<int64_t>(rng() % 5)); break;
      }
      Value text = rng() % 4 ? S(rng() % 2 ? "a" : "b") : Value::null();
      Value count = rng() % 5 ? I(static_cast<int64_t>(rng() % 4)) : Value::null();
      chunk_rows.push_back({key, text, I(arrival++), count});
    }
    // Every other chunk keeps only some of its rows, in a shuffled order.
    std::optional<std::vector<uint16_t>> selection;
    if (chunks.size() % 2 && n <= 65536) {
      selection.emplace();
      for (size_t r = 0; r < n; ++r) {
        if (rng() % 3) selection->push_back(static_cast<uint16_t>(r));
      }
      std::shuffle(selection->begin(), selection->end(), rng);
    }
    chunks.push_back(make_chunk(schema, chunk_rows, std::move(selection)));
  }
  return chunks;
}

TEST(SortTopTest, KeepsWhatTheFullSortPutsFirst) {
  const std::vector<LogicalType> schema = {LogicalType::any(), LogicalType::Kind::String, LogicalType::Kind::Int64,
                                           LogicalType::Kind::Int64};
  const std::vector<std::vector<SortColumn>> key_sets = {
      {{3, true, false}, {1, false, true}},
      {{3, true, true}},
      {{3, false, false}},
      {{0, false, true}},
      {{0, true, true}},
      {{0, false, false}, {1, true, true}},
      {{1, false, true}, {0, true, false}},
      {{5, false, true}},  // a column no chunk has: every row ties
      {},
  };
  std::mt19937_64 rng(11);
  for (size_t rows : {0, 1, 7, 2500, 40000}) {
    const auto chunks = random_chunks(rng, rows, schema);
    for (const auto& keys : key_sets) {
      for (uint64_t keep : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{100}, uint64_t{2049},
                            uint64_t{rows}, uint64_t{rows + 1}, std::numeric_limits<uint64_t>::max()}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(keys.size()) + " keys, keep " +
                     std::to_string(keep));
        ASSERT_EQ(top_rows(chunks, schema, keys, keep), sorted_rows(chunks, schema, keys, keep));
      }
    }
  }
}

TEST(SortTopTest, ChunksOfTheOutputTheChildsErrorsAndReset) {
  const std::vector<LogicalType> schema = {LogicalType::Kind::Int64};
  std::vector<DataChunk> chunks;
  for (int c = 0; c < 40; ++c) chunks.push_back(int_chunk(100000 - 2048 * (c + 1), 2048));
  auto [src, raw] = source(chunks, schema);
  raw->fail_before = 20;
  SortTopOperator op(std::move(src), {{0, false, true}}, 5000);
  EXPECT_EQ(op.output_types(), schema);
  EXPECT_EQ(op.name(), "SortTop");
  EXPECT_TRUE(pull(op).error.has_value());  // the rows gathered stay; the next call goes on
  std::vector<size_t> sizes;
  Rows out = drain_rows(op, &sizes);
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 904}));
  const int64_t smallest = 100000 - 2048 * 40;
  ASSERT_EQ(out.size(), 5000u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i][0], I(smallest + static_cast<int64_t>(i))) << i;
  op.reset();
  EXPECT_EQ(raw->resets, 1u);
  EXPECT_EQ(drain_rows(op).size(), 5000u);
}

}  // namespace
}  // namespace velmora::execution
