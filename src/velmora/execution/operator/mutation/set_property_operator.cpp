/*
 * Pulls one chunk from the child and writes every listed property on the entity each selected row
 * names. It then copies the selected rows into an output chunk without a selection, so the child's
 * rows pass through.
 */
#include "velmora/execution/operator/mutation/set_property_operator.h"


namespace velmora::execution {

using common::Value;

ChunkResult SetPropertyOperator::next_chunk() {
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  const std::vector<uint32_t> rows = input->rows();
  bool edges = is_edge_;
  // An EdgeId or NodeId column overrides is_edge_. Other kinds keep is_edge_, and a missing column
  // fails in read_entity_id on the first row.
  if (entity_column_ < input->columns.size()) {
    VectorKind kind = input->columns[entity_column_].kind();
    if (kind == VectorKind::EdgeId) edges = true;
    if (kind == VectorKind::NodeId) edges = false;
  }
  GraphWriter writer = target_.writer();
  for (uint32_t row : rows) {
    // Any row's error ends the whole chunk with that error.
    VELMORA_ASSIGN_OR_RETURN(std::optional<uint64_t> id, read_entity_id(*input, entity_column_, row, "entity"));
    if (!id) continue;  // a null names no entity
    for (const auto& [key, source] : properties_) {
      VELMORA_TRY(engine_result(writer.set_property(EntityRef{edges, *id}, key, source.value_for(*input, row))));
    }
  }
  // Only selected rows are copied, so count equals rows.size() and the output needs no selection.
  DataChunk out;
  out.capacity = rows.size();
  for (const ValueVector& column : input->columns) {
    out.columns.push_back(ValueVector::with_capacity(column.logical_type(), rows.size()));
    out.columns.back().append_rows(column, rows);
  }
  out.count = rows.size();
  return out;
}

}  // namespace velmora::execution
