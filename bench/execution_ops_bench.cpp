// Join, aggregation and sort operators against hand-written loops doing the
// same work over the same typed columns.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/aggregate/aggregate.h"
#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/operator/join/hash_join.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/set/distinct.h"
#include "velmora/execution/operator/sort/sort.h"
#include "execution_ratios.h"

namespace velmora::execution {
namespace {

using common::LogicalType;

// Each of the data sets below has this many rows, so one million.
constexpr size_t kRows = 1'000'000;
// No chunk holds more rows than this; the last chunk of a column may hold fewer.
constexpr size_t kChunk = DataChunk::kStandardSize;

// The operators charge what they hold to an account, as a statement's do
// (the benchmarks run on the main thread, which watches it).
const std::shared_ptr<MemoryAccount> kAccount = std::make_shared<MemoryAccount>(uint64_t{1} << 40);
// A global, so the watch is set up before main runs and lasts for every benchmark in the process.
const WatchMemory kWatchAccount(kAccount.get());

// Int64 columns cut into standard chunks.
std::vector<DataChunk> int_chunks(const std::vector<std::vector<int64_t>>& columns) {
  // Every column is typed Int64, whatever its values.
  std::vector<LogicalType> types(columns.size(), LogicalType::Kind::Int64);
  std::vector<DataChunk> chunks;
  // The first column's length sets the row count, so all columns are read as having that many
  // rows.
  size_t n = columns[0].size();
  // If kChunk were 2048, for example, 1,000,000 rows would give 488 full chunks and a last chunk
  // of 576 rows.
  for (size_t start = 0; start < n; start += kChunk) {
    size_t end = std::min(n, start + kChunk);
    // Capacity is always a full chunk, even for the short last one.
    DataChunk chunk = DataChunk::with_capacity(types, kChunk);
    for (size_t c = 0; c < columns.size(); ++c)
      for (size_t i = start; i < end; ++i) chunk.columns[c].push_int64(columns[c][i]);
    // The row count is set only after every column has been filled for this range.
    chunk.count = end - start;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Hands out prepared chunks (moved, so no copy is timed).
class MovingSource final : public Operator {
 public:
  // Output types come from the first chunk's columns, so the vector must hold at least one chunk.
  explicit MovingSource(std::vector<DataChunk> chunks) : chunks_(std::move(chunks)) {
    for (const auto& c : chunks_.front().columns) types_.push_back(c.logical_type());
  }
  ChunkResult next_chunk() override {
    // Once every chunk has been handed out, each later call reports end of stream.
    if (position_ >= chunks_.size()) return end_of_stream();
    // Moves the chunk out and advances, so each chunk is handed out once.
    return std::optional<DataChunk>(std::move(chunks_[position_++]));
  }
  void reset() override { position_ = 0; }
  std::string_view name() const noexcept override { return "Source"; }
  const std::vector<LogicalType>& output_types() const noexcept override { return types_; }

 private:
  std::vector<DataChunk> chunks_;
  std::vector<LogicalType> types_;
  size_t position_ = 0;
};

// Pulls through next() and sums the row counts. Both an error and an empty result end the loop, so
// a failed operator shows up only as a smaller row count.
size_t drain(Operator& op) {
  size_t rows = 0;
  while (true) {
    auto r = op.next();
    if (!r.ok() || !r.value()) break;
    rows += r.value()->row_count();
    // Touches each output chunk so the work that produced it cannot be optimized away.
    benchmark::DoNotOptimize(r.value()->columns.data());
  }
  return rows;
}

// Returns a permutation of 0..n-1 in a fixed order for a given seed, so every run sees the same
// data.
std::vector<int64_t> shuffled_ids(size_t n, uint64_t seed) {
  std::vector<int64_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937_64(seed));
  return v;
}

// ---- hash join: 1M probe rows x 1M build rows, unique int keys ----

struct JoinData {
  // All four vectors hold the same set 0..999,999 in different orders, so each probe key matches
  // exactly one build key and the join yields 1,000,000 rows.
  std::vector<int64_t> probe_keys = shuffled_ids(kRows, 1), probe_payload = shuffled_ids(kRows, 2);
  std::vector<int64_t> build_keys = shuffled_ids(kRows, 3), build_payload = shuffled_ids(kRows, 4);
};
const JoinData& join_data() {
  // Built on the first call, which comes before the timed loop, so building it is never timed.
  static JoinData data;
  return data;
}

void BM_HashJoinOperator(benchmark::State& state) {
  const auto& d = join_data();
  for (auto _ : state) {
    // Chunk building is paused, so only the operator's own work is timed.
    state.PauseTiming();
    auto probe = std::make_unique<MovingSource>(int_chunks({d.probe_keys, d.probe_payload}));
    auto build = std::make_unique<MovingSource>(int_chunks({d.build_keys, d.build_payload}));
    state.ResumeTiming();
    // Both sides join on their column 0. Constructing the operator falls inside the timed region.
    HashJoinOperator join(std::move(probe), std::move(build), {0}, {0}, JoinType::Inner);
    benchmark::DoNotOptimize(drain(join));
  }
}

void BM_HashJoinHandLoop(benchmark::State& state) {
  const auto& d = join_data();
  for (auto _ : state) {
    state.PauseTiming();
    auto probe = int_chunks({d.probe_keys, d.probe_payload});
    auto build = int_chunks({d.build_keys, d.build_payload});
    state.ResumeTiming();
    // Build: key -> (chunk, row); probe: one lookup per row, output columns filled.
    absl::flat_hash_map<int64_t, std::pair<uint32_t, uint32_t>> table;
    // The table maps each build key to its chunk index and row within that chunk.
    for (uint32_t c = 0; c < build.size(); ++c) {
      auto keys = build[c].columns[0].values<int64_t>();
      // try_emplace keeps the first row seen for a key; the keys here are unique, so no row is
      // dropped.
      for (uint32_t r = 0; r < keys.size(); ++r) table.try_emplace(keys[r], c, r);
    }
    // The four outputs are the probe key, the probe payload, the build key and the build payload,
    // in the operator's column order.
    std::vector<int64_t> out[4];
    for (auto& o : out) o.reserve(kChunk);
    size_t rows = 0;
    for (const auto& chunk : probe) {
      auto keys = chunk.columns[0].values<int64_t>();
      auto payload = chunk.columns[1].values<int64_t>();
      // Cleared for each probe chunk, so the capacity reserved above is reused.
      for (auto& o : out) o.clear();
      for (size_t r = 0; r < keys.size(); ++r) {
        auto it = table.find(keys[r]);
        if (it == table.end()) continue;
        const DataChunk& b = build[it->second.first];
        out[0].push_back(keys[r]);
        out[1].push_back(payload[r]);
        out[2].push_back(b.columns[0].values<int64_t>()[it->second.second]);
        out[3].push_back(b.columns[1].values<int64_t>()[it->second.second]);
      }
      rows += out[0].size();
      benchmark::DoNotOptimize(out[3].data());
    }
    benchmark::DoNotOptimize(rows);
  }
}

// ---- hash aggregation: 1,000 groups, COUNT(*) and SUM over 1M rows ----

struct AggregateData {
  std::vector<int64_t> groups, values;
  AggregateData() {
    std::mt19937_64 rng(5);
    for (size_t i = 0; i < kRows; ++i) {
      // Group keys fall in 0..999 and values in 0..999,999.
      groups.push_back(static_cast<int64_t>(rng() % 1000));
      values.push_back(static_cast<int64_t>(rng() % 1000000));
    }
  }
};
const AggregateData& aggregate_data() {
  static AggregateData data;
  return data;
}

void BM_HashAggregateOperator(benchmark::State& state) {
  const auto& d = aggregate_data();
  // COUNT has no input column, while SUM reads column 1. Grouping is by column 0, passed as {0}
  // below.
  std::vector<AggregateExpr> aggs = {{AggregateKind::Count, std::nullopt, false, {}, {}},
                                     {AggregateKind::Sum, 1, false, {}, {}}};
  for (auto _ : state) {
    state.PauseTiming();
    auto input = std::make_unique<MovingSource>(int_chunks({d.groups, d.values}));
    state.ResumeTiming();
    HashAggregateOperator op(std::move(input), {0}, aggs);
    benchmark::DoNotOptimize(drain(op));
  }
}

void BM_HashAggregateHandLoop(benchmark::State& state) {
  const auto& d = aggregate_data();
  for (auto _ : state) {
    state.PauseTiming();
    auto input = int_chunks({d.groups, d.values});
    state.ResumeTiming();
    struct Acc {
      int64_t count = 0, sum = 0;
    };
    absl::flat_hash_map<int64_t, Acc> table;
    for (const auto& chunk : input) {
      auto keys = chunk.columns[0].values<int64_t>();
      auto values = chunk.columns[1].values<int64_t>();
      for (size_t r = 0; r < keys.size(); ++r) {
        // The first time a key is seen, operator[] inserts a zeroed Acc.
        Acc& acc = table[keys[r]];
        ++acc.count;
        acc.sum += values[r];
      }
    }
    benchmark::DoNotOptimize(table.size());
  }
}

// ---- sort: 1M rows by an int column ----

void BM_SortOperator(benchmark::State& state) {
  const auto keys = shuffled_ids(kRows, 9);
  for (auto _ : state) {
    state.PauseTiming();
    auto input = std::make_unique<MovingSource>(int_chunks({keys}));
    state.ResumeTiming();
    SortOperator op(std::move(input), {SortColumn{0, false, true}});
    benchmark::DoNotOptimize(drain(op));
  }
}

// ---- sort: 1M rows by two int columns (the general sort) ----

void BM_SortTwoKeysOperator(benchmark::State& state) {
  const auto first = shuffled_ids(kRows, 9);
  std::vector<int64_t> second(kRows);
  // Column 0 takes values 0..999, each 1,000 times, so the first sort key has many ties that the
  // second column must order.
  for (size_t i = 0; i < kRows; ++i) second[i] = first[i] % 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = std::make_unique<MovingSource>(int_chunks({second, first}));
    state.ResumeTiming();
    SortOperator op(std::move(input), {SortColumn{0, false, true}, SortColumn{1, true, true}});
    benchmark::DoNotOptimize(drain(op));
  }
}

// ---- collect: 1M ints into one list; DISTINCT: 1M ints, 500k distinct ----

void BM_CollectOperator(benchmark::State& state) {
  const auto values = shuffled_ids(kRows, 11);
  // COLLECT over column 0 with no grouping, so the output is a single list of all 1M values.
  std::vector<AggregateExpr> aggs = {{AggregateKind::Collect, 0, false, {}, {}}};
  for (auto _ : state) {
    state.PauseTiming();
    auto input = std::make_unique<MovingSource>(int_chunks({values}));
    state.ResumeTiming();
    SimpleAggregateOperator op(std::move(input), aggs);
    benchmark::DoNotOptimize(drain(op));
  }
}

void BM_DistinctOperator(benchmark::State& state) {
  auto values = shuffled_ids(kRows, 12);
  // Integer halving maps 2k and 2k+1 to k, for example 6 and 7 both to 3. The result is 500,000
  // distinct values, each appearing twice.
  for (int64_t& v : values) v /= 2;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = std::make_unique<MovingSource>(int_chunks({values}));
    state.ResumeTiming();
    DistinctOperator op(std::move(input));
    benchmark::DoNotOptimize(drain(op));
  }
}

void BM_StdSort(benchmark::State& state) {
  const auto keys = shuffled_ids(kRows, 9);
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is made outside the timed region, and the sort works in place on it.
    std::vector<int64_t> copy = keys;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}

// Every benchmark reports in milliseconds, and they run in this registration order.
BENCHMARK(BM_HashJoinOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashJoinHandLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAggregateOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAggregateHandLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTwoKeysOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctOperator)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::execution

int main(int argc, char** argv) {
  // Each triple is an engine benchmark, its baseline and the largest acceptable ratio of their
  // times; for example, the join operator may take up to twice the hand loop's time. A ratio over
  // its goal is only marked "(over)" in the printout, and the exit status stays 0.
  return velmora::bench::run_with_ratios(argc, argv,
                                         {{"BM_HashJoinOperator", "BM_HashJoinHandLoop", 2.0},
                                          {"BM_HashAggregateOperator", "BM_HashAggregateHandLoop", 1.5},
                                          {"BM_SortOperator", "BM_StdSort", 3.0}});
}
