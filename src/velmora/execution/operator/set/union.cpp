/*
 * Drains each child in turn, rewriting any column stored otherwise than the merged schema. The
 * constructor merges the types column by column, starting from the first child's output.
 */
#include "velmora/execution/operator/set/union.h"

namespace velmora::execution {

UnionOperator::UnionOperator(std::vector<OperatorPtr> children) : children_(std::move(children)) {
  if (children_.empty()) return;
  schema_ = children_[0]->output_types();
  for (size_t k = 1; k < children_.size(); ++k) {
    const auto& types = children_[k]->output_types();
    for (size_t c = 0; c < schema_.size(); ++c) {
      // Example: Int64 in one child and Float64 in another make the column Any, as does a column
      // missing from a later child.
      if (c >= types.size() || types[c] != schema_[c]) schema_[c] = common::LogicalType::any();
    }
  }
}

void UnionOperator::conform(DataChunk& chunk) const {
  for (size_t c = 0; c < chunk.columns.size() && c < schema_.size(); ++c) {
    ValueVector& column = chunk.columns[c];
    // Otherwise every row is copied into a vector of the schema's type.
    if (column.kind() == vector_kind_for(schema_[c])) continue;
    std::vector<uint32_t> all(column.len());
    for (size_t r = 0; r < all.size(); ++r) all[r] = static_cast<uint32_t>(r);
    ValueVector typed = ValueVector::with_capacity(schema_[c], all.size());
    typed.append_rows(column, all);
    column = std::move(typed);
  }
}

ChunkResult UnionOperator::next_chunk() {
  while (current_ < children_.size()) {
    auto pulled = children_[current_]->next();
    if (!pulled.ok()) return pulled;
    if (pulled.value()) {
      conform(*pulled.value());
      return pulled;
    }
    // An error returns without advancing; only a child's end moves on to the next child.
    ++current_;
  }
  return end_of_stream();
}

bool UnionOperator::rearm(const RunBinding& run) {
  for (auto& child : children_) {
    if (!child->rearm(run)) return false;
  }
  current_ = 0;
  return true;
}

void UnionOperator::reset() {
  for (auto& child : children_) child->reset();
  current_ = 0;
}

}  // namespace velmora::execution
