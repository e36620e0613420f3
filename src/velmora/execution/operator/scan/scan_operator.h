#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/read_view.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/scan/node_morsels.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Emits the ids of the nodes (with `label`, or all) visible to the query, as
// one `Node` column in chunks of `chunk_size`. The id list is taken once per run.
class ScanOperator final : public Operator {
 public:
  ScanOperator(std::shared_ptr<core::LpgStore> store, std::optional<std::string> label,
               std::optional<common::EpochId> epoch, std::optional<common::TxId> tx,
               size_t chunk_size = DataChunk::kStandardSize)
      : tx_(tx), epoch_(epoch), label_(std::move(label)), store_(std::move(store)), chunk_size_(chunk_size) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Scan"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override;
  ScanOperator* morsel_scan() noexcept override { return this; }

  // Shares the nodes of each run with the other scans given `morsels`: the
  // first to ask lists them, and each emits only the morsels it takes. The
  // holder of `morsels` restarts them between runs.
  void share_morsels(std::shared_ptr<NodeMorsels> morsels) { morsels_ = std::move(morsels); }
  // Where the last morsel this scan took stands in the scan's order (see
  // NodeMorsels::Morsel::position); 0 before any.
  size_t morsel_position() const noexcept { return morsel_position_; }
  // The label whose nodes the scan lists; none: every node.
  const std::optional<std::string>& label() const noexcept { return label_; }

  // For a scan without a label whose nodes matter only through their edges
  // of `edge_type` (any when absent) at the given end (`at_target`: they
  // are the edges' targets, else their sources), such as the rows of a hop
  // counted from the walk: when the store knows a label every such edge has
  // at that end, each run lists only the nodes carrying it. Nodes without it
  // have no such edge; which nodes the run lists otherwise is unspecified.
  void only_edge_ends(std::optional<std::string> edge_type, bool at_target) {
    edge_end_ = EdgeEnd{std::move(edge_type), at_target};
  }

 private:
  struct EdgeEnd {
    std::optional<std::string> edge_type;
    bool at_target = false;
  };

  void fetch();
  // The ids of the nodes to emit, visible to the scan's view; with
  // `test_visible` false, a label's nodes are listed untested and the
  // morsels told so (their takers keep the visible ones).
  std::vector<common::NodeId> list(bool test_visible) const;
  // What the morsels of a run hand out: a label of many nodes as ranges of
  // ids, each listed (and tested) by its taker; else list(false).
  NodeMorsels::Listing listing() const;
  // The next chunk of the morsels' nodes that this scan takes.
  ChunkResult next_morsel_chunk();
  // The label of the nodes to list: the scan's own, or one every edge of
  // edge_end_ has at its end.
  std::optional<std::string> label_to_list() const;
  // The view labels are read at: the scan's, else the store epoch's.
  common::ReadView read_view() const;

  std::optional<common::TxId> tx_;
  std::optional<common::EpochId> epoch_;
  std::vector<common::NodeId> ids_;
  std::optional<std::string> label_;
  std::optional<EdgeEnd> edge_end_;
  std::shared_ptr<core::LpgStore> store_;
  std::shared_ptr<NodeMorsels> morsels_;
  size_t position_ = 0;
  size_t morsel_position_ = 0;
  size_t chunk_size_;
  bool exhausted_ = false;
};

}  // namespace velmora::execution
