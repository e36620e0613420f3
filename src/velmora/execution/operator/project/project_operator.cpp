/*
 * Evaluates projection items over each child chunk. The constructor binds every item to its own
 * GraphReader and fixes each output column's type. next_chunk() checks the items again only when
 * the input width changes. It then gathers the input's selected rows and lets each evaluator
 * append its values to its own output column. rearm() binds the child first and then each
 * evaluator.
 */
#include "velmora/execution/operator/project/project_operator.h"

#include <string>

namespace velmora::execution {

ProjectOperator::ProjectOperator(OperatorPtr child, std::vector<Expression> items, const VariableColumns& columns,
                                 std::shared_ptr<core::LpgStore> store, std::optional<common::EpochId> epoch,
                                 std::optional<common::TxId> tx)
    : child_(std::move(child)) {
  const std::vector<common::LogicalType>& input = child_->output_types();
  items_.reserve(items.size());
  types_.reserve(items.size());
  for (auto& item : items) {
    // Each item gets its own GraphReader over the same store, epoch and tx.
    items_.emplace_back(std::move(item), columns, GraphReader(store, epoch, tx));
    auto column = items_.back().expression().column_reference();
    // A column reference past the child's width gets type Any here; check() reports it once a
    // chunk arrives.
    types_.push_back(column && *column < input.size() ? input[*column] : common::LogicalType::any());
  }
}

OperatorStatus ProjectOperator::check(const ExpressionEvaluator& item, const DataChunk& input) const {
  std::optional<OperatorError> error;
  item.expression().for_each_column([&](const std::string& name, Expression::Column column) {
    // Only the first bad column is reported; later callbacks return early.
    if (error) return;
    // A negative column is reported by the variable's name, an out-of-range one by its index.
    if (column < 0) error = OperatorError::column_not_found("Column " + name);
    else if (static_cast<size_t>(column) >= input.columns.size())
      error = OperatorError::column_not_found("Column " + std::to_string(column));
  });
  if (error) return *error;
  // Column errors are reported before a missing store.
  if (!item.graph().has_store() && item.expression().reads_graph())
    return OperatorError::execution("Store required for property access");
  return {};
}

ChunkResult ProjectOperator::next_chunk() {
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  // What an item reads is fixed: only the input's width can change the check.
  if (input->columns.size() != checked_width_) {
    for (const ExpressionEvaluator& item : items_) VELMORA_TRY(check(item, *input));
    checked_width_ = input->columns.size();
  }
  // rows_ is reused across chunks; it holds the physical indices of the selected rows, for example
  // {0, 2} when rows 0 and 2 of three are selected.
  rows_.clear();
  input->for_each_row([&](size_t r) { rows_.push_back(static_cast<uint32_t>(r)); });
  DataChunk out = DataChunk::with_capacity(types_, rows_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i].append_to(*input, rows_, out.columns[i]);
    // An evaluator reports failure through fault() rather than a return value, so it is checked
    // after each item, and the first fault ends the chunk.
    if (auto fault = items_[i].fault()) return OperatorError::engine(std::move(*fault));
  }
  out.count = rows_.size();
  return out;
}

bool ProjectOperator::rearm(const RunBinding& run) {
  // A child that cannot be rearmed forces a rebuild, so the items are left unbound.
  if (!child_->rearm(run)) return false;
  for (ExpressionEvaluator& item : items_) item.rearm(run);
  return true;
}

}  // namespace velmora::execution
