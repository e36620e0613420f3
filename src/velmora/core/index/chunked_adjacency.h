#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "velmora/common/ids.h"
#include "velmora/common/room_size.h"
#include "velmora/common/rw_lock.h"
#include "velmora/core/graph/id_table.h"

namespace velmora::core {

using common::EdgeId;
using common::NodeId;

// An adjacency entry as the index keeps it: narrow while every id it has been
// given fits 32 bits, wide from the first one that does not (the whole index
// is then rewritten once). Walks hand out spans of either; both have the
// members `other` and `edge`.
struct NarrowEntry {
  uint32_t other;
  uint32_t edge;
};
struct WideEntry {
  uint64_t other;
  uint64_t edge;
};
// The largest id kept narrow (the largest 32-bit value marks the end of a
// run in merges).
inline constexpr uint64_t kNarrowLimit = std::numeric_limits<uint32_t>::max() - 1;

// Per node, the (other node, edge) entries of the edges that touch it. A
// deleted edge is hidden by its id in the node's deleted set (a mark made
// before the add hides the later entry too); its entry stays until the owner,
// who alone knows when no reader can see the edge any more, has it removed
// (remove_hidden_held). Knows nothing of epochs or transactions.
//
// Each entry belongs to a group, the edge's type (0 for callers that give
// none), and a node's list keeps each group's entries together: a walk of one
// type reads only that type's entries, and the number of them is known before
// they are read. A node whose entries all have one type keeps them as one run
// in add order; one with several keeps, in one run, a record per group (type,
// size) and then each group's entries with room to grow, each entry with its
// place in the add order (its rank: a byte while the list has at most 255
// entries, two up to 65,536, four past that). The untyped walk puts every
// entry at its rank, so it hands them out in add order. A room not yet filled
// has the rank kNoRank (all bits set), so that a list of byte ranks is put in
// order by one pass over all its rooms.
//
// One reader-writer lock covers the whole index; readers share it. Two indexes
// may share one lock (the store's outgoing and incoming indexes do, so that
// creating an edge takes one lock for both); no call holds it twice.
//
// Layout: the runs of the nodes of one id segment (kSegmentNodes neighbouring
// ids) are cut from that segment's own storage, and a run that outgrows its
// space moves to the end of it. When the space left behind by moves reaches
// a quarter of the space in use, the segment's runs are copied together again
// in id order. A walk over neighbouring nodes so reads one compact run of
// memory.
class ChunkedAdjacency {
 public:
  static constexpr uint64_t kChunkCapacity = 64;
  using DeletedSet = absl::flat_hash_set<uint64_t>;

  explicit ChunkedAdjacency(int lock_rank = common::RwLock::kUnranked)
      : own_lock_(std::make_unique<common::RwLock>(lock_rank)), lock_(*own_lock_) {}
  // An index under the lock of `other`, which must outlive it.
  struct ShareLockWith {
    const ChunkedAdjacency& other;
  };
  explicit ChunkedAdjacency(ShareLockWith share) : lock_(share.other.lock_) {}
  ChunkedAdjacency(const ChunkedAdjacency&) = delete;
  ChunkedAdjacency& operator=(const ChunkedAdjacency&) = delete;
  ~ChunkedAdjacency();

  // The index's lock, for callers that change it with the _held forms.
  common::RwLock& lock() const noexcept { return lock_; }

