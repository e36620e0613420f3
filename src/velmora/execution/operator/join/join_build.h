#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

// The build side of a hash join: the rows of its input, read whole, kept
// column by column in arrival order and indexed by their keys; afterwards
// only looked up. The copies of one plan that run on several threads (see
// ParallelOperator) read the same build side, which is the same for each of
// them: they share one, which the first of them to need it builds under its
// lock while the others wait, and which they then only read.
class JoinBuild {
 public:
  static constexpr uint32_t kNoRow = UINT32_MAX;

  // The build rows of one key: the first and the last to arrive; the rows in
  // between are chained through next_row().
  struct Group {
    uint32_t first = kNoRow;
    uint32_t last = kNoRow;
  };

  // `keys`: the key columns of `input`'s rows. `keys_can_match` false: no
  // row is indexed (the rows are kept). `null_keys_match`: see HashJoinOperator.
  JoinBuild(OperatorPtr input, std::vector<size_t> keys, bool keys_can_match, bool null_keys_match);

  // Reads and indexes the input, once per run; an error of the input
  // otherwise, after which a later call reads on.
  OperatorStatus ensure_built();
  // Back to the state before the build (the input too).
  void reset();
  bool rearm(const RunBinding& run);

  // How many build sides were read in this process (for tests and diagnostics).
  static size_t builds() noexcept;

  const std::vector<common::LogicalType>& types() const noexcept { return input_->output_types(); }
  const std::vector<size_t>& keys() const noexcept { return keys_; }
  bool null_keys_match() const noexcept { return null_keys_match_; }

  // After ensure_built: the rows, the key's group (none when no row has it)
  // and each row's successor in its group.
  bool has_rows_chunk() const noexcept { return has_build_chunk_; }
  size_t width() const noexcept { return build_width_; }
  size_t rows() const noexcept { return next_row_.size(); }
  const std::vector<ValueVector>& columns() const noexcept { return build_columns_; }
  const Group* find_int64(int64_t key) const { return table_.find_int64(key); }
  const Group* find(const ValueKey& key) const { return table_.find(key); }
  uint32_t next_row(uint32_t row) const noexcept { return next_row_[row]; }

 private:
  OperatorStatus build();
  void finish_build();
  void restart();

  OperatorPtr input_;
  std::vector<size_t> keys_;
  bool keys_can_match_;
  bool null_keys_match_;

  std::mutex mutex_;
  std::vector<DataChunk> build_chunks_;  // held until the input ends
  std::vector<ValueVector> build_columns_;
  bool has_build_chunk_ = false;
  size_t build_width_ = 0;  // the first chunk's column count
  // Looked up only once built; a lookup of a map leaves it as it is.
  mutable KeyMap<Group> table_;
  std::vector<uint32_t> next_row_;  // per row: the next row of its key, or kNoRow
  bool complete_ = false;
  bool started_ = false;
  ValueKey key_;
};

}  // namespace velmora::execution
