#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// One hop for rows that are only counted, whose edge nothing reads: the rows
// an ExpandOperator would make, with each run of consecutive entries to one
// node (parallel edges, listed together) made once and weighed by the run's
// length. For every input row, one output row per run: the input's columns,
// then the run's first edge and the node at its other end. The weight (the
// number of rows the row stands for) is the input's `weight_column` times the
// run's length, in that column; without one it is the run's length, in an
// Int64 column after the node. A weight too large for an Int64 is held as
// kCountOverflow (see row_count.h), for the count above to fail on when its
// row counts.
//
// The node in `source_column` must be a node id (or null: no edges); edges
// of `edge_type` when given, whose other end carries every one of
// `target_labels`, visible at the run's view.
//
// Per run it holds its edge filter (made at the first pull, as the store's
// types and labels stand then) and the walked runs not yet handed out.
class RunExpandOperator final : public Operator {
 public:
  RunExpandOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, size_t source_column,
                    common::EdgeDirection direction, std::optional<std::string> edge_type,
                    std::vector<std::string> target_labels, std::optional<size_t> weight_column,
                    std::optional<common::TxId> tx, common::EpochId epoch);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "RunExpand"; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

 private:
  void make_filter();
  void restart();
  // Pulls the next input chunk; false at the end of the input.
  OperatorResult<bool> load_input();
  // Walks the next rows of the input into the pending runs.
  void walk_rows();
  // Hands out up to a chunk of the pending runs.
  DataChunk emit();
  // Empties the pending runs.
  void clear_pending();

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  size_t source_column_;
  common::EdgeDirection direction_;
  std::optional<std::string> edge_type_;
  std::vector<std::string> target_labels_;
  std::optional<size_t> weight_column_;
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  std::vector<common::LogicalType> types_;

  bool filter_made_ = false;
  bool possible_ = false;  // the type and labels asked for exist
  core::AdjacencyFilter filter_;

  std::optional<DataChunk> input_;
  std::vector<uint32_t> rows_;  // physical rows of input_
  size_t next_row_ = 0;         // position in rows_ of the first row not walked
  bool done_ = false;

  // Entries walked and not yet handed out (those before pending_at_ are):
  // the first edge of each run and its other end, the input rows they come
  // from (pending_rows_: a row and its number of entries, in order), and the
  // length of each entry's run, none when every run is one edge long.
  common::IdVector<common::EdgeId> pending_edges_;
  common::IdVector<common::NodeId> pending_others_;
  std::vector<RowRun> pending_rows_;
  std::vector<uint32_t> pending_lengths_;
  size_t pending_at_ = 0;
  size_t row_at_ = 0;     // the entry of pending_rows_ that holds pending_at_
  size_t row_taken_ = 0;  // its entries handed out already

  // Scratch of a walk.
  std::vector<common::NodeId> batch_;
  std::vector<uint32_t> batch_rows_;
  std::vector<core::AdjacentRun> runs_;
  common::IdVector<common::NodeId> others_;
  common::IdVector<common::EdgeId> edges_;
  std::vector<RowRun> out_runs_;
  std::vector<int64_t> weights_;
};

}  // namespace velmora::execution
