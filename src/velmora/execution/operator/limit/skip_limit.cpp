#include "velmora/execution/operator/limit/skip_limit.h"

#include <optional>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

DataChunk copy_row_range(const DataChunk& chunk, size_t from, size_t n,
                         const std::vector<common::LogicalType>& schema) {
  std::vector<uint32_t> rows;
  rows.reserve(n);
  for (size_t i = from; i < from + n; ++i) rows.push_back(static_cast<uint32_t>(chunk.physical_row(i)));
  DataChunk out = DataChunk::with_capacity(schema, n);
  for (size_t c = 0; c < out.columns.size(); ++c) {
    if (c < chunk.columns.size()) {
      out.columns[c].append_rows(chunk.columns[c], rows);
    } else {
      append_nulls(out.columns[c], n);
    }
  }
  out.count = n;
  return out;
}

ChunkResult SkipOperator::next() {
  while (counter_ < n_) {
    auto pulled = child_->next();
    if (!pulled.ok() || !pulled.value()) return pulled;
    const DataChunk& chunk = *pulled.value();
    size_t r = chunk.row_count();
    size_t k = n_ - counter_;
    if (r > k) {
      counter_ = n_;
      return std::optional<DataChunk>(copy_row_range(chunk, k, r - k, schema_));
    }
    counter_ += r;
  }
  return child_->next();
}

void SkipOperator::reset() {
  child_->reset();
  counter_ = 0;
}

ChunkResult LimitOperator::next() {
  if (counter_ >= n_) return end_of_stream();
  size_t k = n_ - counter_;
  while (true) {
    auto pulled = child_->next();
    if (!pulled.ok() || !pulled.value()) return pulled;
    const DataChunk& chunk = *pulled.value();
    size_t r = chunk.row_count();
    if (r == 0) continue;
    if (r <= k) {
      counter_ += r;
      return pulled;
    }
    counter_ += k;
    return std::optional<DataChunk>(copy_row_range(chunk, 0, k, schema_));
  }
}

void LimitOperator::reset() {
  child_->reset();
  counter_ = 0;
}

}  // namespace velmora::execution
