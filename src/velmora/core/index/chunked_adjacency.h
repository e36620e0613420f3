#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "velmora/common/ids.h"
#include "velmora/common/rw_lock.h"
#include "velmora/core/graph/id_table.h"

namespace velmora::core {

using common::EdgeId;
using common::NodeId;

// Per node, the (other node, edge) entries of the edges that touch it, in the
// order they were added. Entries are never removed: a deleted edge is hidden by
// its id in the node's deleted set (a mark made before the add hides the later
// entry too). Knows nothing of epochs or transactions.
// One reader-writer lock covers the whole index; readers share it. Two indexes
// may share one lock (the store's outgoing and incoming indexes do, so that
// creating an edge takes one lock for both); no call holds it twice.
//
// Layout: the lists of the nodes of one id segment (kSegmentNodes neighbouring
// ids) are cut from that segment's own storage, and a list that outgrows its
// space moves to the end of it. When the space left behind by moves reaches
// half of the space in use, the segment's lists are copied together again in
// id order. A walk over neighbouring nodes so reads one compact run of memory.
class ChunkedAdjacency {
 public:
  static constexpr uint64_t kChunkCapacity = 64;

  explicit ChunkedAdjacency(int lock_rank = common::RwLock::kUnranked)
      : own_lock_(std::make_unique<common::RwLock>(lock_rank)), lock_(*own_lock_) {}
  // An index under the lock of `other`, which must outlive it.
  struct ShareLockWith {
    const ChunkedAdjacency& other;
  };
  explicit ChunkedAdjacency(ShareLockWith share) : lock_(share.other.lock_) {}
  ChunkedAdjacency(const ChunkedAdjacency&) = delete;
  ChunkedAdjacency& operator=(const ChunkedAdjacency&) = delete;

  void add_edge(NodeId src, NodeId dst, EdgeId edge);
  // add_edge(src, dst, edge) on `forward` and, when given, add_edge(dst, src,
  // edge) on `backward`, under one hold of their lock (or of both locks,
  // forward's first, when they have their own) so that the two lists are
  // fetched together.
  static void add_edge_pair(ChunkedAdjacency& forward, ChunkedAdjacency* backward, NodeId src, NodeId dst,
                            EdgeId edge) {
    PairInsert insert(forward, backward, src, dst);
    insert.add(edge);
  }

  // add_edge_pair in two steps: the constructor takes the lock(s) and starts
  // fetching the two lists, which usually lie far apart in memory; add(edge)
  // appends the entries. Work done in between (under other, higher-ranked
  // locks) hides the wait for the lists. Without add nothing is added.
  class PairInsert {
   public:
    PairInsert(ChunkedAdjacency& forward, ChunkedAdjacency* backward, NodeId src, NodeId dst);
    PairInsert(const PairInsert&) = delete;
    PairInsert& operator=(const PairInsert&) = delete;
    void add(EdgeId edge);

   private:
    ChunkedAdjacency& forward_;
    ChunkedAdjacency* backward_;
    NodeId src_, dst_;
    std::unique_lock<common::RwLock> forward_guard_;
    std::unique_lock<common::RwLock> backward_guard_;
  };
  // Hides `edge` under `src`; a node without a list is left alone.
  void mark_deleted(NodeId src, EdgeId edge);
  // Takes a mark back (undo of a deletion); true when the mark existed.
  bool unmark_deleted(NodeId src, EdgeId edge);
  // A copy of src's live entries in insertion order.
  std::vector<std::pair<NodeId, EdgeId>> edges_from(NodeId src) const;

  // Calls fn(other, edge) for src's live entries in insertion order, under the
  // shared lock and without copying. fn may return bool: false stops the walk.
  // fn must not write to the index or read it again (the lock is held).
  template <class Fn>
  void for_each(NodeId src, Fn&& fn) const {
    std::shared_lock guard(lock_);
    const List* list = lists_.find(src.value);
    if (!list || list->size == 0) return;
    const DeletedSet* deleted = list->has_deleted ? deleted_for(src) : nullptr;
    for (uint32_t i = 0; i < list->size; ++i) {
      const Entry& e = list->data[i];
      if (deleted && deleted->contains(e.edge)) continue;
      if constexpr (std::is_same_v<std::invoke_result_t<Fn&, NodeId, EdgeId>, bool>) {
        if (!fn(NodeId(e.other), EdgeId(e.edge))) return;
      } else {
        fn(NodeId(e.other), EdgeId(e.edge));
      }
    }
  }

