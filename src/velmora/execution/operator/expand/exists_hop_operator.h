#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/expression/evaluator.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// The hop an ExistsHopOperator looks for: from the node in `source_column`,
// an edge in `direction` (of `edge_type`, any when absent) visible to the
// query, to a visible node carrying every one of `target_labels`, for which
// `condition` (when given) holds: it reads the edge as `edge_name` (when not
// empty) and the node reached as `target_name`, nothing else of the row.
// `source_labels`: labels the source node must carry for any hop to count.
struct ExistsHop {
  size_t source_column = 0;
  common::EdgeDirection direction = common::EdgeDirection::Outgoing;
  std::optional<std::string> edge_type;
  std::vector<std::string> target_labels;
  std::vector<std::string> source_labels;
  std::optional<Expression> condition;
  std::string edge_name;
  std::string target_name;
};

// Whether each input row has the hop: the input's columns, then a Bool
// column, true when the row's node has at least one such hop and false when
// it has none or the cell is null; a source cell of anything but node ids
// fails. Edges are listed a chunk of rows at a time, and the condition is
// tested over them in rounds, each taking twice as many of the remaining
// edges of every row not yet answered as the round before, so that a row
// whose first edges pass costs no more than those edges.
class ExistsHopOperator final : public Operator {
 public:
  ExistsHopOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, ExistsHop hop,
                    std::optional<common::TxId> tx, common::EpochId epoch);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "ExistsHop"; }
  // The input's columns, then the answer.
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  // The store's filter, the source label ids and the condition's evaluator
  // for the current run; none for a hop that can find nothing (a type or a
  // label no record ever had).
  void prepare();
  // Sets found_[r] for the rows of `chunk` (by physical row).
  OperatorStatus answer(const DataChunk& chunk);
  // Keeps, among nodes_ (and node_rows_), those that carry the source labels.
  void keep_labelled_sources();
  // Tests the condition over the listed edges in rounds; sets found_.
  void test_condition();

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  ExistsHop hop_;
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  std::vector<common::LogicalType> types_;

  bool prepared_ = false;
  bool possible_ = false;  // some edge can pass the filter
  core::AdjacencyFilter filter_;
  std::optional<std::vector<uint32_t>> source_label_ids_;  // none: a label no node carries
  std::optional<ExpressionEvaluator> evaluator_;

  std::vector<uint8_t> found_;          // per physical row of the chunk
  std::vector<common::NodeId> nodes_;   // scratch: the source nodes of a chunk
  std::vector<uint32_t> node_rows_;     // scratch: their physical rows
  std::vector<uint64_t> counts_;        // scratch: their edge counts
  std::vector<uint8_t> has_label_;      // scratch
  std::vector<core::AdjacentRun> runs_;          // scratch: the listed edges
  common::IdVector<common::NodeId> others_;
  common::IdVector<common::EdgeId> edges_;
  std::vector<uint32_t> taken_;   // scratch: per run, the edges tested so far
  std::vector<uint32_t> batch_;   // scratch: positions in others_/edges_ of a round
  std::vector<uint32_t> batch_runs_;
  std::vector<uint32_t> rows_;
  std::vector<uint32_t> passed_;
};

}  // namespace velmora::execution
