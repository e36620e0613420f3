#include "velmora/core/index/chunked_adjacency.h"

#include <algorithm>
#include <mutex>

namespace velmora::core {

void ChunkedAdjacency::add_edge(NodeId src, NodeId dst, EdgeId edge) {
  std::unique_lock guard(lock_);
  List& list = lists_.get_or_create(src.value);
  if (list.size == list.capacity) {
    // Grow by half (at least 2): keeps the slack small for the many
    // low-degree nodes of typical graphs.
    const uint64_t grown = std::max<uint64_t>(2, uint64_t{list.capacity} + list.capacity / 2);
    const auto cap = static_cast<uint32_t>(std::min<uint64_t>(grown, (uint64_t{1} << 31) - 1));
    auto data = std::make_unique_for_overwrite<Entry[]>(cap);
    std::copy_n(list.data.get(), list.size, data.get());
    list.data = std::move(data);
    list.capacity = cap;
  }
  list.data[list.size++] = Entry{dst.value, edge.value};
  edge_count_.fetch_add(1, std::memory_order_relaxed);
}

void ChunkedAdjacency::mark_deleted(NodeId src, EdgeId edge) {
  std::unique_lock guard(lock_);
  List* list = lists_.find(src.value);
  if (!list || list->size == 0) return;
  deleted_[src.value].insert(edge.value);
  list->has_deleted = 1;
  deleted_count_.fetch_add(1, std::memory_order_relaxed);
}

bool ChunkedAdjacency::unmark_deleted(NodeId src, EdgeId edge) {
  std::unique_lock guard(lock_);
  List* list = lists_.find(src.value);
  if (!list || !list->has_deleted) return false;
  auto it = deleted_.find(src.value);
  if (it == deleted_.end() || !it->second.erase(edge.value)) return false;
  if (it->second.empty()) {
    deleted_.erase(it);
    list->has_deleted = 0;
  }
  return true;
}

const absl::flat_hash_set<uint64_t>* ChunkedAdjacency::deleted_for(NodeId src) const {
  auto it = deleted_.find(src.value);
  return it == deleted_.end() ? nullptr : &it->second;
}

std::vector<std::pair<NodeId, EdgeId>> ChunkedAdjacency::edges_from(NodeId src) const {
  std::vector<std::pair<NodeId, EdgeId>> out;
  for_each(src, [&](NodeId other, EdgeId e) { out.emplace_back(other, e); });
  return out;
}

}  // namespace velmora::core
