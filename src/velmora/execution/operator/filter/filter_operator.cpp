/*
 * Narrows each child chunk to the rows the predicate selects by setting a new selection on it, and
 * skips chunks where no row passes, so callers never receive an empty chunk from this operator.
 */
#include "velmora/execution/operator/filter/filter_operator.h"

#include <string>

namespace velmora::execution {

ChunkResult FilterOperator::next_chunk() {
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) return end_of_stream();
    DataChunk& chunk = *input;
    // Without a selection every physical row up to count becomes a candidate, so that count is
    // checked against kMaxSelectableRows first.
    if (!chunk.selection && chunk.count > DataChunk::kMaxSelectableRows)
      return OperatorError::execution("Chunk of " + std::to_string(chunk.count) + " rows is too large to filter");
    candidates_.clear();
    candidates_.reserve(chunk.row_count());
    chunk.for_each_row([&](size_t r) { candidates_.push_back(static_cast<uint32_t>(r)); });
    passed_.clear();
    passed_.reserve(candidates_.size());
    predicate_->select(chunk, candidates_, passed_);
    if (auto fault = predicate_->fault()) return OperatorError::engine(std::move(*fault));
    if (passed_.empty()) continue;
    chunk.selection.emplace(passed_.begin(), passed_.end());
    return input;
  }
}

}  // namespace velmora::execution
