#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/aggregate/aggregate_state.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/sort/sort_order.h"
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
  MemoryCharge charge_;  // what the states hold (collected values, DISTINCT sets)
  bool read_ = false;  // the input is in states_
  bool done_ = false;

  void restart();
};

// Aggregation with grouping: one output row per distinct group key (the
// ValueKey of the group columns; Null cells form one group), holding the
// group's values followed by its aggregate results, 2,048 rows per chunk.
// Groups come out in the order they were first seen (merged copies: part by
// part, see absorb_all). Group columns keep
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
  // Groups are merged in parts by their keys' hashes, each part on a thread
  // of its own when the groups are many; the groups then come out part by part.
  void prepare_merge(size_t copies) override;
  OperatorStatus absorb_all(std::span<Operator* const> others) override;
  ScanOperator* input_scan() noexcept override { return child_->morsel_scan(); }
  PartialInput* partial_input() noexcept override { return this; }

  // Marks the groups as grouped again above by an aggregation that merges
  // groups of equal keys with aggregates that take partial results (sums of
  // counts and of sums, minima, maxima): a group split over several runs
  // on parts of the rows gives the same result there.
  void regrouped() noexcept { regrouped_ = true; }

  // Marks `by_nodes`, an aggregation marked regrouped() that this one reads
  // through projections only, as where copies of this one merge: a copy
  // reads only that far, and the copies' groups by node are merged there,
  // by number. This one then groups the merged groups by value, once, on
  // the calling thread: for groups by node expected fewer than kFewGroups.
  // Where the copies hold few nodes in common (each node's rows came to one
  // copy), merging by node would save nothing: each copy groups its own by
  // value, and those are merged.
  void merges_below(HashAggregateOperator& by_nodes) noexcept { below_ = &by_nodes; }
  static constexpr size_t kFewGroups = 8192;

  // Marks the groups as read by an ORDER BY on `keys` (of this operator's
  // columns) that keeps only its first `keep` rows (ties by arrival): once
  // merged in parts, each part keeps only the groups that can be among
  // them (its own first `keep`, on the thread that merged it), in the order
  // it holds them. The rows such an ORDER BY keeps are then the same.
  void feeds_first(std::vector<SortColumn> keys, uint64_t keep) {
    first_keys_ = std::move(keys);
    first_keep_ = keep;
  }

 private:
  void restart();
  // Reads the whole input into the groups (not only as far as below_).
  OperatorStatus read_all();
  // The groups of the copies `others` (which read all of their input) merged
  // into these, by value.
  OperatorStatus merge_copies(std::span<Operator* const> others);
  // Whether a sample of the groups of `other` (a copy, its groups listed by
  // part) finds enough of them among these that merging the two pays.
  bool shares_groups_with(const HashAggregateOperator& other) const;
  // Has this copy and `others` each group what its aggregation below
  // (below_) emits by value, then merges those groups by value.
  OperatorStatus regroup_copies(std::span<Operator* const> others);
  void consume(const DataChunk& chunk);
  // Finds (or adds) the group of every row of rows_ into row_groups_, the
  // keys read by `keys` from `columns` of `chunk`.
  void group_rows(const DataChunk& chunk, const KeyReader& keys, const std::vector<size_t>& columns);
  // Adds the group of `row` (its values in `columns` and fresh states); its number.
  [[gnu::noinline]] uint32_t add_group(const DataChunk& chunk, size_t row, const std::vector<size_t>& columns);

  // Groups, each at its number: their key values (group-major, one per
  // group column), their rows (the result of COUNT of rows, filled once the
  // input is read) and, per aggregate, one state per group (none for a
  // COUNT of rows; none for a sum of counts: `count_sums` holds its exact sum).
  struct GroupTable {
    uint32_t count = 0;
    std::vector<common::Value> values;
    // Per key cell (as `values`), 1 where the key has no value (held as a
    // null in `values`, keyed apart from one): empty until a key without a
    // value comes.
    std::vector<uint8_t> no_value;
    std::vector<int64_t> rows;
    std::vector<std::vector<AggregateState>> states;
    std::vector<std::vector<__int128>> count_sums;
  };
  // Lists the groups of each of `parts` parts (by their keys' hashes), in
  // group order, into by_part_.
  void split_groups(size_t parts);
  // Merges the groups of part `part` of `from` (the copies, split into as
  // many parts) into `out`, in copy order. False when the statement was
  // asked to stop meanwhile (the merge is then left unfinished).
  bool merge_part(std::span<HashAggregateOperator* const> from, size_t part, GroupTable& out) const;
  // Leaves in `table` only the groups among its first first_keep_ in the
  // order of first_keys_, unless a result of one of its groups fails (its
  // error then comes out as it would).
  void keep_first_groups(GroupTable& table) const;
  // Moves group `g` of `from` (spent afterwards) to the end of `out`.
  void move_group(GroupTable& from, uint32_t g, GroupTable& out) const;
  // Appends one key cell to `table`: `value`, or no value (`none`).
  static void push_key(GroupTable& table, common::Value value, bool none);

  std::vector<size_t> group_columns_;
  std::vector<AggregateExpr> aggregates_;
  std::vector<common::LogicalType> schema_;
  OperatorPtr child_;
  // A group's number (its position in table_) and, while the input is
  // read, its row count.
  struct GroupEntry {
    uint32_t index = 0;
    int64_t rows = 0;
  };
  KeyMap<GroupEntry> groups_;
  // A group of a copy, with its key as that copy's map holds it.
  struct HeldGroup {
    uint32_t group;
    KeyMap<GroupEntry>::HeldKey key;
  };
  GroupTable table_;
  // After absorb_all: the groups of the parts after the first (which
  // table_ holds; groups_ is then empty), emitted after it.
  std::vector<GroupTable> more_;
  // Once the input is read, for a merge: the groups by part (see split_groups).
  std::vector<std::vector<HeldGroup>> by_part_;
  bool keys_in_map_ = false;  // some key of by_part_ holds bytes of groups_
  size_t output_table_ = 0;     // the table emitted from: 0 table_, i more_[i - 1]
  size_t output_position_ = 0;  // next group of that table to emit
  bool done_ = false;           // input consumed
  bool regrouped_ = false;
  HashAggregateOperator* below_ = nullptr;  // see merges_below
  std::vector<SortColumn> first_keys_;  // see feeds_first; none: every group
  uint64_t first_keep_ = 0;
  ValueKey key_;
  std::vector<uint32_t> rows_;        // scratch: the physical rows of a chunk
  std::vector<uint32_t> row_groups_;  // scratch: the group of each row of a chunk
  MemoryCharge charge_;               // the groups and what their states hold
  uint64_t group_bytes_ = 0;          // what one more group takes (see add_group)
};

}  // namespace velmora::execution
