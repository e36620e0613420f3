#pragma once

#include <cstddef>

#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {

// Appends the cell of `src` at physical `row` to `dst` exactly as
// `dst.push_value(src->get_value(row))` would, an absent cell (no column, a
// row beyond the data) as Null, a row without a value as one; cells of equal storage kinds are copied
// without building a value.
void append_cell(const ValueVector* src, size_t row, ValueVector& dst);

// Appends `n` Null rows to `dst`.
void append_nulls(ValueVector& dst, size_t n);

}  // namespace velmora::execution
