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

// One hop counted per row: from the node in `source_column`, the rows an
// ExpandOperator with this direction and edge type (any when absent) would
// make, further restricted to edges whose other end carries every label of
// `target_labels`.
struct HopCount {
  size_t source_column = 0;
  common::EdgeDirection direction = common::EdgeDirection::Outgoing;
  std::optional<std::string> edge_type;
  std::vector<std::string> target_labels;
  // With no `edge_type`: when not empty, only edges of one of these
  // (distinct) types.
  std::vector<std::string> edge_types;
  // Labels the source node must carry for the hop to count at all.
  std::vector<std::string> source_labels;
};

// Hops counted instead of walked row by row: for every input row, the product
// of the counts of `hops` (at the query's view), as an Int64 column after the
// input's columns; the number of rows expanding every hop from that row would
// make. A null source cell counts 0, and a source column of anything but node
// ids fails. Rows that count 0 are left out unless `keep_empty`, which takes
// one hop and counts as the optional side of a left join keyed on its source
// node would match: only from visible nodes. With a `weight_column` (rows
// that stand for several rows each, see RunExpandOperator), each row's count
// is multiplied by its weight. A row whose count does not fit an Int64 fails
// with "Integer overflow in COUNT".
//
// Per run it holds the store's filters (made at the first pull); the rest
// is scratch of one chunk.
class ExpandCountOperator final : public Operator {
 public:
  ExpandCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, std::vector<HopCount> hops,
                      std::optional<common::TxId> tx, common::EpochId epoch, bool keep_empty,
                      std::optional<size_t> weight_column = std::nullopt);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "ExpandCount"; }
  // The input's columns, then the count.
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  // The store's filter for each hop; none for a hop that can keep nothing (a
  // type or a label no record ever had).
  void make_filters();
  // Counts the rows of `chunk` into counts_ (by physical row); fails when a
  // source cell holds something else than a node id.
  OperatorStatus count_rows(const DataChunk& chunk);
  // Multiplies counts_ by the counts of one hop, for the rows still counting.
  OperatorStatus count_hop(const DataChunk& chunk, size_t hop);
  // Drops the source nodes the query cannot see (the optional side of a
  // join starts from visible nodes only).
  void keep_visible_nodes();
  // Drops the source nodes that lack a label the hop asks of them.
  void keep_labelled_nodes(size_t hop);

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  std::vector<HopCount> hops_;
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  bool keep_empty_;
  std::optional<size_t> weight_column_;
  std::vector<common::LogicalType> types_;

  bool filters_made_ = false;
  // Whether the filters found every label and edge type they name: a later
  // run then only takes its view into them (a name not found yet may come).
  bool names_found_ = false;
  // Per hop, one filter per type it counts (none: the hop can keep nothing).
  std::vector<std::vector<core::AdjacencyFilter>> filters_;
  // Per hop, the ids of its source labels; none when one was never used
  // (no source carries it).
  std::vector<std::optional<std::vector<uint32_t>>> source_labels_;
  std::vector<common::NodeId> nodes_;   // scratch: the source nodes of a chunk
  std::vector<uint32_t> node_rows_;     // scratch: their physical rows
  std::vector<uint64_t> node_counts_;   // scratch: their counts
  std::vector<common::NodeId> visible_;  // scratch: the visible ones among them
  std::vector<uint8_t> has_label_;       // scratch: which of them carry a label
  std::vector<uint64_t> counts_;        // scratch: the count of each physical row
};

}  // namespace velmora::execution
