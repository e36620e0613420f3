#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
// and an end of anything but node ids fails. With a `weight_column` (rows
// that stand for several rows each, see RunExpandOperator), each row's count
// is multiplied by its weight. A row whose count does not fit an Int64 fails
// with "Integer overflow in COUNT".
//
// The planner makes `probed` the leg of the node the rows come grouped by.
// For a run of rows holding one probed node p, p's edges to nodes with the
// middle labels are walked once, and then whichever of two ways reads fewer
// adjacency entries (weighed from the lists' lengths, which the store knows
// without reading them, for runs of several rows) counts the run: each
// row's `walked` edges looked up among p's ends (kept as a count per node),
// or, from p's ends, the `walked` edges walked back (a store that lists
// incoming edges only) into a count per node at their other end, which each
// row then reads once. The first suits a triangle from a node with short
// lists to long ones, the second a diamond whose closing end has a long list.
class ClosingCountOperator final : public Operator {
 public:
  ClosingCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, ClosingLeg probed,
                       ClosingLeg walked, std::vector<std::string> middle_labels, std::optional<common::TxId> tx,
                       common::EpochId epoch, std::optional<size_t> weight_column = std::nullopt);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "ClosingCount"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  void make_filters();
  OperatorStatus count_rows(const DataChunk& chunk);
  // Walks `node`'s probed leg into probed_ends_.
  void walk_probed(common::NodeId node);
  // The marks as a count per end of the probed leg (ends), or per node the
  // walked leg reaches back from those ends (paths).
  void mark_ends();
  void mark_paths();
  // Whether counting the rows rows_[begin, end) by paths reads fewer entries.
  bool paths_pay(std::span<const common::NodeId> walk_ids, size_t begin, size_t end);
  void add_mark(common::NodeId node, uint64_t n);
  void clear_marks();
  uint64_t marks_of(common::NodeId node) const {
    if (node.value < dense_.size() && dense_[node.value] != kInSparse) return dense_[node.value];
    if (sparse_.empty()) return 0;
    auto it = sparse_.find(node.value);
    return it == sparse_.end() ? 0 : it->second;
  }
  // A dense count that no longer fits 32 bits is kept in sparse_.
  static constexpr uint32_t kInSparse = ~uint32_t{0};

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  ClosingLeg probed_;
  ClosingLeg walked_;
  std::vector<std::string> middle_labels_;
  std::optional<size_t> weight_column_;
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  std::vector<common::LogicalType> types_;

  bool filters_made_ = false;
  bool possible_ = false;  // every type and label asked for exists
  core::AdjacencyFilter probe_filter_;
  core::AdjacencyFilter walk_filter_;
  common::EdgeDirection walk_back_ = common::EdgeDirection::Outgoing;  // walked, from its far end
  bool may_walk_back_ = false;  // the store lists incoming edges
  uint64_t dense_limit_ = 0;  // node ids below it are counted in dense_

  // The last probed node, its ends and what the marks hold for it.
  enum class Marks : uint8_t { None, Ends, Paths };
  bool probed_any_ = false;
  common::NodeId probed_node_;
  common::IdVector<common::NodeId> probed_ends_;
  Marks marks_ = Marks::None;
  std::vector<uint32_t> dense_;  // small: looked up once per walked entry
  std::vector<uint64_t> touched_;
  absl::flat_hash_map<uint64_t, uint64_t> sparse_;
  std::vector<uint64_t> degrees_;  // scratch of paths_pay

  std::vector<uint64_t> counts_;
  std::vector<uint32_t> rows_;
  std::vector<common::NodeId> batch_;
  std::vector<core::AdjacentRun> runs_;
  common::IdVector<common::NodeId> others_;
  common::IdVector<common::EdgeId> edges_;
};

}  // namespace velmora::execution