  void add_edge(NodeId src, NodeId dst, EdgeId edge, uint32_t type = 0);
  // Hides `edge` under `src`; a node without a list is left alone.
  void mark_deleted(NodeId src, EdgeId edge);
  // Takes a mark back (undo of a deletion); true when the mark existed.
  bool unmark_deleted(NodeId src, EdgeId edge);
  // The same three with the lock already held exclusively by the caller.
  void add_edge_held(NodeId src, NodeId dst, EdgeId edge, uint32_t type);
  void mark_deleted_held(NodeId src, EdgeId edge);
  bool unmark_deleted_held(NodeId src, EdgeId edge);
  // Fetches the list add_edge_held would append to (a hint; the lock is held).
  void prefetch_for_add(NodeId src) const;
  // Adds every entry as add_edge_held(key, other, edge, type) would, one
  // after the other in the given order: the lists end up holding the same
  // entries in the same order, but each list grows once for all of its new
  // entries (chunked_adjacency_append.cpp). Reorders `entries` (by key, the
  // order within a key kept). The lock is held exclusively by the caller.
  struct AddEntry {
    uint64_t key, other, edge;
    uint32_t type;
  };
  void add_edges_held(std::span<AddEntry> entries);
  // Fills an index that holds no entry yet as add_edge_held(e.key, e.other,
  // e.edge, e.type) would for every entry e that `source` hands out, in
  // order, laying each segment's lists out together in one block
  // (chunked_adjacency_load.cpp). source(at, out) fills `out` from the front
  // with the entries from stream position `at` on (0 at the start), moves
  // `at` past them and returns how many it filled, 0 once all were handed
  // out; it is asked for the stream more than once and must hand out the same
  // entries each time. `scratch` is working room, kept by the caller to be
  // used again. The lock is held exclusively by the caller.
  struct LoadEntry {
    uint32_t key, other, edge, type;
  };
  using LoadSource = absl::FunctionRef<size_t(uint64_t& at, std::span<LoadEntry> out)>;
  struct LoadScratch {
    std::unique_ptr<LoadEntry[]> entries;
    size_t capacity = 0;
  };
  void load_held(LoadSource source, LoadScratch& scratch);
  // Lays out the list of `key`, which holds no entry yet, as add_edge_held
  // would for (key, others[i], edges[i], types[i]) for every i in order. The
  // lock is held exclusively by the caller.
  void load_list_held(uint64_t key, std::span<const uint64_t> others, std::span<const uint64_t> edges,
                      std::span<const uint32_t> types);
  // The same for a run of lists: node keys[i]'s entries are [ends[i - 1],
  // ends[i]) (from `begin` for the first) of others, edges and types, the
  // ends ascending and within them.
  void load_lists_held(std::span<const uint64_t> keys, std::span<const uint64_t> ends, uint64_t begin,
                       std::span<const uint64_t> others, std::span<const uint64_t> edges,
                       std::span<const uint32_t> types);
  // Appends the lists of the nodes from `from` on in id order, each with
  // only the entries whose edge `keep` accepts, ascending by edge id (a node
  // left with none is left out), until about `limit` entries were appended:
  // the nodes to `keys`, one past each one's last entry to `ends`, the
  // entries' edges, other ends and types to `edges`, `others` and `types`.
  // Returns the node to go on from, none at the end. The lock is held
  // (shared at least) by the caller.
  struct ExportedLists {
    std::vector<uint64_t>& keys;
    std::vector<uint64_t>& ends;
    std::vector<uint64_t>& edges;
    std::vector<uint64_t>& others;
    std::vector<uint32_t>& types;
  };
  std::optional<uint64_t> export_lists_held(uint64_t from, size_t limit, absl::FunctionRef<bool(uint64_t)> keep,
                                            ExportedLists out) const;

  // ---- Giving back hidden entries (the lock held exclusively) ----
  // Notes that one more hidden entry of src's list may be removed; true when
  // such entries make up half the list or more, so that removing them now
  // costs at most twice what they are.
  bool note_reclaimable_held(NodeId src);
  // Removes the hidden entries of src's list whose edge `gone` accepts,
  // keeping the others in their order, and takes their ids off the deleted
  // set; the list's run shrinks to its new size. Returns the entries removed.
  uint64_t remove_hidden_held(NodeId src, absl::FunctionRef<bool(uint64_t edge)> gone);
  // The nodes whose lists hold entries noted reclaimable.
  std::vector<NodeId> reclaimable_lists_held() const;
  // Entries noted reclaimable and not yet removed; entries held by all lists.
  uint64_t reclaimable_entries() const noexcept { return reclaimable_; }
  uint64_t entries() const noexcept { return entries_; }

