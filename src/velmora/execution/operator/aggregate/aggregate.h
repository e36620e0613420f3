#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/aggregate/aggregate_state.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/parallel/partial_input.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

// One aggregate of an aggregation operator.
struct AggregateExpr {
  AggregateKind function = AggregateKind::Count;
  std::optional<size_t> column;       // input column; absent for a count of rows
  bool distinct = false;
  std::optional<std::string> alias;   // the result column's name (carried, not read)
  // A column of counts (Int64): each row stands for that many rows (a row
  // whose count is absent, null or not positive stands for none). Absent:
  // each row is one row.
  std::optional<size_t> weight;
};

// The type of an aggregate's result column: Int64 for the counts, Any for
// every other aggregate.
common::LogicalType aggregate_type(const AggregateExpr& aggregate);

// Aggregation without grouping: folds every input row into one state per
// aggregate and returns exactly one row of results, also for an empty input.
class SimpleAggregateOperator final : public Operator, public PartialInput {
 public:
  SimpleAggregateOperator(OperatorPtr child, std::vector<AggregateExpr> aggregates);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "SimpleAggregate"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }

  bool can_merge() const noexcept override;
  OperatorStatus read_input() override;
  OperatorStatus absorb(Operator& other) override;
  ScanOperator* input_scan() noexcept override { return child_->morsel_scan(); }
  PartialInput* partial_input() noexcept override { return this; }

 private:
  std::vector<AggregateExpr> aggregates_;
  std::vector<common::LogicalType> schema_;
  std::vector<AggregateState> states_;
  OperatorPtr child_;
  bool read_ = false;  // the input is in states_
  bool done_ = false;

  void restart();
};

// Aggregation with grouping: one output row per distinct group key (the
// ValueKey of the group columns; Null cells form one group), holding the
// group's values followed by its aggregate results, 2,048 rows per chunk.
// Groups come out in the order they were first seen. Group columns keep
// their input types.
class HashAggregateOperator final : public Operator, public PartialInput {
 public:
  HashAggregateOperator(OperatorPtr child, std::vector<size_t> group_columns,
                        std::vector<AggregateExpr> aggregates);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "HashAggregate"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }
  // With regrouped(): the input's scan, as the rows of its nodes in parts
  // give groups in parts that the aggregation above folds together.
  ScanOperator* morsel_scan() noexcept override { return regrouped_ ? child_->morsel_scan() : nullptr; }

  bool can_merge() const noexcept override;
  OperatorStatus read_input() override;
  OperatorStatus absorb(Operator& other) override;
  ScanOperator* input_scan() noexcept override { return child_->morsel_scan(); }
  PartialInput* partial_input() noexcept override { return this; }

  // Marks the groups as grouped again above by an aggregation that merges
  // groups of equal keys with aggregates that take partial results (sums of
  // counts and of sums, minima, maxima): a group split over several runs
  // on parts of the rows gives the same result there.
  void regrouped() noexcept { regrouped_ = true; }

 private:
  void restart();
  void consume(const DataChunk& chunk);
  // Finds (or adds) the group of every row of rows_ into row_groups_, the
  // keys read by `keys` from `columns` of `chunk`.
  void group_rows(const DataChunk& chunk, const KeyReader& keys, const std::vector<size_t>& columns);
  // Adds the group of `row` (its values in `columns` and fresh states); its number.
  [[gnu::noinline]] uint32_t add_group(const DataChunk& chunk, size_t row, const std::vector<size_t>& columns);

  std::vector<size_t> group_columns_;
  std::vector<AggregateExpr> aggregates_;
  std::vector<common::LogicalType> schema_;
  OperatorPtr child_;
  // Per aggregate, one state per group (none for a COUNT of rows: group_rows_
  // holds it; none for a sum of counts: count_sums_ holds it).
  std::vector<std::vector<AggregateState>> states_;
  // Per aggregate, for a sum of counts, one exact sum per group.
  std::vector<std::vector<__int128>> count_sums_;
  // A group's number (its position in the per-group arrays) and, while the
  // input is read, its row count.
  struct GroupEntry {
    uint32_t index = 0;
    int64_t rows = 0;
  };
  KeyMap<GroupEntry> groups_;
  uint32_t group_count_ = 0;
  std::vector<common::Value> group_values_;  // group-major, one per group column
  std::vector<int64_t> group_rows_;          // per group: its rows (the result of COUNT of rows)
  size_t output_position_ = 0;               // next group to emit
  bool done_ = false;                        // input consumed
  bool regrouped_ = false;
  ValueKey key_;
  std::vector<uint32_t> rows_;        // scratch: the physical rows of a chunk
  std::vector<uint32_t> row_groups_;  // scratch: the group of each row of a chunk
};

}  // namespace velmora::execution
