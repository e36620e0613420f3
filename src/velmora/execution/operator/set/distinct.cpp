#include "velmora/execution/operator/set/distinct.h"

#include <algorithm>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

ChunkResult DistinctOperator::next() {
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
      if (seen_.insert(key_).inserted) fresh.push_back(static_cast<uint32_t>(r));
    });
    if (fresh.empty()) continue;

    DataChunk out = DataChunk::with_capacity(schema_, std::max(DataChunk::kStandardSize, fresh.size()));
    for (size_t c = 0; c < out.columns.size(); ++c) {
      if (c < columns.size()) {
        out.columns[c].append_rows(columns[c], fresh);
      } else {
        append_nulls(out.columns[c], fresh.size());
      }
    }
    out.count = fresh.size();
    return std::optional<DataChunk>(std::move(out));
  }
}

void DistinctOperator::reset() {
  child_->reset();
  seen_.clear();
}

}  // namespace velmora::execution
