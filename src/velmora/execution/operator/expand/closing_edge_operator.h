#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// An edge between two nodes the rows already hold: for every input row, one
// output row per edge in `direction` (of `edge_type` when given; with an
// epoch only visible edges to a visible other end) from the node in
// `from_column` to the node in `to_column` — the rows an ExpandOperator from
// `from_column` would make, kept only where its other end is the node in
// `to_column`, in the same order. A row whose from or to cell is null gives
// none.
//
// The adjacency of the from node is walked once for a run of rows that hold
// it (rows of a pattern come grouped by the node they start from) and looked
// up by the other end from the second row of the run on. A walk serves the
// rows of one call only: as with an expansion, what a call reads is the
// adjacency as it stands when the call reaches the row.
// Output: the input columns, then the edge id and the node id of `to_column`.
class ClosingEdgeOperator final : public Operator {
 public:
  ClosingEdgeOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, size_t from_column,
                      size_t to_column, common::EdgeDirection direction, std::optional<std::string> edge_type,
                      std::optional<common::TxId> tx, std::optional<common::EpochId> epoch,
                      size_t chunk_size = DataChunk::kStandardSize);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "ClosingEdge"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  OperatorResult<bool> load_next_input();
  // Fills row_edges_ with the edges from `from` to `to`, walking `from`'s
  // adjacency unless the last walk was of it.
  void find_edges(common::NodeId from, common::NodeId to);
  DataChunk make_output() const;
  bool matches_output(const DataChunk& out) const;
  void copy_input_cells(DataChunk& out);
  DataChunk finish(DataChunk out) const;
  void restart();

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  size_t from_column_;
  size_t to_column_;
  common::EdgeDirection direction_;
  std::optional<std::string> edge_type_;
  std::optional<common::TxId> tx_;
  std::optional<common::EpochId> epoch_;
  size_t chunk_size_;
  std::vector<common::LogicalType> types_;

  std::optional<DataChunk> current_input_;
  std::vector<uint32_t> input_rows_;
  size_t next_row_ = 0;        // position in input_rows_ of the row being emitted
  bool row_found_ = false;     // row_edges_ holds the edges of that row
  std::vector<common::EdgeId> row_edges_;
  size_t row_cursor_ = 0;      // those already emitted
  std::vector<RowRun> out_runs_;
  bool done_ = false;

  // The walk of one from node: its kept entries in walk order and, once a
  // second row asks, their positions ordered by other end.
  bool walked_ = false;
  common::NodeId walked_node_;
  std::vector<core::AdjacentRun> walk_runs_;
  common::IdVector<common::NodeId> walk_others_;
  common::IdVector<common::EdgeId> walk_edges_;
  std::vector<uint32_t> by_other_;
  bool ordered_ = false;
};

}  // namespace velmora::execution