  // One node's entries in insertion order, as the list walks below hand them
  // out: the edge ids in `deleted` (when given) are hidden.
  struct Entry {
    uint64_t other;
    uint64_t edge;
  };
  using DeletedSet = absl::flat_hash_set<uint64_t>;

  // The walk of for_each over many nodes under one shared lock:
  // fn(i, other, edge) for the live entries of srcs[i], in order.
  template <class Fn>
  void for_each_many(std::span<const NodeId> srcs, Fn&& fn) const {
    for_each_list_of(srcs, [&](size_t i, std::span<const Entry> entries, const DeletedSet* deleted) {
      if (!deleted) {
        for (const Entry& e : entries) fn(i, NodeId(e.other), EdgeId(e.edge));
        return;
      }
      for (const Entry& e : entries) {
        if (!deleted->contains(e.edge)) fn(i, NodeId(e.other), EdgeId(e.edge));
      }
    });
  }

  // for_each_many a list at a time: fn(i, entries, deleted) for every srcs[i]
  // with entries, `deleted` being the set of its hidden edge ids or nullptr
  // when none is hidden. The spans live while the lock is held, during fn.
  template <class Fn>
  void for_each_list_of(std::span<const NodeId> srcs, Fn&& fn) const {
    constexpr size_t kAhead = 8;  // fetch the entries of later nodes ahead
    std::shared_lock guard(lock_);
    IdTable<List, kSegmentBits>::Cursor cursor(lists_), ahead(lists_);
    for (size_t i = 0; i < srcs.size(); ++i) {
      if (i + kAhead < srcs.size()) {
        if (const List* next = ahead.find(srcs[i + kAhead].value); next && next->size) {
          __builtin_prefetch(next->data);
        }
      }
      const List* list = cursor.find(srcs[i].value);
      if (!list || list->size == 0) continue;
      const DeletedSet* deleted = list->has_deleted ? deleted_for(srcs[i]) : nullptr;
      fn(i, std::span<const Entry>(list->data, list->size), deleted);
    }
  }

  uint64_t chunk_capacity() const noexcept { return kChunkCapacity; }
  uint64_t edge_count() const noexcept { return edge_count_.load(std::memory_order_relaxed); }
  uint64_t deleted_count() const noexcept { return deleted_count_.load(std::memory_order_relaxed); }

 private:
  static constexpr unsigned kSegmentBits = 12;
  static constexpr uint64_t kMaxListSize = (uint64_t{1} << 31) - 1;

  struct List {
    Entry* data = nullptr;  // in the storage of the list's segment
    uint32_t size = 0;
    uint32_t capacity : 31 = 0;
    uint32_t has_deleted : 1 = 0;
  };
  // The entry storage of one id segment: blocks cut from the front; the
  // last block is the one being filled.
  struct Arena {
    std::vector<std::unique_ptr<Entry[]>> blocks;
    uint64_t tail_used = 0;      // entries cut from the last block
    uint64_t tail_capacity = 0;  // its size
    uint64_t in_use = 0;         // the capacities of the segment's lists
    uint64_t reserved = 0;       // the sizes of all blocks
  };

  const DeletedSet* deleted_for(NodeId src) const;
  // Appends to src's list (the lock is held exclusively).
  void append(List& list, NodeId src, NodeId dst, EdgeId edge);
  // A new run of n entries for a list of `segment`.
  Entry* allocate(Arena& arena, uint64_t n);
  // Copies the lists of a dense segment together, in id order, into one block.
  void compact(uint64_t segment, Arena& arena);

  std::unique_ptr<common::RwLock> own_lock_;  // absent when sharing another index's lock
  common::RwLock& lock_;
  IdTable<List, kSegmentBits> lists_;
  IdTable<Arena, 6> arenas_;                                            // by segment
  absl::flat_hash_map<uint64_t, absl::flat_hash_set<uint64_t>> deleted_;  // by node
  std::atomic<uint64_t> edge_count_{0};
  std::atomic<uint64_t> deleted_count_{0};
};

}  // namespace velmora::core