  // A copy of src's live entries in insertion order.
  std::vector<std::pair<NodeId, EdgeId>> edges_from(NodeId src) const;
  // The number of src's entries that are not hidden (with the lock held).
  uint64_t live_entries_held(NodeId src) const;

  // Calls fn(other, edge) for src's live entries in insertion order, under the
  // shared lock and without copying. fn may return bool: false stops the walk.
  // fn must not write to the index or read it again (the lock is held).
  template <class Fn>
  void for_each(NodeId src, Fn&& fn) const {
    std::shared_lock guard(lock_);
    visit_width([&](auto tag) {
      using E = typename decltype(tag)::type;
      const List* list = lists_.find(src.value);
      if (!list || list->size == 0) return;
      MergeRoom<E> merged;
      const DeletedSet* deleted = list->has_deleted() ? deleted_for(src) : nullptr;
      for (const E& e : ordered_entries<E>(*list, merged)) {
        if (deleted && deleted->contains(e.edge)) continue;
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, NodeId, EdgeId>, bool>) {
          if (!fn(NodeId(e.other), EdgeId(e.edge))) return;
        } else {
          fn(NodeId(e.other), EdgeId(e.edge));
        }
      }
    });
  }

  // The walk of for_each over many nodes under one shared lock:
  // fn(i, other, edge) for the live entries of srcs[i], in order.
  // Everything it calls is inlined into it, fn and what fn calls too: a call
  // per entry would cost as much as the entry.
  template <class Fn>
  [[gnu::flatten]] void for_each_many(std::span<const NodeId> srcs, Fn&& fn) const {
    for_each_list_of(srcs, [&](size_t i, auto entries, const DeletedSet* deleted) {
      if (!deleted) {
        for (const auto& e : entries) fn(i, NodeId(e.other), EdgeId(e.edge));
        return;
      }
      for (const auto& e : entries) {
        if (!deleted->contains(e.edge)) fn(i, NodeId(e.other), EdgeId(e.edge));
      }
    });
  }

  // What a list walk hands out and in which order.
  struct ListWalk {
    // Only the entries of this group; every group when absent.
    std::optional<uint32_t> type;
    // Every group at once in add order; else a group at a time (several calls
    // for one node), for walks that do not need the order.
    bool in_add_order = true;
  };

  // for_each_many a list at a time: fn(i, entries, deleted) for every srcs[i]
  // with entries, `entries` a span of NarrowEntry or WideEntry (fn is
  // generic), `deleted` the set of its hidden edge ids or nullptr when none is
  // hidden. The spans live while the lock is held, during fn.
  template <class Fn>
  void for_each_list_of(std::span<const NodeId> srcs, Fn&& fn) const {
    std::shared_lock guard(lock_);
    walk_lists_held(srcs, ListWalk{}, fn);
  }
  template <class Fn>
  void for_each_list_of(std::span<const NodeId> srcs, const ListWalk& how, Fn&& fn) const {
    std::shared_lock guard(lock_);
    walk_lists_held(srcs, how, fn);
  }

  // The walk of for_each_list_of with the shared lock already held by the caller.
  template <class Fn>
  void walk_lists_held(std::span<const NodeId> srcs, const ListWalk& how, Fn&& fn) const {
    visit_width([&](auto tag) {
      using E = typename decltype(tag)::type;
      walk_lists<E>(srcs, how, fn);
    });
  }

  uint64_t chunk_capacity() const noexcept { return kChunkCapacity; }
  uint64_t edge_count() const noexcept { return edge_count_.load(std::memory_order_relaxed); }
  uint64_t deleted_count() const noexcept { return deleted_count_.load(std::memory_order_relaxed); }
  // Whether the entries are kept wide (some id did not fit 32 bits).
  bool wide() const noexcept { return wide_; }

  // Where the index's bytes go (takes the lock shared).
  struct Footprint {
    uint64_t lists = 0;    // the per-node list slots
    uint64_t runs = 0;     // runs in use: entries, group records, ranks
    uint64_t unused = 0;   // storage reserved but not in a run (left by moves, or not yet cut)
    uint64_t deleted = 0;  // the deleted sets (an estimate)
  };
  Footprint footprint() const;

