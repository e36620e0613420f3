/*
 * Helpers shared by the mutation operators: taking a property's value from a constant or the
 * current row, reading an entity id from a cell, building a one-row count chunk, and padding short
 * columns with Null.
 */
#include "velmora/execution/operator/mutation/mutation_support.h"

#include <string>

#include "velmora/common/no_destructor.h"

namespace velmora::execution {

using common::Value;

Value PropertySource::value_for(const DataChunk& input, size_t row) const {
  if (auto* c = std::get_if<Constant>(&source)) return c->value;
  size_t column = std::get<Column>(source).column;
  // An absent column gives Null here rather than an error, unlike read_entity_id.
  if (column >= input.columns.size()) return Value::null();
  auto v = input.columns[column].get_value(row);
  // A cell that get_value cannot produce also becomes Null.
  return v ? std::move(*v) : Value::null();
}

OperatorResult<std::optional<uint64_t>> read_entity_id(const DataChunk& input, size_t column, size_t row,
                                                       std::string_view what) {
  // The row is checked against the column's length as well, so a short column fails with
  // column_not_found instead of being read.
  if (column >= input.columns.size() || row >= input.columns[column].len())
    return OperatorError::column_not_found(std::string(what) + " column " + std::to_string(column));
  auto v = input.columns[column].get_value(row);
  if (!v || v->is_null()) return std::optional<uint64_t>();
  if (!v->is(Value::Kind::Int64)) return OperatorError::type_mismatch("Int64 (" + std::string(what) + " ID)", v->debug_string());
  // The cast makes a negative Int64 a large unsigned id.
  return std::optional<uint64_t>(static_cast<uint64_t>(v->as_int64()));
}

DataChunk count_chunk(int64_t count) {
  // Never destroyed: a statement still running at process exit may read it.
  static const common::NoDestructor<std::vector<common::LogicalType>> kCount(
      std::initializer_list<common::LogicalType>{common::LogicalType::Kind::Int64});
  // Capacity 1 is enough for the single row.
  DataChunk out = DataChunk::with_capacity(*kCount, 1);
  out.columns[0].push_int64(count);
  out.count = 1;
  return out;
}

void pad_columns(DataChunk& out, size_t rows) {
  for (auto& column : out.columns) {
    while (column.len() < rows) column.push_null();
  }
}

}  // namespace velmora::execution
