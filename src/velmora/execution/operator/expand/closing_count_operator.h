#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// The edges from the node in `column` of a row, in `direction`, of
// `edge_type` when given.
struct ClosingLeg {
  size_t column = 0;
  common::EdgeDirection direction = common::EdgeDirection::Outgoing;
  std::optional<std::string> edge_type;
};

// A hop to a new node that an edge then joins to a node the rows already
// hold (the last two edges of a cycle), counted per row without making the
// rows: for every input row, the sum over nodes m carrying every one of
// `middle_labels` of (the edges of `walked` from its node to m) times (the
// edges of `probed` from its node to m), at the query's view; the rows the
// hop and the closing edge would make. The count follows the input's columns
// as an Int64 column; a row with a null end, or that counts 0, is left out,
// and an end of anything but node ids fails.
//
// The `probed` node's adjacency is walked once per run of rows that hold it
// and kept as a count per other end; each row's `walked` adjacency is then
// looked up in it entry by entry. The planner makes `probed` the leg of the
// node the rows come grouped by.
class ClosingCountOperator final : public Operator {
 public:
  ClosingCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, ClosingLeg probed,
                       ClosingLeg walked, std::vector<std::string> middle_labels, std::optional<common::TxId> tx,
                       common::EpochId epoch);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "ClosingCount"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

 private:
  void make_filters();
  OperatorStatus count_rows(const DataChunk& chunk);
  // Counts the other ends of `node`'s probed leg into the marks.
  void mark_probed(common::NodeId node);
  void clear_marks();
  uint32_t marks_of(common::NodeId node) const {
    if (node.value < dense_.size()) return dense_[node.value];
    if (sparse_.empty()) return 0;
    auto it = sparse_.find(node.value);
    return it == sparse_.end() ? 0 : it->second;
  }

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  ClosingLeg probed_;
  ClosingLeg walked_;
  std::vector<std::string> middle_labels_;
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  std::vector<common::LogicalType> types_;

  bool filters_made_ = false;
  bool possible_ = false;  // every type and label asked for exists
  core::AdjacencyFilter probe_filter_;
  core::AdjacencyFilter walk_filter_;
  uint64_t dense_limit_ = 0;  // node ids below it are counted in dense_

  // The marks of the last probed node: a count per other end.
  bool probed_any_ = false;
  common::NodeId probed_node_;
  std::vector<uint32_t> dense_;
  std::vector<uint64_t> touched_;
  absl::flat_hash_map<uint64_t, uint32_t> sparse_;

  std::vector<uint64_t> counts_;
  std::vector<uint32_t> rows_;
  std::vector<common::NodeId> batch_;
  std::vector<core::AdjacentRun> runs_;
  common::IdVector<common::NodeId> others_;
  common::IdVector<common::EdgeId> edges_;
};

}  // namespace velmora::execution
