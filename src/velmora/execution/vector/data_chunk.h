#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/result.h"
#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {

// The rows operators hand each other: typed columns, all `count` rows long, and
// optionally a selection naming the physical rows that belong, in order.
struct DataChunk {
  // Rows operators put into the chunks they assemble themselves.
  static constexpr size_t kStandardSize = 2048;
  // The most rows a selection can name: its entries are 16 bits wide.
  static constexpr size_t kMaxSelectableRows = 65536;

  std::vector<ValueVector> columns;
  std::optional<std::vector<uint16_t>> selection;
  size_t count = 0;
  size_t capacity = 0;

  static DataChunk with_capacity(std::span<const common::LogicalType> types, size_t capacity);

  // The number of rows that belong: the selection's length, else `count`.
  size_t row_count() const noexcept { return selection ? selection->size() : count; }
  // The physical row of the i-th row that belongs.
  size_t physical_row(size_t i) const noexcept { return selection ? (*selection)[i] : i; }

  // Calls f(physical row) for every row that belongs, in order.
  template <class F>
  void for_each_row(F&& f) const {
    if (selection) {
      for (uint16_t r : *selection) f(static_cast<size_t>(r));
    } else {
      for (size_t r = 0; r < count; ++r) f(r);
    }
  }

  // The physical rows that belong, in order.
  std::vector<uint32_t> rows() const;

  // Ok when every column holds exactly `count` rows.
  common::Status check_columns() const;
};

// A chunk under construction, filled row by row.
class DataChunkBuilder {
 public:
  DataChunkBuilder(std::span<const common::LogicalType> types, size_t capacity)
      : chunk_(DataChunk::with_capacity(types, capacity)) {}

  std::vector<ValueVector>& columns() noexcept { return chunk_.columns; }
  ValueVector& column(size_t i) { return chunk_.columns[i]; }
  size_t count() const noexcept { return chunk_.count; }
  size_t capacity() const noexcept { return chunk_.capacity; }
  bool full() const noexcept { return chunk_.count >= chunk_.capacity; }
  bool empty() const noexcept { return chunk_.count == 0; }
  // Counts one more row; the caller has pushed a cell into every column.
  void commit_row() noexcept { ++chunk_.count; }

  DataChunk finish() && { return std::move(chunk_); }

 private:
  DataChunk chunk_;
};

}  // namespace velmora::execution
