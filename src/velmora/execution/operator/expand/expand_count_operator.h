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

// One hop counted instead of walked row by row: for every input row, the
// number of rows an ExpandOperator with the same source column, direction,
// edge type and view would produce for it, further restricted to edges whose
// other end carries every label of `target_labels`. Output: the input's
// columns and rows, then that number as an Int64 column. A null source cell
// counts 0, and a source column of anything but node ids fails. Rows that
// count 0 are left out unless `keep_empty`, which counts as the optional side
// of a left join keyed on the source node would match: only from visible
// nodes.
class ExpandCountOperator final : public Operator {
 public:
  ExpandCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, size_t source_column,
                      common::EdgeDirection direction, std::optional<std::string> edge_type,
                      std::vector<std::string> target_labels, std::optional<common::TxId> tx,
                      common::EpochId epoch, bool keep_empty);

  ChunkResult next() override;
  void reset() override;
  std::string_view name() const noexcept override { return "ExpandCount"; }
  // The input's columns, then the count.
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

 private:
  // The store's filter for this hop; false when it can keep nothing (a type
  // or a label no record ever had).
  bool make_filter();
  // Counts the rows of `chunk` into counts_ (by physical row); fails when a
  // source cell holds something else than a node id.
  OperatorStatus count_rows(const DataChunk& chunk);
  // Drops the source nodes the query cannot see (the optional side of a
  // join starts from visible nodes only).
  void keep_visible_nodes();

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  size_t source_column_;
  common::EdgeDirection direction_;
  std::optional<std::string> edge_type_;
  std::vector<std::string> target_labels_;
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  bool keep_empty_;
  std::vector<common::LogicalType> types_;

  std::optional<core::AdjacencyFilter> filter_;  // made on the first pull
  bool matches_nothing_ = false;
  std::vector<common::NodeId> nodes_;  // scratch: the source nodes of a chunk
  std::vector<uint32_t> node_rows_;    // scratch: their physical rows
  std::vector<uint64_t> node_counts_;  // scratch: their counts
  std::vector<common::NodeId> visible_;  // scratch: the visible ones among them
  std::vector<int64_t> counts_;        // scratch: the count of each physical row
};

}  // namespace velmora::execution
