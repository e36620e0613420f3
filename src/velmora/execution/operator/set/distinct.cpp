/*
 * Keeps each row whose key is new to the run, recording every key in seen_ and charging memory for
 * it. The kept rows of one input chunk are then copied into a fresh chunk. Chunks without new rows
 * are skipped, so output chunks are never empty.
 */
#include "velmora/execution/operator/set/distinct.h"

#include <algorithm>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

namespace {

// What the set takes for one more key, besides the key's own bytes.
constexpr uint64_t kSeenKeyBytes = 32;

}  // namespace

ChunkResult DistinctOperator::next_chunk() {
  std::vector<uint32_t> fresh;
  while (true) {
    auto pulled = child_->next();
    if (!pulled.ok() || !pulled.value()) return pulled;
    const DataChunk& input = *pulled.value();
    const auto& columns = input.columns;
    KeyReader keys(columns, key_columns_ ? &*key_columns_ : nullptr);
    fresh.clear();
    input.for_each_row([&](size_t r) {
      keys.read(r, key_);
      // Only a key's first row is kept, even when the key repeats within one chunk.
      if (seen_.insert(key_).inserted) {
        fresh.push_back(static_cast<uint32_t>(r));
        charge_.add(kSeenKeyBytes + key_.bytes().size());
      }
    });
    // The limit is checked after the whole chunk, so that chunk's keys may pass it first.
    if (charge_.exceeded()) [[unlikely]] return charge_.status().error();
    if (fresh.empty()) continue;

    DataChunk out;
    out.capacity = std::max(DataChunk::kStandardSize, fresh.size());
    out.columns.reserve(columns.size());
    for (const ValueVector& column : columns) {
      out.columns.push_back(ValueVector::with_capacity(column.logical_type(), out.capacity));
      out.columns.back().append_rows(column, fresh);
    }
    out.count = fresh.size();
    return std::optional<DataChunk>(std::move(out));
  }
}

void DistinctOperator::reset() {
  child_->reset();
  seen_.clear();
  charge_.clear();
}

}  // namespace velmora::execution
