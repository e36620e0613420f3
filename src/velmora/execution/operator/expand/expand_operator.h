#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

// One hop: for every input row, one output row per edge of the node in
// `source_column` (in `direction`; of `edge_type`
// when given; with an epoch only visible edges to visible nodes; carrying the
// required labels when there are any); a row whose node is null gives none.
// Output: the input columns, then the edge id and the node id at the other end.
class ExpandOperator final : public Operator {
 public:
  ExpandOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, size_t source_column, common::EdgeDirection direction,
                 std::optional<std::string> edge_type, std::optional<common::TxId> tx,
                 std::optional<common::EpochId> epoch, size_t chunk_size = DataChunk::kStandardSize)
      : child_(std::move(child)),
        store_(std::move(store)),
        source_column_(source_column),
        direction_(direction),
        edge_type_(std::move(edge_type)),
        tx_(tx),
        epoch_(epoch),
        chunk_size_(chunk_size) {
    types_ = child_->output_types();
    types_.emplace_back(common::LogicalType::Kind::Edge);
    types_.emplace_back(common::LogicalType::Kind::Node);
  }

  // Keeps only the edges whose node at the other end carries every one of
  // `labels` (as the store has them when the expansion runs; a label the
  // store never saw matches no node). The ids are looked up here, once.
  void require_target_labels(const std::vector<std::string>& labels);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Expand"; }
  // The input's columns, then the edge and the node at its other end.
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  // Pulls the next input chunk; false when the child is exhausted.
  OperatorResult<bool> load_next_input();
  // Walks the store for a run of rows starting at next_row_, sized so that
  // little more than `room` entries are walked, and appends the kept
  // entries straight to out's edge and node columns (at most `room`). The
  // rest of the row that fills the room waits in pending_; the rows after
  // it are walked again in the next call, so that the adjacency of a row is
  // read in the call that reaches the row (as a row-by-row walk would). A
  // null row has no edges; fails when the first row holds neither a node
  // id nor null.
  OperatorStatus walk_batch(DataChunk& out, size_t room);
  // Appends up to `room` entries of pending_ to out.
  void emit_pending(DataChunk& out, size_t room);
  // An empty output chunk laid out for the current input.
  DataChunk make_output() const;
  bool matches_output(const DataChunk& out) const;
  // Copies the input cells of the rows in out_runs_ into `out`'s input columns.
  void copy_input_cells(DataChunk& out);
  // The finished output chunk: its edge and node columns hold ids found
  // visible to the query's view.
  DataChunk finish(DataChunk out) const;

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  size_t source_column_;
  common::EdgeDirection direction_;
  std::optional<std::string> edge_type_;
  std::optional<common::TxId> tx_;
  std::optional<common::EpochId> epoch_;
  size_t chunk_size_;
  std::vector<common::LogicalType> types_;
  // Everything but the child's state back to the start.
  void restart();

  std::vector<uint32_t> target_labels_;  // label ids every reached node must carry
  bool unknown_target_label_ = false;    // a required label no node carries
  std::vector<std::string> unknown_labels_;  // the required labels the store has not seen yet

  std::optional<DataChunk> current_input_;
  std::vector<uint32_t> input_rows_;  // physical rows of current_input_
  size_t next_row_ = 0;               // position in input_rows_ of the first row not walked
  // The kept entries of one row (physical row pending_row_) that did not fit
  // the previous output chunk; those before pending_cursor_ are emitted.
  uint32_t pending_row_ = 0;
  std::vector<common::NodeId> pending_others_;
  std::vector<common::EdgeId> pending_edges_;
  size_t pending_cursor_ = 0;
  // The walk's scratch: the nodes walked and the position of each.
  std::vector<common::NodeId> batch_nodes_;
  std::vector<uint32_t> batch_positions_;
  std::vector<core::AdjacentRun> walk_runs_;
  uint64_t rows_walked_ = 0;  // sizes batches: edges kept per row so far
  uint64_t edges_kept_ = 0;
  std::vector<RowRun> out_runs_;  // input rows of output rows whose input cells are not copied yet
  bool done_ = false;
};

}  // namespace velmora::execution
