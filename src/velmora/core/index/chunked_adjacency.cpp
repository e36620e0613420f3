/*
 * Keeps, per node, its adjacency entries in runs cut from per-segment arenas, and implements the
 * writes. append widens every list once an id passes kNarrowLimit, then append_as either grows a
 * one-group run or turns it into a grouped layout and hands off to add_to_group. Every move
 * allocates a new run and adds the abandoned words to released_. release, called only once the
 * list is consistent again, takes those words off in_use and may compact the segment. Hidden edges
 * live in deleted_ by node, mirrored by the list's kDeleted flag, until remove_hidden_held
 * rebuilds the list without those the caller says are gone.
 */
#include "velmora/core/index/chunked_adjacency.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "absl/container/inlined_vector.h"

namespace velmora::core {

namespace {
// Block sizes in words: a new block is an eighth of what the arena already reserved, clamped to
// these bounds, but never smaller than the request.
constexpr uint64_t kMinBlock = 256;
constexpr uint64_t kMaxBlock = uint64_t{1} << 16;
}  // namespace

ChunkedAdjacency::~ChunkedAdjacency() = default;

// Bump allocation from the arena's last block, which get_or_create makes on first use; in_use
// grows by every request, including runs that later move away.
ChunkedAdjacency::Word* ChunkedAdjacency::allocate(uint64_t segment, uint64_t n) {
  Arena& arena = arenas_.get_or_create(segment);
  if (arena.tail_capacity - arena.tail_used < n) {
    // What is left of the current block stays behind unused.
    const uint64_t size = std::max(n, std::clamp(arena.reserved / 8, kMinBlock, kMaxBlock));
    // For example, with nothing reserved a 3-word request gets a 256-word block, and with
    // 1,000,000 words reserved a 100,000-word request gets 100,000 words (an eighth would be
    // clamped to 65,536).
    arena.blocks.push_back(std::make_unique_for_overwrite<Word[]>(size));
    arena.reserved += size;
    arena.tail_capacity = size;
    arena.tail_used = 0;
  }
  Word* out = arena.blocks.back().get() + arena.tail_used;
  arena.tail_used += n;
  arena.in_use += n;
  return out;
}

// released_ gathers the words of every run abandoned during one change, so exchanging it to 0
// consumes them exactly once.
void ChunkedAdjacency::release(uint64_t segment) {
  const uint64_t n = std::exchange(released_, 0);
  if (n == 0) return;
  Arena& arena = arenas_.get_or_create(segment);
  arena.in_use -= n;
  // The holes left by moves: reserved words minus live runs minus the untouched tail, e.g.
  // reserved 2,700, in_use 2,000 and 100 tail words free give 600 > 2,000 / 4, so the segment
  // compacts.
  const uint64_t unused = arena.reserved - arena.in_use - (arena.tail_capacity - arena.tail_used);
  if (unused >= kMinBlock && unused > arena.in_use / 4) compact(segment, arena);
}

namespace {

// Where the parts of a grouped list lie in its run: in words from the run's
// start, each group's entries; in bytes from the start of the ranks, each
// group's ranks.
struct Placement {
  // Offsets of each group: entries in words from the run start, ranks in bytes from rank_start.
  absl::InlinedVector<uint64_t, 8> entries, ranks;
  uint64_t rank_start = 0;  // words
  uint64_t words = 0;       // the whole run
};

// Entries start at word k because each Record is two 32-bit fields, one word. E.g. k = 2, rooms of
// 4 and 2 narrow entries, byte ranks: entries at words 2 and 6, rank_start 8, 6 rank bytes padded
// to one word, 9 words in all.
Placement place(uint32_t k, uint64_t entry_words, uint32_t rank_width, const auto& size_of) {
  Placement p;
  p.entries.resize(k);
  p.ranks.resize(k);
  uint64_t at = k, rank_bytes = 0;
  for (uint32_t g = 0; g < k; ++g) {
    const uint64_t room = ChunkedAdjacency::capacity_for(size_of(g));
    p.entries[g] = at;
    p.ranks[g] = rank_bytes;
    at += room * entry_words;
    rank_bytes += room * rank_width;
  }
  p.rank_start = at;
  p.words = at + (rank_bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  return p;
}

// The ranks of a new run, every room marked empty until an entry fills it.
uint8_t* empty_ranks(uint64_t* run, const Placement& p) {
  // The whole rank area, padding bytes included, is filled; merge_small reads only the rooms, so
  // the padding never matters.
  auto* ranks = reinterpret_cast<uint8_t*>(run + p.rank_start);
  std::memset(ranks, ChunkedAdjacency::kNoRank, (p.words - p.rank_start) * sizeof(uint64_t));
  return ranks;
}

// Only `width` bytes are copied into a zeroed value, so one helper serves 1-, 2- and 4-byte ranks;
// the width from rank_width of the list size always holds the largest rank.
uint32_t read_rank(const uint8_t* ranks, uint32_t width, uint64_t i) {
  uint32_t r = 0;
  std::memcpy(&r, ranks + i * width, width);  // little-endian: the low bytes
  return r;
}
void write_rank(uint8_t* ranks, uint32_t width, uint64_t i, uint32_t r) { std::memcpy(ranks + i * width, &r, width); }

}  // namespace

// The records at the run's front give each group's size, so the layout can be recomputed from the
// run alone.
uint64_t ChunkedAdjacency::layout_words(const List& list) const noexcept {
  const Record* records = list.records();
  return place(list.value(), entry_words(), rank_width(list.size), [&](uint32_t g) { return records[g].size; }).words;
}

uint64_t ChunkedAdjacency::run_words(const List& list) const noexcept {
  // A one-group run has room for capacity_for(size) entries, matching what append_as allocated for
  // it.
  if (!list.grouped()) return capacity_for(list.size) * entry_words();
  return layout_words(list);
}

// Lists are visited in id order across all 4096 slots, so neighbouring nodes end up adjacent in
// the new block.
void ChunkedAdjacency::compact(uint64_t segment, Arena& arena) {
  List* lists = lists_.segment(segment);
  if (!lists) return;  // a segment of far ids, kept apart: left as it is
  // Sized from the live runs' words, with a sixteenth spare as tail room so the next moves need no
  // fresh block.
  const uint64_t size = arena.in_use + arena.in_use / 16;  // room for the next moves
  auto block = std::make_unique_for_overwrite<Word[]>(size);
  Word* at = block.get();
  for (uint64_t i = 0; i < (uint64_t{1} << kSegmentBits); ++i) {
    List& list = lists[i];
    if (list.data == nullptr) continue;
    const uint64_t room = run_words(list);
    // Only the used words are copied (a one-group run's entries, or a grouped run's whole layout
    // because its ranks sit after every room), but `at` advances by the full room so each list
    // keeps its space to grow.
    std::copy_n(list.data, list.grouped() ? layout_words(list) : uint64_t{list.size} * entry_words(), at);
    list.data = at;
    at += room;
  }
  // Every list already points into the new block, so the old blocks can be freed.
  arena.blocks.clear();
  arena.blocks.push_back(std::move(block));
  arena.reserved = size;
  arena.tail_capacity = size;
  arena.tail_used = static_cast<uint64_t>(at - arena.blocks.back().get());
  // Right after compaction the live runs fill the block's front exactly, so in_use equals
  // tail_used.
  arena.in_use = arena.tail_used;
}

template <class E>
void ChunkedAdjacency::add_to_group(List& list, uint64_t segment, uint32_t g, uint32_t type, const E& entry) {
  // One word per narrow entry, two per wide one.
  constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
  const uint32_t k = list.value();
  // The rank width may change with this entry: a list of 255 entries uses byte ranks, one of 256
  // needs two bytes, which forces a move.
  const uint32_t old_rw = rank_width(list.size), new_rw = rank_width(uint64_t{list.size} + 1);
  // The new entry's rank is its position in add order, the list's size before the caller
  // increments it.
  const uint32_t rank = list.size;
  Record* records = reinterpret_cast<Record*>(list.data);
  // g equal to k means a new group, which has no entries yet.
  const uint32_t size_g = g < k ? records[g].size : 0;
  const Placement from_at = place(k, kWords, old_rw, [&](uint32_t h) { return records[h].size; });
  // Fast path: an existing group with a free room and an unchanged rank width.
  if (g < k && old_rw == new_rw && size_g < capacity_for(size_g)) {
    // Room in the group: the entry and its rank go at its end.
    std::memcpy(list.data + from_at.entries[g] + uint64_t{size_g} * kWords, &entry, sizeof(E));
    write_rank(reinterpret_cast<uint8_t*>(list.data + from_at.rank_start) + from_at.ranks[g], old_rw, size_g, rank);
    ++records[g].size;
    return;
  }
  // A new group, a group with more room, or wider ranks: the list moves to a
  // run of the new layout.
  const uint32_t new_k = g == k ? k + 1 : k;
  // The new layout gives group g one more entry, so its room becomes capacity_for(size_g + 1); for
  // a new group the lambda answers 1 at index k.
  const Placement to_at =
      place(new_k, kWords, new_rw, [&](uint32_t h) { return h == g ? uint64_t{size_g} + 1 : uint64_t{records[h].size}; });
  Word* from = list.data;
  Word* to = allocate(segment, to_at.words);
  // Records are copied as they are; group g's size is bumped only after the entry is written.
  if (k) std::copy_n(from, k, to);
  const auto* old_ranks = reinterpret_cast<const uint8_t*>(from + from_at.rank_start);
  // Every room starts with kNoRank so the rooms left empty stay recognisable to merge_small.
  uint8_t* new_ranks = empty_ranks(to, to_at);
  for (uint32_t h = 0; h < k; ++h) {
    const uint32_t n = records[h].size;
    std::copy_n(from + from_at.entries[h], uint64_t{n} * kWords, to + to_at.entries[h]);
    // With equal widths the ranks copy as bytes; otherwise each is re-encoded at the new width.
    if (old_rw == new_rw) {
      std::memcpy(new_ranks + to_at.ranks[h], old_ranks + from_at.ranks[h], uint64_t{n} * old_rw);
    } else {
      for (uint32_t i = 0; i < n; ++i)
        write_rank(new_ranks + to_at.ranks[h], new_rw, i, read_rank(old_ranks + from_at.ranks[h], old_rw, i));
    }
  }
  // from is null when a grouped list has no groups yet (split from an empty list), and then
  // nothing was abandoned.
  if (from) released_ += from_at.words;
  list.data = to;
  // records must point into the new run; the old one is no longer written.
  records = reinterpret_cast<Record*>(to);
  if (g == k) {
    records[k] = Record{type, 0};
    // The group count lives in meta's value bits; kDeleted and kGroups are kept.
    list.meta = (list.meta & ~List::kValue) | new_k;
  }
  std::memcpy(to + to_at.entries[g] + uint64_t{size_g} * kWords, &entry, sizeof(E));
  write_rank(new_ranks + to_at.ranks[g], new_rw, size_g, rank);
  ++records[g].size;
}

void ChunkedAdjacency::split_into_groups(List& list, uint64_t segment) {
  const uint64_t ew = entry_words();
  const uint32_t n = list.size;
  // An empty list becomes grouped with zero groups, so the first add_to_group creates group 0 of
  // the new type.
  if (n == 0) {
    list.meta = (list.meta & List::kDeleted) | List::kGroups;
    return;
  }
  // The run becomes group 0, its entries ranked in their order.
  const uint32_t rw = rank_width(n);
  const Placement at = place(1, ew, rw, [&](uint32_t) { return uint64_t{n}; });
  Word* fresh = allocate(segment, at.words);
  // The one-group list's type, held in meta, becomes group 0's record.
  const Record record{list.value(), n};
  std::memcpy(fresh, &record, sizeof(record));
  std::copy_n(list.data, uint64_t{n} * ew, fresh + at.entries[0]);
  uint8_t* ranks = empty_ranks(fresh, at);
  // A one-group run is already in add order, so entry i has rank i.
  for (uint32_t i = 0; i < n; ++i) write_rank(ranks, rw, i, i);
  // The abandoned run had room for capacity_for(n) entries.
  released_ += capacity_for(n) * ew;
  list.data = fresh;
  list.meta = (list.meta & List::kDeleted) | List::kGroups | 1;
}

template <class E>
void ChunkedAdjacency::append_as(List& list, NodeId src, NodeId dst, EdgeId edge, uint32_t type) {
  constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
  const E entry{static_cast<decltype(E::other)>(dst.value), static_cast<decltype(E::edge)>(edge.value)};
  // Each segment covers 2^kSegmentBits = 4096 neighbouring node ids and has its own arena.
  const uint64_t segment = src.value >> kSegmentBits;
  // Keeps size below 2^31 so it fits the 32-bit size field and the ranks.
  if (list.size >= kMaxListSize) throw std::length_error("too many edges at one node");
  // A list stays one group only while the type fits meta's value bits and matches the list's type
  // (any type for an empty list).
  if (!list.grouped() && type <= List::kValue && (list.size == 0 || list.value() == type)) {
    // One group: the run grows by half when full (at least to the next
    // size), which keeps the slack small for the many low-degree nodes.
    if (list.size == 0) list.meta = (list.meta & List::kDeleted) | type;
    // The run is full when size reaches its room; the new run has room for the next size.
    if (list.size == capacity_for(list.size)) {
      Word* fresh = allocate(segment, capacity_for(uint64_t{list.size} + 1) * kWords);
      if (list.size) {
        std::copy_n(list.data, uint64_t{list.size} * kWords, fresh);  // mostly a few entries
        released_ += capacity_for(list.size) * kWords;
      }
      list.data = fresh;
    }
    std::memcpy(list.data + uint64_t{list.size} * kWords, &entry, sizeof(E));
    ++list.size;
    return;
  }
  if (!list.grouped()) split_into_groups(list, segment);
  const Record* records = list.records();
  const uint32_t k = list.value();
  uint32_t g = 0;
  while (g < k && records[g].type != type) ++g;
  // g equal to k when no group has this type: add_to_group then makes a new group.
  add_to_group<E>(list, segment, g, type, entry);
  // Incremented after add_to_group, which reads the old size as the rank and to pick rank widths.
  ++list.size;
}

void ChunkedAdjacency::widen() {
  // Every run again, two words an entry, into fresh storage.
  IdTable<Arena, 6> old = std::move(arenas_);
  arenas_ = IdTable<Arena, 6>();
  auto widen_entries = [](const Word* from, uint32_t n, Word* to) {
    const auto narrow = run_of<NarrowEntry>(from, n);
    for (uint32_t i = 0; i < n; ++i) {
      const WideEntry e{narrow[i].other, narrow[i].edge};
      std::memcpy(to + uint64_t{i} * 2, &e, sizeof(e));
    }
  };
  lists_.for_each_mut([&](uint64_t id, List& list) {
    if (list.data == nullptr) return;
    const uint64_t segment = id >> kSegmentBits;
    if (!list.grouped()) {
      // The same room count at twice the words.
      Word* fresh = allocate(segment, capacity_for(list.size) * 2);
      widen_entries(list.data, list.size, fresh);
      list.data = fresh;
      return;
    }
    const uint32_t k = list.value();
    const Record* records = list.records();
    const uint32_t rw = rank_width(list.size);
    // The list size is unchanged, so both layouts use the same rank width and only the entry
    // offsets differ.
    const Placement from_at = place(k, 1, rw, [&](uint32_t h) { return uint64_t{records[h].size}; });
    const Placement to_at = place(k, 2, rw, [&](uint32_t h) { return uint64_t{records[h].size}; });
    Word* fresh = allocate(segment, to_at.words);
    std::copy_n(list.data, k, fresh);
    for (uint32_t g = 0; g < k; ++g) widen_entries(list.data + from_at.entries[g], records[g].size, fresh + to_at.entries[g]);
    // The ranks as they were: their rooms are the same.
    std::copy_n(list.data + from_at.rank_start, from_at.words - from_at.rank_start, fresh + to_at.rank_start);
    list.data = fresh;
  });
  // Set after the rewrite, so entry_words and visit_width switch together with the storage.
  wide_ = true;
}

void ChunkedAdjacency::append(List& list, NodeId src, NodeId dst, EdgeId edge, uint32_t type) {
  // Only dst and edge are stored in entries, so only they can force widening.
  if (!wide_ && (dst.value > kNarrowLimit || edge.value > kNarrowLimit)) widen();
  if (wide_) append_as<WideEntry>(list, src, dst, edge, type);
  else append_as<NarrowEntry>(list, src, dst, edge, type);
  // Only now, with the list whole again, may the segment be copied together.
  release(src.value >> kSegmentBits);
  // Counts stored entries; edge_count_ is the value readers may load without the lock.
  ++entries_;
  // Changed only under the exclusive lock: a plain store, no locked add.
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ChunkedAdjacency::add_edge_held(NodeId src, NodeId dst, EdgeId edge, uint32_t type) {
  append(lists_.get_or_create(src.value), src, dst, edge, type);
}

void ChunkedAdjacency::add_edge(NodeId src, NodeId dst, EdgeId edge, uint32_t type) {
  std::unique_lock guard(lock_);
  add_edge_held(src, dst, edge, type);
}

void ChunkedAdjacency::prefetch_for_add(NodeId src) const {
  // The slot only: reading it here would wait for it.
  __builtin_prefetch(lists_.find(src.value), 1);
}

void ChunkedAdjacency::mark_deleted_held(NodeId src, EdgeId edge) {
  List* list = lists_.find(src.value);
  // A node with no entries gets no mark.
  if (!list || list->size == 0) return;
  deleted_[src.value].ids.insert(edge.value);
  list->meta |= List::kDeleted;
  deleted_count_.store(deleted_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ChunkedAdjacency::mark_deleted(NodeId src, EdgeId edge) {
  std::unique_lock guard(lock_);
  mark_deleted_held(src, edge);
}

bool ChunkedAdjacency::unmark_deleted_held(NodeId src, EdgeId edge) {
  List* list = lists_.find(src.value);
  if (!list || !list->has_deleted()) return false;
  auto it = deleted_.find(src.value);
  if (it == deleted_.end() || !it->second.ids.erase(edge.value)) return false;
  // Once no hidden id is left, the list's notes leave the total and the flag is cleared, so walks
  // skip the set lookup.
  if (it->second.ids.empty()) {
    reclaimable_ -= it->second.reclaimable;
    deleted_.erase(it);
    list->meta &= ~List::kDeleted;
  }
  return true;
}

bool ChunkedAdjacency::unmark_deleted(NodeId src, EdgeId edge) {
  std::unique_lock guard(lock_);
  return unmark_deleted_held(src, edge);
}

const ChunkedAdjacency::DeletedSet* ChunkedAdjacency::deleted_for(NodeId src) const {
  auto it = deleted_.find(src.value);
  return it == deleted_.end() ? nullptr : &it->second.ids;
}

uint64_t ChunkedAdjacency::live_entries_held(NodeId src) const {
  const List* list = lists_.find(src.value);
  if (!list || list->size == 0) return 0;
  if (!list->has_deleted()) return list->size;
  const DeletedSet* deleted = deleted_for(src);
  uint64_t live = 0;
  // Counting needs no order, so groups are walked one at a time without merging.
  walk_lists_held(std::span<const NodeId>(&src, 1), ListWalk{std::nullopt, false},
                  [&](size_t, auto entries, const DeletedSet*) {
                    for (const auto& e : entries) live += !deleted || !deleted->contains(e.edge);
                  });
  return live;
}

bool ChunkedAdjacency::note_reclaimable_held(NodeId src) {
  const List* list = lists_.find(src.value);
  auto it = deleted_.find(src.value);
  if (!list || it == deleted_.end()) return false;
  ++it->second.reclaimable;
  ++reclaimable_;
  // E.g. a list of 10 entries returns true on the fifth note, since 2 * 5 >= 10.
  return 2 * it->second.reclaimable >= list->size;
}

std::vector<NodeId> ChunkedAdjacency::reclaimable_lists_held() const {
  std::vector<NodeId> out;
  for (const auto& [node, hidden] : deleted_)
    if (hidden.reclaimable > 0) out.emplace_back(node);
  return out;
}

uint64_t ChunkedAdjacency::remove_hidden_held(NodeId src, absl::FunctionRef<bool(uint64_t)> gone) {
  List* list = lists_.find(src.value);
  auto it = deleted_.find(src.value);
  if (!list || it == deleted_.end()) return 0;
  uint64_t removed = 0;
  // An empty list has nothing to remove, but its notes are still cleared below.
  if (list->size > 0) {
    visit_width([&](auto tag) {
      using E = typename decltype(tag)::type;
      removed = remove_hidden_as<E>(*list, src, it->second, gone);
    });
  }
  // Notes are dropped whether or not entries were removed; the caller notes again what stays
  // hidden.
  reclaimable_ -= it->second.reclaimable;
  it->second.reclaimable = 0;
  if (it->second.ids.empty()) {
    deleted_.erase(it);
    list->meta &= ~List::kDeleted;
  }
  entries_ -= removed;
  return removed;
}

template <class E>
uint64_t ChunkedAdjacency::remove_hidden_as(List& list, NodeId src, Hidden& hidden,
                                            absl::FunctionRef<bool(uint64_t)> gone) {
  constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
  const uint64_t segment = src.value >> kSegmentBits;
  const uint32_t n = list.size;
  // An entry is dropped only when hidden here and accepted by `gone`.
  auto drop = [&](const E& e) { return hidden.ids.contains(e.edge) && gone(e.edge); };
  // The kept entries, group by group (one group: the run), with their old ranks.
  struct Group {
    uint32_t type;
    std::vector<E> entries;
    std::vector<uint32_t> ranks;
  };
  std::vector<Group> groups;
  // Indexed by old rank: 1 where that entry is kept.
  std::vector<uint8_t> kept_rank(n, 0);
  absl::InlinedVector<uint64_t, 8> gone_ids;
  auto take = [&](uint32_t type, std::span<const E> entries, auto rank_of) {
    Group g{type, {}, {}};
    for (size_t i = 0; i < entries.size(); ++i) {
      if (drop(entries[i])) {
        gone_ids.push_back(entries[i].edge);
        continue;
      }
      const uint32_t r = rank_of(i);
      g.entries.push_back(entries[i]);
      g.ranks.push_back(r);
      kept_rank[r] = 1;
    }
    if (!g.entries.empty()) groups.push_back(std::move(g));
  };
  if (!list.grouped()) {
    // In a one-group run an entry's rank is its index.
    take(list.value(), run_of<E>(list.data, n), [](size_t i) { return static_cast<uint32_t>(i); });
  } else {
    const uint32_t rw = rank_width(n);
    for_each_group<E>(list, [&](const GroupView<E>& g) {
      take(g.type, g.entries, [&](size_t i) { return read_rank(g.ranks, rw, i); });
    });
  }
  // Nothing dropped: the list is left as it is.
  if (gone_ids.empty()) return 0;
  // New ranks: the place among the kept entries in add order.
  std::vector<uint32_t> new_rank(n, 0);
  uint32_t kept = 0;
  // A prefix count of kept entries, e.g. old ranks 0 to 4 with 1 and 3 dropped give new ranks 0, 1
  // and 2 to the old 0, 2 and 4.
  for (uint32_t r = 0; r < n; ++r) {
    new_rank[r] = kept;
    kept += kept_rank[r];
  }
  // The new run is made before anything changes (its allocation may throw).
  const uint64_t old_words = run_words(list);
  // kDeleted is kept: other ids may still be hidden, and the caller clears the flag when the set
  // empties.
  const uint32_t keep_flag = list.meta & List::kDeleted;
  Word* fresh = nullptr;
  uint32_t meta = keep_flag;
  // Within a group entries lie in add order, so a single remaining group whose type fits meta
  // becomes a plain run; with none kept, data stays null.
  if (kept > 0 && groups.size() == 1 && groups[0].type <= List::kValue) {
    fresh = allocate(segment, capacity_for(kept) * kWords);
    std::memcpy(fresh, groups[0].entries.data(), uint64_t{kept} * sizeof(E));
    meta = keep_flag | groups[0].type;
  } else if (kept > 0) {
    const auto k = static_cast<uint32_t>(groups.size());
    // The rank width follows the kept count, which may be narrower than before.
    const uint32_t rw = rank_width(kept);
    const Placement at = place(k, kWords, rw, [&](uint32_t g) { return uint64_t{groups[g].entries.size()}; });
    fresh = allocate(segment, at.words);
    uint8_t* ranks = empty_ranks(fresh, at);
    for (uint32_t g = 0; g < k; ++g) {
      const Record record{groups[g].type, static_cast<uint32_t>(groups[g].entries.size())};
      std::memcpy(fresh + g, &record, sizeof(record));
      std::memcpy(fresh + at.entries[g], groups[g].entries.data(), groups[g].entries.size() * sizeof(E));
      for (size_t i = 0; i < groups[g].ranks.size(); ++i)
        write_rank(ranks + at.ranks[g], rw, i, new_rank[groups[g].ranks[i]]);
    }
    meta = keep_flag | List::kGroups | k;
  }
  // Ids leave the hidden set only after the allocation has succeeded, so a throw leaves the list
  // and the set unchanged.
  for (uint64_t id : gone_ids) hidden.ids.erase(id);
  released_ += old_words;
  list.data = fresh;
  list.meta = meta;
  const uint64_t removed = n - kept;
  list.size = kept;
  // Called last, when the list is consistent, since compaction moves every run of the segment.
  release(segment);
  return removed;
}

ChunkedAdjacency::Footprint ChunkedAdjacency::footprint() const {
  std::shared_lock guard(lock_);
  Footprint f;
  f.lists = lists_.allocated_slots() * sizeof(List);
  arenas_.for_each([&](uint64_t, const Arena& arena) {
    f.runs += arena.in_use * sizeof(Word);
    f.unused += (arena.reserved - arena.in_use) * sizeof(Word);
  });
  // An estimate per set: a fixed 64 bytes plus, per slot, a key and one byte.
  for (const auto& [node, hidden] : deleted_) f.deleted += 64 + hidden.ids.capacity() * (sizeof(uint64_t) + 1);
  return f;
}

std::vector<std::pair<NodeId, EdgeId>> ChunkedAdjacency::edges_from(NodeId src) const {
  std::vector<std::pair<NodeId, EdgeId>> out;
  // for_each takes the shared lock itself; the caller must not hold it.
  for_each(src, [&](NodeId other, EdgeId e) { out.emplace_back(other, e); });
  return out;
}

}  // namespace velmora::core
