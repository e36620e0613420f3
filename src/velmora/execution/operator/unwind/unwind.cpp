/*
 * Emits one single-row chunk per list element: next_chunk scans the current input chunk for the
 * next row whose list cell is a non-empty List, and emit_row copies that row's other cells plus
 * one element, advancing through the list across calls.
 */
#include "velmora/execution/operator/unwind/unwind.h"

#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

using common::Value;

DataChunk UnwindOperator::emit_row() {
  const DataChunk& input = *current_input_;
  auto elements = current_list_->as_list();
  size_t row = input.physical_row(current_row_);
  DataChunk out = DataChunk::with_capacity(schema_, 1);
  if (!out.columns.empty()) {
    size_t last = out.columns.size() - 1;
    for (size_t c = 0; c < last; ++c) {
      // The list column gets no source vector, and the last output column, the element, is filled
      // separately.
      bool copied = c != list_column_ && c < input.columns.size();
      append_cell(copied ? &input.columns[c] : nullptr, row, out.columns[c]);
    }
    out.columns[last].push_value(elements[element_position_]);
  }
  out.count = 1;
  // After the last element the row is done; dropping current_list_ sends the next call back to
  // scanning.
  if (++element_position_ >= elements.size()) {
    ++current_row_;
    current_list_.reset();
    element_position_ = 0;
  }
  return out;
}

ChunkResult UnwindOperator::next_chunk() {
  if (current_list_ && element_position_ < current_list_->as_list().size()) {
    return std::optional<DataChunk>(emit_row());
  }
  current_list_.reset();
  element_position_ = 0;
  while (true) {
    if (!current_input_) {
      auto pulled = child_->next();
      // Child errors and end of stream pass through unchanged.
      if (!pulled.ok() || !pulled.value()) return pulled;
      current_input_ = std::move(*pulled.value());
      current_row_ = 0;
    }
    const DataChunk& input = *current_input_;
    if (list_column_ < input.columns.size()) {
      const ValueVector& lists = input.columns[list_column_];
      for (; current_row_ < input.row_count(); ++current_row_) {
        auto cell = lists.get_value(input.physical_row(current_row_));
        // Null, non-list and empty-list cells give no rows and are skipped.
        if (cell && cell->is(Value::Kind::List) && !cell->as_list().empty()) {
          current_list_ = std::move(*cell);
          return std::optional<DataChunk>(emit_row());
        }
      }
    }
    current_input_.reset();
  }
}

void UnwindOperator::reset() {
  child_->reset();
  current_input_.reset();
  current_list_.reset();
  current_row_ = 0;
  element_position_ = 0;
}

}  // namespace velmora::execution