 private:
  static constexpr unsigned kSegmentBits = 12;
  static constexpr uint64_t kMaxListSize = (uint64_t{1} << 31) - 1;
  // Storage comes in words of 8 bytes: a narrow entry takes one, a wide
  // entry two, a group record one.
  using Word = uint64_t;

  // A group's record in the run of a node with several groups.
  struct Record {
    uint32_t type;
    uint32_t size;
  };

  // One node's list: its run. With one group the run holds the entries (room
  // for capacity_for(size)) and the type sits in `meta`; with several, `meta`
  // holds the number of groups k and the run holds exactly k records, then
  // group by group room for capacity_for(its size) entries, then the ranks
  // in the same rooms (padded to a word at the end).
  struct List {
    Word* data = nullptr;
    uint32_t size = 0;  // entries, all groups
    uint32_t meta = 0;

    static constexpr uint32_t kDeleted = 1u << 31;  // some entry may be hidden
    static constexpr uint32_t kGroups = 1u << 30;   // several groups
    static constexpr uint32_t kValue = kGroups - 1;

    bool has_deleted() const noexcept { return meta & kDeleted; }
    bool grouped() const noexcept { return meta & kGroups; }
    uint32_t value() const noexcept { return meta & kValue; }  // the type, or the number of groups
    const Record* records() const noexcept { return reinterpret_cast<const Record*>(data); }
  };
  // The entry storage of one id segment: blocks cut from the front; the
  // last block is the one being filled.
  struct Arena {
    std::vector<std::unique_ptr<Word[]>> blocks;
    uint64_t tail_used = 0;      // words cut from the last block
    uint64_t tail_capacity = 0;  // its size
    uint64_t in_use = 0;         // words of the segment's live runs
    uint64_t reserved = 0;       // the sizes of all blocks
  };
  template <class E>
  struct Tag {
    using type = E;
  };

 public:
  // The rank of a room that holds no entry (in every width, all bytes 0xff).
  static constexpr uint8_t kNoRank = 0xff;
  // A group of n entries has room for capacity_for(n) (1, 2, 3, 4, 6, 8, 12, ...).
  static uint64_t capacity_for(uint64_t n) noexcept { return common::room_size(n); }

 private:
  template <class Fn>
  void visit_width(Fn&& fn) const {
    if (wide_) fn(Tag<WideEntry>{});
    else fn(Tag<NarrowEntry>{});
  }

  template <class E>
  static std::span<const E> run_of(const Word* data, uint32_t size) noexcept {
    return std::span<const E>(reinterpret_cast<const E*>(data), size);
  }
  // The bytes of a rank in a list of n entries: byte ranks stop short of
  // kNoRank.
  static uint32_t rank_width(uint64_t n) noexcept { return n < 256 ? 1 : n <= 65536 ? 2 : 4; }
  // One group of a grouped list as the walks see it.
  template <class E>
  struct GroupView {
    uint32_t type;
    std::span<const E> entries;
    const uint8_t* ranks;  // rank_width(list size) bytes each
  };
  // Calls fn(view) for each group of a grouped list, in order.
  template <class E, class Fn>
  static void for_each_group(const List& list, Fn&& fn) {
    constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
    const Record* records = list.records();
    const uint32_t k = list.value();
    const uint32_t rw = rank_width(list.size);
    uint64_t rooms = 0;  // entries the groups have room for
    for (uint32_t g = 0; g < k; ++g) rooms += capacity_for(records[g].size);
    const Word* at = list.data + k;
    const uint8_t* ranks = reinterpret_cast<const uint8_t*>(at + rooms * kWords);
    for (uint32_t g = 0; g < k; ++g) {
      fn(GroupView<E>{records[g].type, run_of<E>(at, records[g].size), ranks});
      const uint64_t room = capacity_for(records[g].size);
      at += room * kWords;
      ranks += room * rw;
    }
  }

