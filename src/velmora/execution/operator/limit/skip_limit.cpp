/*
 * Implements SKIP and LIMIT over a child's stream of chunks. Each keeps a running row count and
 * passes whole chunks on when they lie entirely on one side of the boundary. Only the chunk that
 * straddles the boundary is rebuilt, through copy_row_range. reset() restarts both the child and
 * the count.
 */
#include "velmora/execution/operator/limit/skip_limit.h"

#include <optional>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

DataChunk copy_row_range(const DataChunk& chunk, size_t from, size_t n) {
  std::vector<uint32_t> rows;
  rows.reserve(n);
  // physical_row maps a visible position through any selection, so the copy takes the rows the
  // chunk shows; for example, from=2 and n=3 copies visible rows 2, 3 and 4.
  for (size_t i = from; i < from + n; ++i) rows.push_back(static_cast<uint32_t>(chunk.physical_row(i)));
  DataChunk out;
  out.capacity = n;
  out.columns.reserve(chunk.columns.size());
  for (const ValueVector& column : chunk.columns) {
    out.columns.push_back(ValueVector::with_capacity(column.logical_type(), n));
    out.columns.back().append_rows(column, rows);
  }
  out.count = n;
  return out;
}

ChunkResult SkipOperator::next_chunk() {
  while (counter_ < n_) {
    auto pulled = child_->next();
    if (!pulled.ok() || !pulled.value()) return pulled;
    const DataChunk& chunk = *pulled.value();
    size_t r = chunk.row_count();
    size_t k = n_ - counter_;
    // Example: n_=10, counter_=7 and a 5-row chunk give k=3, so the last 2 rows are copied out and
    // skipping ends.
    if (r > k) {
      counter_ = n_;
      return std::optional<DataChunk>(copy_row_range(chunk, k, r - k));
    }
    counter_ += r;
  }
  // Once the count is reached, chunks pass straight through.
  return child_->next();
}

void SkipOperator::reset() {
  child_->reset();
  counter_ = 0;
}

ChunkResult LimitOperator::next_chunk() {
  if (counter_ >= n_) return end_of_stream();
  size_t k = n_ - counter_;
  while (true) {
    auto pulled = child_->next();
    if (!pulled.ok() || !pulled.value()) return pulled;
    const DataChunk& chunk = *pulled.value();
    size_t r = chunk.row_count();
    // An empty chunk is pulled past rather than returned.
    if (r == 0) continue;
    if (r <= k) {
      counter_ += r;
      return pulled;
    }
    // Only the first k rows fit: counter_ reaches n_ exactly, and the next call ends the stream
    // without pulling more input.
    counter_ += k;
    return std::optional<DataChunk>(copy_row_range(chunk, 0, k));
  }
}

void LimitOperator::reset() {
  child_->reset();
  counter_ = 0;
}

}  // namespace velmora::execution
