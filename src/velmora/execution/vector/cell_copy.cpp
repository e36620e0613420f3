/*
 * Copies one cell between value vectors, taking a typed copy when both vectors share a storage
 * kind and otherwise building a Value and pushing that.
 */
#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

void append_cell(const ValueVector* src, size_t row, ValueVector& dst) {
  // A missing column, a null cell or a row past the data all become Null, and push_null_like is
  // given the source column and row whenever a column exists.
  if (src == nullptr || src->is_null(row) || row >= src->len()) {
    if (src) dst.push_null_like(*src, row);
    else dst.push_null();
    return;
  }
  if (src->kind() == dst.kind()) {
    switch (src->kind()) {
      case VectorKind::Bool: dst.push_bool(src->values<uint8_t>()[row] != 0); return;
      case VectorKind::Int64: dst.push_int64(src->values<int64_t>()[row]); return;
      case VectorKind::Float64: dst.push_float64(src->values<double>()[row]); return;
      case VectorKind::String: dst.push_string(src->values<common::SharedString>()[row]); return;
      case VectorKind::NodeId: dst.push_node_id(src->values<common::NodeId>()[row]); return;
      case VectorKind::EdgeId: dst.push_edge_id(src->values<common::EdgeId>()[row]); return;
      case VectorKind::Generic: dst.push_value(src->values<common::Value>()[row]); return;
    }
  }
  // The kinds differ, so get_value builds the cell's Value, and an empty result is pushed as Null.
  auto v = src->get_value(row);
  dst.push_value(v ? std::move(*v) : common::Value::null());
}

void append_nulls(ValueVector& dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst.push_null();
}

}  // namespace velmora::execution
