/*
 * Buffers every chunk its child yields and charges their bytes to charge_, so that one copy's part
 * can be folded into another's and then handed out one chunk at a time. next_chunk calls
 * read_input itself before emitting, and read_ keeps a later call from pulling again.
 */
#include "velmora/execution/parallel/gather_operator.h"

#include <utility>

namespace velmora::execution {

OperatorStatus GatherOperator::read_input() {
  if (read_) return {};
  while (true) {
    auto pulled = child_->next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) break;
    charge_.add(chunk_bytes(*pulled.value()));
    chunks_.push_back(std::move(*pulled.value()));
    // The chunk that crosses the limit is already kept and charged, and read_ stays false on this
    // return.
    if (charge_.exceeded()) [[unlikely]] return charge_.status();
  }
  read_ = true;
  return {};
}

OperatorStatus GatherOperator::absorb(Operator& other) {
  // The cast relies on `other` being a copy of this same plan, as absorb's contract asks.
  auto& from = static_cast<GatherOperator&>(other);
  for (DataChunk& chunk : from.chunks_) chunks_.push_back(std::move(chunk));
  charge_.take(from.charge_);
  // Empties the source after its chunks and charge move here, so nothing is counted twice.
  from.restart();
  return charge_.status();
}

ChunkResult GatherOperator::next_chunk() {
  auto read = read_input();
  if (!read.ok()) return std::move(read).error();
  if (position_ >= chunks_.size()) return end_of_stream();
  // Handed out once: the chunk's storage goes with it.
  charge_.remove(chunk_bytes(chunks_[position_]));
  return std::optional<DataChunk>(std::move(chunks_[position_++]));
}

void GatherOperator::restart() {
  chunks_.clear();
  charge_.clear();
  position_ = 0;
  read_ = false;
}

void GatherOperator::reset() {
  child_->reset();
  restart();
}

bool GatherOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  restart();
  return true;
}

}  // namespace velmora::execution
