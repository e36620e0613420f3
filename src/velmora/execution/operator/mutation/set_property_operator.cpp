#include "velmora/execution/operator/mutation/set_property_operator.h"

#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::Value;

ChunkResult SetPropertyOperator::next() {
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  const std::vector<uint32_t> rows = input->rows();
  bool edges = is_edge_;
  if (entity_column_ < input->columns.size()) {
    VectorKind kind = input->columns[entity_column_].kind();
    if (kind == VectorKind::EdgeId) edges = true;
    if (kind == VectorKind::NodeId) edges = false;
  }
  for (uint32_t row : rows) {
    VELMORA_ASSIGN_OR_RETURN(uint64_t id, read_entity_id(*input, entity_column_, row, "entity"));
    for (const auto& [key, source] : properties_) {
      Value v = source.value_for(*input, row);
      std::optional<Value> previous = edges ? store_->exchange_edge_property(common::EdgeId(id), key, v)
                                            : store_->exchange_node_property(common::NodeId(id), key, v);
      report(recorder_.get(), change::PropertyWritten{edges, id, key, std::move(v), std::move(previous)});
    }
  }
  DataChunk out = DataChunk::with_capacity(schema_, rows.size());
  for (size_t j = 0; j < out.columns.size(); ++j) {
    if (j < input->columns.size()) out.columns[j].append_rows(input->columns[j], rows);
  }
  pad_columns(out, rows.size());
  out.count = rows.size();
  return out;
}

}  // namespace velmora::execution
