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
    VELMORA_ASSIGN_OR_RETURN(int64_t changed, apply(writer, *input, rows));
    total_ += changed;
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

namespace {

// The ids of the rows (a null names nothing), up to the first that cannot be
// read; then that row's error. The ids before it are changed all the same,
// before the error goes on, as row by row.
template <class Id>
OperatorResult<int64_t> apply_to_ids(const DataChunk& input, size_t column, std::span<const uint32_t> rows,
                                     const char* what,
                                     absl::FunctionRef<common::Result<int64_t>(std::span<const Id>)> apply) {
  std::vector<Id> ids;
  ids.reserve(rows.size());
  for (uint32_t row : rows) {
    OperatorResult<std::optional<uint64_t>> raw = read_entity_id(input, column, row, what);
    if (!raw.ok()) {
      VELMORA_ASSIGN_OR_RETURN(int64_t ignored, engine_result(apply(ids)));
      (void)ignored;
      return std::move(raw).error();
    }
    if (*raw) ids.emplace_back(**raw);
  }
  return engine_result(apply(ids));
}

}  // namespace

OperatorResult<int64_t> DeleteNodeOperator::apply(GraphWriter& writer, const DataChunk& input,
                                                  std::span<const uint32_t> rows) {
  return apply_to_ids<common::NodeId>(input, id_column_, rows, "node", [&](std::span<const common::NodeId> ids) {
    return writer.delete_nodes(ids, detach_);
  });
}

OperatorResult<int64_t> DeleteEdgeOperator::apply(GraphWriter& writer, const DataChunk& input,
                                                  std::span<const uint32_t> rows) {
  return apply_to_ids<common::EdgeId>(input, id_column_, rows, "edge", [&](std::span<const common::EdgeId> ids) {
    return writer.delete_edges(ids);
  });
}

OperatorResult<int64_t> LabelOperator::apply(GraphWriter& writer, const DataChunk& input,
                                             std::span<const uint32_t> rows) {
  int64_t changed = 0;
  for (uint32_t row : rows) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<uint64_t> raw, read_entity_id(input, id_column_, row, "node"));
    if (!raw) continue;  // a null names no node
    for (const auto& label : labels_) {
      VELMORA_ASSIGN_OR_RETURN(bool done, engine_result(writer.change_label(common::NodeId(*raw), label, add_)));
      changed += done;
    }
  }
  return changed;
}

}  // namespace velmora::execution
