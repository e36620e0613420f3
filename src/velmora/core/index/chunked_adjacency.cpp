#include "velmora/core/index/chunked_adjacency.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace velmora::core {

namespace {
constexpr uint64_t kMinBlock = 256;
constexpr uint64_t kMaxBlock = uint64_t{1} << 16;
}  // namespace

ChunkedAdjacency::Entry* ChunkedAdjacency::allocate(Arena& arena, uint64_t n) {
  if (arena.tail_capacity - arena.tail_used < n) {
    // What is left of the current block stays behind unused.
    const uint64_t size = std::max(n, std::clamp(arena.reserved / 8, kMinBlock, kMaxBlock));
    arena.blocks.push_back(std::make_unique_for_overwrite<Entry[]>(size));
    arena.reserved += size;
    arena.tail_capacity = size;
    arena.tail_used = 0;
  }
  Entry* out = arena.blocks.back().get() + arena.tail_used;
  arena.tail_used += n;
  return out;
}

void ChunkedAdjacency::compact(uint64_t segment, Arena& arena) {
  List* lists = lists_.segment(segment);
  if (!lists) return;  // a segment of far ids, kept apart: left as it is
  const uint64_t size = arena.in_use + arena.in_use / 16;  // room for the next moves
  auto block = std::make_unique_for_overwrite<Entry[]>(size);
  Entry* at = block.get();
  for (uint64_t i = 0; i < (uint64_t{1} << kSegmentBits); ++i) {
    List& list = lists[i];
    if (list.capacity == 0) continue;
    std::copy_n(list.data, list.size, at);
    list.data = at;
    at += list.capacity;
  }
  arena.blocks.clear();
  arena.blocks.push_back(std::move(block));
  arena.reserved = size;
  arena.tail_capacity = size;
  arena.tail_used = arena.in_use;
}

void ChunkedAdjacency::append(List& list, NodeId src, NodeId dst, EdgeId edge) {
  if (list.size == list.capacity) {
    if (list.capacity >= kMaxListSize) throw std::length_error("too many edges at one node");
    // Grow by half (at least 4): keeps the slack small for the many
    // low-degree nodes of typical graphs.
    const uint64_t grown = std::min(kMaxListSize, std::max<uint64_t>(4, list.capacity + list.capacity / 2));
    const uint64_t segment = src.value >> kSegmentBits;
    Arena& arena = arenas_.get_or_create(segment);
    Entry* data = allocate(arena, grown);
    for (uint32_t i = 0; i < list.size; ++i) data[i] = list.data[i];  // mostly a few entries
    arena.in_use += grown - list.capacity;
    list.data = data;
    list.capacity = static_cast<uint32_t>(grown);
    const uint64_t unused = arena.reserved - arena.in_use - (arena.tail_capacity - arena.tail_used);
    if (unused >= kMinBlock && unused > arena.in_use / 2) compact(segment, arena);
  }
  list.data[list.size++] = Entry{dst.value, edge.value};
  // Changed only under the exclusive lock: a plain store, no locked add.
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ChunkedAdjacency::add_edge(NodeId src, NodeId dst, EdgeId edge) {
  std::unique_lock guard(lock_);
  append(lists_.get_or_create(src.value), src, dst, edge);
}

ChunkedAdjacency::PairInsert::PairInsert(ChunkedAdjacency& forward, ChunkedAdjacency* backward, NodeId src,
                                         NodeId dst)
    : forward_(forward), backward_(backward), src_(src), dst_(dst), forward_guard_(forward.lock_) {
  if (backward_ && &backward_->lock_ != &forward.lock_) backward_guard_ = std::unique_lock(backward_->lock_);
  __builtin_prefetch(&forward_.lists_.get_or_create(src.value), 1);
  if (backward_) __builtin_prefetch(&backward_->lists_.get_or_create(dst.value), 1);
}

void ChunkedAdjacency::PairInsert::add(EdgeId edge) {
  List& out = forward_.lists_.get_or_create(src_.value);
  if (!backward_) {
    forward_.append(out, src_, dst_, edge);
    return;
  }
  List& in = backward_->lists_.get_or_create(dst_.value);
  // Fetch both places to write before writing to either (a full list is
  // copied to a new place: then its old entries are read).
  __builtin_prefetch(out.size < out.capacity ? out.data + out.size : out.data, 1);
  __builtin_prefetch(in.size < in.capacity ? in.data + in.size : in.data, 1);
  forward_.append(out, src_, dst_, edge);
  backward_->append(in, dst_, src_, edge);
}

void ChunkedAdjacency::mark_deleted(NodeId src, EdgeId edge) {
  std::unique_lock guard(lock_);
  List* list = lists_.find(src.value);
  if (!list || list->size == 0) return;
  deleted_[src.value].insert(edge.value);
  list->has_deleted = 1;
  deleted_count_.store(deleted_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
