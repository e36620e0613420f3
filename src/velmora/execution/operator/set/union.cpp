#include "velmora/execution/operator/set/union.h"

namespace velmora::execution {

ChunkResult UnionOperator::next() {
  while (current_ < children_.size()) {
    auto pulled = children_[current_]->next();
    if (!pulled.ok() || pulled.value()) return pulled;
    ++current_;
  }
  return end_of_stream();
}

void UnionOperator::reset() {
  for (auto& child : children_) child->reset();
  current_ = 0;
}

}  // namespace velmora::execution
