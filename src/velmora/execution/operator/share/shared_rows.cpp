/*
 * Buffers one input's chunks once per run for several readers, each of which copies them out from
 * its own position.
 */
#include "velmora/execution/operator/share/shared_rows.h"

#include <utility>

namespace velmora::execution {

OperatorStatus SharedRows::fill() {
  while (!filled_) {
    auto pulled = input_->next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) {
      filled_ = true;
      break;
    }
    // Empty chunks are dropped, so readers never see them.
    if (pulled.value()->row_count() == 0) continue;
    charge_.add(chunk_bytes(*pulled.value()));
    chunks_.push_back(std::move(*pulled.value()));
    // On error filled_ stays false, so a later fill resumes pulling.
    if (charge_.exceeded()) [[unlikely]] return charge_.status();
  }
  return {};
}

void SharedRows::reset() {
  input_->reset();
  chunks_.clear();
  charge_.clear();
  filled_ = false;
}

bool SharedRows::rearm(const RunBinding& run) {
  chunks_.clear();
  charge_.clear();
  filled_ = false;
  // The buffer is cleared before the input rearms, even if that rearm fails.
  return input_->rearm(run);
}

ChunkResult SharedRowsReader::next_chunk() {
  auto filled = rows_->fill();
  if (!filled.ok()) return filled.error();
  const auto& chunks = rows_->chunks();
  if (position_ >= chunks.size()) return end_of_stream();
  // Each reader gets a copy, leaving the shared chunk for the other readers.
  return std::optional<DataChunk>(chunks[position_++]);
}

void SharedRowsReader::reset() {
  rows_->reset();
  position_ = 0;
}

bool SharedRowsReader::rearm(const RunBinding& run) {
  position_ = 0;
  return rows_->rearm(run);
}

}  // namespace velmora::execution
