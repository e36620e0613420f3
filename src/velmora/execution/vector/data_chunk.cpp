/*
 * Builds chunks with one reserved column per logical type, lists the physical rows a chunk holds,
 * and checks that every column's length matches count.
 */
#include "velmora/execution/vector/data_chunk.h"

#include <string>

namespace velmora::execution {

DataChunk DataChunk::with_capacity(std::span<const common::LogicalType> types, size_t capacity) {
  DataChunk chunk;
  chunk.capacity = capacity;
  chunk.columns.reserve(types.size());
  for (const auto& t : types) chunk.columns.push_back(ValueVector::with_capacity(t, capacity));
  return chunk;
}

std::vector<uint32_t> DataChunk::rows() const {
  std::vector<uint32_t> out;
  out.reserve(row_count());
  // With a selection {4, 7} this yields {4, 7}, and with count 3 and no selection it yields {0, 1,
  // 2}.
  for_each_row([&](size_t r) { out.push_back(static_cast<uint32_t>(r)); });
  return out;
}

common::Status DataChunk::check_columns() const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].len() != count) {
      return common::Error::internal("column " + std::to_string(i) + " holds " +
                                     std::to_string(columns[i].len()) + " rows, chunk count " +
                                     std::to_string(count));
    }
  }
  return {};
}

}  // namespace velmora::execution
