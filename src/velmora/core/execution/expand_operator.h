#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/core/execution/operator.h"

namespace velmora::core {

class LpgStore;

// One hop: for every input row, one output row per edge of the node in
// `source_column` (direction 0 outgoing, 1 incoming, 2 both; of `edge_type`
// when given; with an epoch only visible edges to visible nodes). Output: the
// input columns, then the edge id and the node id at the other end.
class ExpandOperator final : public Operator {
 public:
  ExpandOperator(OperatorPtr child, std::shared_ptr<LpgStore> store, size_t source_column, uint8_t direction,
                 std::optional<std::string> edge_type, std::optional<common::TxId> tx,
                 std::optional<common::EpochId> epoch, size_t chunk_size = DataChunk::kStandardSize)
      : child_(std::move(child)),
        store_(std::move(store)),
        source_column_(source_column),
        direction_(direction),
        edge_type_(std::move(edge_type)),
        tx_(tx),
        epoch_(epoch),
        chunk_size_(chunk_size) {}

  ChunkResult next() override;
  void reset() override;
  std::string_view name() const noexcept override { return "Expand"; }

 private:
  // Pulls the next input chunk; false when the child is exhausted.
  OperatorResult<bool> load_next_input();
  // Lists the kept (other end, edge) pairs of the current row; false when
  // there is no current row.
  OperatorResult<bool> load_edges_for_current_row();
  // An empty output chunk laid out for the current input.
  DataChunk make_output() const;
  bool matches_output(const DataChunk& out) const;

  OperatorPtr child_;
  std::shared_ptr<LpgStore> store_;
  size_t source_column_;
  uint8_t direction_;
  std::optional<std::string> edge_type_;
  std::optional<common::TxId> tx_;
  std::optional<common::EpochId> epoch_;
  size_t chunk_size_;

  std::optional<DataChunk> current_input_;
  std::vector<uint32_t> input_rows_;  // physical rows of current_input_
  size_t current_row_ = 0;
  std::vector<std::pair<common::NodeId, common::EdgeId>> pending_edges_;
  size_t pending_position_ = 0;
  bool done_ = false;
};

}  // namespace velmora::core