  // The entries of `type` in the list (empty when it has none).
  template <class E>
  static std::span<const E> group_run(const List& list, uint32_t type) noexcept {
    if (!list.grouped()) return list.value() == type ? run_of<E>(list.data, list.size) : std::span<const E>();
    constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
    const Record* records = list.records();
    const Word* at = list.data + list.value();
    for (uint32_t g = 0, k = list.value(); g < k; ++g) {
      if (records[g].type == type) return run_of<E>(at, records[g].size);
      at += capacity_for(records[g].size) * kWords;
    }
    return {};
  }

  // Where a grouped list is put in add order: a list of byte ranks (one slot
  // past the largest, for the rooms not yet filled) or a longer one.
  template <class E>
  struct MergeRoom {
    E small[256];
    std::vector<E> large;
  };
  // The whole list in add order: the run itself, or the groups put in order into `merged`.
  template <class E>
  static std::span<const E> ordered_entries(const List& list, MergeRoom<E>& merged) {
    if (!list.grouped()) return run_of<E>(list.data, list.size);
    if (rank_width(list.size) == 1) return merge_small<E>(list, merged.small);
    merge_groups<E>(list, merged.large);
    return merged.large;
  }
  // A list of byte ranks in order by one pass over all its rooms: the
  // groups' rooms lie back to back, and so do their ranks; an empty room's
  // rank (kNoRank) sends whatever it holds to the spare slot.
  template <class E>
  static std::span<const E> merge_small(const List& list, E (&to)[256]) {
    constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
    const Record* records = list.records();
    const uint32_t k = list.value();
    uint64_t rooms = 0;
    for (uint32_t g = 0; g < k; ++g) rooms += capacity_for(records[g].size);
    const E* from = reinterpret_cast<const E*>(list.data + k);
    const uint8_t* ranks = reinterpret_cast<const uint8_t*>(list.data + k + rooms * kWords);
    for (uint64_t j = 0; j < rooms; ++j) to[ranks[j]] = from[j];
    return std::span<const E>(to, list.size);
  }
  // Every entry of a grouped list at its rank.
  template <class E>
  static void merge_groups(const List& list, std::vector<E>& out) {
    out.resize(list.size);
    E* to = out.data();
    const uint32_t rw = rank_width(list.size);
    for_each_group<E>(list, [&](const GroupView<E>& g) {
      const size_t n = g.entries.size();
      const E* from = g.entries.data();
      if (rw == 1) {
        for (size_t i = 0; i < n; ++i) to[g.ranks[i]] = from[i];
      } else if (rw == 2) {
        const auto* ranks = reinterpret_cast<const uint16_t*>(g.ranks);
        for (size_t i = 0; i < n; ++i) to[ranks[i]] = from[i];
      } else {
        const auto* ranks = reinterpret_cast<const uint32_t*>(g.ranks);
        for (size_t i = 0; i < n; ++i) to[ranks[i]] = from[i];
      }
    });
  }

  template <class E, class Fn>
  void walk_lists(std::span<const NodeId> srcs, const ListWalk& how, Fn& fn) const {
    // Fetched ahead: the list of the node 2 * kAhead on, then the first
    // words of the run of the node kAhead on, so that scattered lists arrive
    // while earlier ones are walked.
    constexpr size_t kAhead = 8;
    constexpr size_t kAheadBytes = 128;
    IdTable<List, kSegmentBits>::Cursor cursor(lists_), ahead(lists_), further(lists_);
    MergeRoom<E> merged;
    for (size_t i = 0; i < srcs.size(); ++i) {
      if (i + 2 * kAhead < srcs.size()) __builtin_prefetch(further.find(srcs[i + 2 * kAhead].value));
      if (i + kAhead < srcs.size()) {
        if (const List* next = ahead.find(srcs[i + kAhead].value); next && next->size) {
          const char* at = reinterpret_cast<const char*>(next->data);
          for (size_t b = 0; b < kAheadBytes; b += 64) __builtin_prefetch(at + b);
        }
      }
      const List* list = cursor.find(srcs[i].value);
      if (!list || list->size == 0) continue;
      const DeletedSet* deleted = list->has_deleted() ? deleted_for(srcs[i]) : nullptr;
      if (how.type) {
        const std::span<const E> run = group_run<E>(*list, *how.type);
        if (!run.empty()) fn(i, run, deleted);
      } else if (!list->grouped()) {
        fn(i, run_of<E>(list->data, list->size), deleted);
      } else if (how.in_add_order) {
        fn(i, ordered_entries<E>(*list, merged), deleted);
      } else {
        for_each_group<E>(*list, [&](const GroupView<E>& g) {
          if (!g.entries.empty()) fn(i, g.entries, deleted);
        });
      }
    }
  }

