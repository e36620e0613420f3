#include "velmora/execution/operator/project/project_operator.h"

#include <string>

#include "velmora/execution/expression/graph_access.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::Value;

common::Result<std::unique_ptr<ProjectOperator>> ProjectOperator::with_store(
    OperatorPtr child, std::vector<ProjectExpr> items, std::vector<common::LogicalType> schema,
    std::shared_ptr<core::LpgStore> store) {
  if (items.size() != schema.size()) {
    return common::Error::internal("Projection has " + std::to_string(items.size()) + " items but " +
                                   std::to_string(schema.size()) + " column types");
  }
  auto op = std::make_unique<ProjectOperator>(std::move(items), std::move(schema), std::move(child));
  op->store_ = std::move(store);
  return op;
}

OperatorStatus ProjectOperator::fill(const ProjectExpr& item, const DataChunk& input,
                                     std::span<const uint32_t> rows, ValueVector& out) const {
  if (auto* c = std::get_if<ProjectExpr::Column>(&item.item)) {
    if (c->column >= input.columns.size()) return OperatorError::column_not_found("Column " + std::to_string(c->column));
    out.append_rows(input.columns[c->column], rows);
    return {};
  }
  if (auto* k = std::get_if<ProjectExpr::Constant>(&item.item)) {
    for (size_t i = 0; i < rows.size(); ++i) out.push_value(k->value);
    return {};
  }
  const auto& p = std::get<ProjectExpr::PropertyAccess>(item.item);
  if (p.column >= input.columns.size()) return OperatorError::column_not_found("Column " + std::to_string(p.column));
  if (!store_) return OperatorError::execution("Store required for property access");
  const ValueVector& ids = input.columns[p.column];
  const core::LpgStore& store = *store_;
  for (uint32_t r : rows) {
    std::optional<Value> v;
    if (auto node = ids.get_node_id(r)) {
      v = current_node_property(store, *node, p.property);
    } else if (auto edge = ids.get_edge_id(r)) {
      v = current_edge_property(store, *edge, p.property);
    }
    out.push_value(v ? std::move(*v) : Value::null());
  }
  return {};
}

ChunkResult ProjectOperator::next() {
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  const std::vector<uint32_t> rows = input->rows();
  DataChunk out = DataChunk::with_capacity(schema_, rows.size());
  // Items beyond the schema get an untyped column rather than none.
  while (out.columns.size() < items_.size()) {
    out.columns.push_back(ValueVector::with_capacity(common::LogicalType::any(), rows.size()));
  }
  for (size_t i = 0; i < items_.size(); ++i) VELMORA_TRY(fill(items_[i], *input, rows, out.columns[i]));
  // Schema columns without an item stay filled with nulls.
  for (size_t i = items_.size(); i < out.columns.size(); ++i) {
    for (size_t r = 0; r < rows.size(); ++r) out.columns[i].push_null();
  }
  out.count = rows.size();
  return out;
}

}  // namespace velmora::execution
