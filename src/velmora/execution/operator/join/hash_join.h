#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/join/join_build.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

// The join types.
enum class JoinType : uint8_t { Inner = 0, Left, Right, Full, Cross, Semi, Anti };

// Joins the rows of two inputs whose key columns hold equal keys. The right
// input (build side) is read whole and indexed first; then the left input
// (probe side) is looked up one chunk at a time. An output row is the probe
// row's cells followed by the build row's (Semi and Anti: probe cells only),
// in probe order, a probe row's matches in build arrival order.
//
// Keys are ValueKeys of the key cells; a key holding a Null anywhere matches
// nothing, whatever the join type, unless the join is made with
// `null_keys_match`: then keys are equal exactly when their ValueKeys are, Null
// cells included (for keys that carry values of the probe rows rather than
// pattern variables). Left and Full add unmatched probe rows with
// Null build cells; Right and Full add, after the probe side, the build rows
// that never matched with Null probe cells. Output types: the left input's,
// then the right input's (Semi and Anti: the left input's only).
//
// Node and edge ids travel as integers, but they equal only ids of their own
// kind: when a key column of one side holds node ids (or edge ids) and its
// partner column does not, as the inputs' output types declare, no row
// matches (an integer value never equals a node).
//
// The build side may be shared with the joins of copies of the same plan
// (see share_build): it is then built once per run for all of them.
class HashJoinOperator final : public Operator {
 public:
  HashJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<size_t> left_keys,
                   std::vector<size_t> right_keys, JoinType join_type, bool null_keys_match = false);
  ~HashJoinOperator() override;
  HashJoinOperator(const HashJoinOperator&) = delete;
  HashJoinOperator& operator=(const HashJoinOperator&) = delete;

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "HashJoin"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }
  // The probe side's: each of its rows is joined on its own. Not for a join
  // that also emits the build rows no probe row matched.
  ScanOperator* morsel_scan() noexcept override { return tracks_build() ? nullptr : left_->morsel_scan(); }

  // Reads its build rows from `model`'s build side from now on, dropping
  // its own: `model` is the same join of another copy of the plan, whose
  // build input makes the same rows. False (nothing changed) when the two
  // joins differ in their keys, type or build columns. `model` builds and
  // resets the shared side; this join's reset and rearm leave it alone.
  bool share_build(HashJoinOperator& model);

 private:
  static constexpr uint32_t kNoRow = JoinBuild::kNoRow;

  // A pending output row: probe physical row and build row (or kNoRow).
  struct Pair {
    uint32_t probe;
    uint32_t build;
  };

  bool tracks_build() const noexcept { return type_ == JoinType::Right || type_ == JoinType::Full; }
  bool probe_only() const noexcept { return type_ == JoinType::Semi || type_ == JoinType::Anti; }

  void restart();
  OperatorStatus check_key_columns(const DataChunk& chunk, const std::vector<size_t>& keys) const;
  OperatorStatus check_output_width(bool with_build) const;
  DataChunk flush(const std::vector<Pair>& pairs) const;
  ChunkResult probe();
  ChunkResult emit_unmatched_build();

  OperatorPtr left_;
  std::shared_ptr<JoinBuild> build_;
  bool owns_build_ = true;  // false: shared from another copy's join, which resets it
  std::vector<size_t> left_keys_;
  JoinType type_;
  std::vector<common::LogicalType> schema_;

  std::vector<uint8_t> build_matched_;  // Right and Full: per build row
  bool build_complete_ = false;         // this run's build side is ready

  // Probe side.
  std::optional<DataChunk> probe_chunk_;
  size_t probe_row_ = 0;            // position among the probe chunk's rows
  uint32_t current_match_ = kNoRow;  // next build row matching the current probe row
  uint32_t current_last_ = kNoRow;   // last build row matching it
  bool probe_exhausted_ = false;
  size_t unmatched_row_ = 0;  // next build row to consider for unmatched output

  ValueKey key_;
};

// Lists the joins made on the calling thread while it lives, in the order
// made (a join after the joins of its inputs): the planning of the copies of
// one plan lists each copy's, to share their build sides (see
// HashJoinOperator::share_build). Lists may nest; a join goes to each, and
// leaves them when destroyed (a plan made and dropped lists nothing).
class JoinsMade {
 public:
  JoinsMade();
  ~JoinsMade();
  JoinsMade(const JoinsMade&) = delete;
  JoinsMade& operator=(const JoinsMade&) = delete;

  const std::vector<HashJoinOperator*>& joins() const noexcept { return joins_; }
  // Adds `join` to every list living on this thread.
  static void note(HashJoinOperator& join);
  static void forget(const HashJoinOperator& join) noexcept;

 private:
  std::vector<HashJoinOperator*> joins_;
  JoinsMade* outer_;
};

}  // namespace velmora::execution
