#include "velmora/execution/operator/mutation/counting_mutation.h"

#include "velmora/common/no_destructor.h"

namespace velmora::execution {

ChunkResult CountingMutationOperator::next_chunk() {
  if (done_) return end_of_stream();
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) break;
    const std::vector<uint32_t> rows = input->rows();
    GraphWriter writer = target_.writer();
    for (uint32_t row : rows) {
      VELMORA_ASSIGN_OR_RETURN(int64_t changed, apply(writer, *input, row));
      total_ += changed;
    }
  }
  done_ = true;
  return count_chunk(total_);
}

const std::vector<common::LogicalType>& CountingMutationOperator::output_types() const noexcept {
  // Never destroyed: a statement still running at process exit may read it.
  static const common::NoDestructor<std::vector<common::LogicalType>> kCount(
      std::initializer_list<common::LogicalType>{common::LogicalType::Kind::Int64});
  return *kCount;
}

void CountingMutationOperator::reset() {
  child_->reset();
  total_ = 0;
  done_ = false;
}

OperatorResult<int64_t> DeleteNodeOperator::apply(GraphWriter& writer, const DataChunk& input, size_t row) {
  VELMORA_ASSIGN_OR_RETURN(std::optional<uint64_t> raw, read_entity_id(input, id_column_, row, "node"));
  if (!raw) return int64_t{0};  // a null names no node
  VELMORA_ASSIGN_OR_RETURN(bool deleted, engine_result(writer.delete_node(common::NodeId(*raw), detach_)));
  return int64_t{deleted ? 1 : 0};
}

OperatorResult<int64_t> DeleteEdgeOperator::apply(GraphWriter& writer, const DataChunk& input, size_t row) {
  VELMORA_ASSIGN_OR_RETURN(std::optional<uint64_t> raw, read_entity_id(input, id_column_, row, "edge"));
  if (!raw) return int64_t{0};
  VELMORA_ASSIGN_OR_RETURN(bool deleted, engine_result(writer.delete_edge(common::EdgeId(*raw))));
  return int64_t{deleted ? 1 : 0};
}

OperatorResult<int64_t> LabelOperator::apply(GraphWriter& writer, const DataChunk& input, size_t row) {
  VELMORA_ASSIGN_OR_RETURN(std::optional<uint64_t> raw, read_entity_id(input, id_column_, row, "node"));
  if (!raw) return int64_t{0};
  int64_t changed = 0;
  for (const auto& label : labels_) {
    VELMORA_ASSIGN_OR_RETURN(bool done, engine_result(writer.change_label(common::NodeId(*raw), label, add_)));
    changed += done;
  }
  return changed;
}

}  // namespace velmora::execution