  const DeletedSet* deleted_for(NodeId src) const;
  // A list's hidden edges, and how many of its entries were noted reclaimable.
  struct Hidden {
    DeletedSet ids;
    uint64_t reclaimable = 0;
  };
  // remove_hidden_held for entries of width E.
  template <class E>
  uint64_t remove_hidden_as(List& list, NodeId src, Hidden& hidden, absl::FunctionRef<bool(uint64_t)> gone);
  // The words an entry takes.
  uint64_t entry_words() const noexcept { return wide_ ? 2 : 1; }
  // The words a list's run has room for.
  uint64_t run_words(const List& list) const noexcept;
  // The words a grouped list's run takes: its records, each group's room, the ranks.
  uint64_t layout_words(const List& list) const noexcept;
  // Appends to src's list (the lock is held exclusively).
  void append(List& list, NodeId src, NodeId dst, EdgeId edge, uint32_t type);
  template <class E>
  void append_as(List& list, NodeId src, NodeId dst, EdgeId edge, uint32_t type);
  // add_edges_held for the entries of one id segment, sorted by key; and a
  // run of entries of one type that share one list of one group.
  void add_to_segment(uint64_t segment, std::span<const AddEntry> entries);
  template <class E>
  void append_run_as(List& list, uint64_t segment, std::span<const AddEntry> run);
  // Adds the entry to group g of a grouped list (g equal to the number of
  // groups: a new group of `type`); when its room is full (or the ranks
  // widen) the list moves to a run of the new layout.
  template <class E>
  void add_to_group(List& list, uint64_t segment, uint32_t g, uint32_t type, const E& entry);
  // Turns a one-group list into a grouped one of that one group.
  void split_into_groups(List& list, uint64_t segment);
  // A new run of n words for a list of `segment` (the segment's arena).
  Word* allocate(uint64_t segment, uint64_t n);
  // Takes the words of the segment that moves left behind (released_) off
  // its use; copies the segment's runs together when they add up. Called
  // once a change is complete (compaction moves every run).
  void release(uint64_t segment);
  // Copies the runs of a dense segment together, in id order, into one block.
  void compact(uint64_t segment, Arena& arena);
  // Rewrites every list with wide entries.
  void widen();
  // Lists laid out at their final size by the bulk loads (chunked_adjacency_load.cpp).
  struct LoadShape;
  struct ListLayout;
  void load_list_held(uint64_t key, std::span<const uint64_t> others, std::span<const uint64_t> edges,
                      std::span<const uint32_t> types, ListLayout& layout);

  std::unique_ptr<common::RwLock> own_lock_;  // absent when sharing another index's lock
  common::RwLock& lock_;
  bool wide_ = false;
  uint64_t released_ = 0;  // words left behind by the change under way
  IdTable<List, kSegmentBits> lists_;
  IdTable<Arena, 6> arenas_;                                              // by segment
  absl::flat_hash_map<uint64_t, Hidden> deleted_;                         // by node
  uint64_t entries_ = 0;      // in all lists
  uint64_t reclaimable_ = 0;  // noted reclaimable, not yet removed
  std::atomic<uint64_t> edge_count_{0};
  std::atomic<uint64_t> deleted_count_{0};
};

}  // namespace velmora::core
