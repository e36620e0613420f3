#include "velmora/execution/operator/mutation/counting_mutation.h"

#include "velmora/execution/operator/mutation/mutation_support.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

ChunkResult CountingMutationOperator::next() {
  if (done_) return end_of_stream();
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) break;
    const std::vector<uint32_t> rows = input->rows();
    for (uint32_t row : rows) {
      VELMORA_ASSIGN_OR_RETURN(int64_t changed, apply(*input, row));
      total_ += changed;
    }
  }
  done_ = true;
  return count_chunk(total_);
}

const std::vector<common::LogicalType>& CountingMutationOperator::output_types() const noexcept {
  // Never destroyed: a statement still running at process exit may read it.
  static const auto& kCount = *new std::vector<common::LogicalType>{common::LogicalType::Kind::Int64};
  return kCount;
}

void CountingMutationOperator::reset() {
  child_->reset();
  total_ = 0;
  done_ = false;
}

OperatorResult<int64_t> DeleteNodeOperator::apply(const DataChunk& input, size_t row) {
  VELMORA_ASSIGN_OR_RETURN(uint64_t raw, read_entity_id(input, id_column_, row, "node"));
  const common::NodeId id(raw);
  const common::EpochId epoch = epoch_ ? *epoch_ : store_->current_epoch();
  if (detach_) {
    auto removed_edges = store_->delete_node_edges_recorded(id, epoch);
    if (recorder_) {
      for (auto& [edge, removal] : removed_edges) recorder_->record(change::EdgeDeleted{edge, epoch, std::move(removal)});
    }
  }
  auto removal = store_->delete_node_recorded(id, epoch);
  if (!removal) return int64_t{0};
  if (recorder_) recorder_->record(change::NodeDeleted{id, epoch, std::move(*removal)});
  return int64_t{1};
}

OperatorResult<int64_t> DeleteEdgeOperator::apply(const DataChunk& input, size_t row) {
  VELMORA_ASSIGN_OR_RETURN(uint64_t raw, read_entity_id(input, id_column_, row, "edge"));
  const common::EdgeId id(raw);
  const common::EpochId epoch = epoch_ ? *epoch_ : store_->current_epoch();
  auto removal = store_->delete_edge_recorded(id, epoch);
  if (!removal) return int64_t{0};
  report(recorder_.get(), change::EdgeDeleted{id, epoch, std::move(*removal)});
  return int64_t{1};
}

OperatorResult<int64_t> LabelOperator::apply(const DataChunk& input, size_t row) {
  VELMORA_ASSIGN_OR_RETURN(uint64_t raw, read_entity_id(input, id_column_, row, "node"));
  const common::NodeId id(raw);
  int64_t changed = 0;
  for (const auto& label : labels_) {
    if (add_) {
      if (!store_->add_label(id, label)) continue;
      report(recorder_.get(), change::LabelAdded{id, label});
    } else {
      if (!store_->remove_label(id, label)) continue;
      report(recorder_.get(), change::LabelRemoved{id, label});
    }
    ++changed;
  }
  return changed;
}

}  // namespace velmora::execution
