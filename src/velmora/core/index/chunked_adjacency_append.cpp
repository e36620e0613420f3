// Appending many entries at once (log replay): the entries of one list are
// put in together, so that the list grows once rather than once per entry;
// where the new entries make up much of an id segment, the segment's lists
// are laid out anew in one block with them, as a bulk load lays them out.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "velmora/core/index/chunked_adjacency.h"

namespace velmora::core {

namespace {

using AddEntry = ChunkedAdjacency::AddEntry;

// Orders the entries by key, keeping the order of those of one key: where
// every key fits 32 bits, by counting, first by id segment (few buckets),
// then within each segment by the rest of the key (a segment's entries lie
// in the cache by then).
void sort_by_key(std::span<AddEntry> entries, unsigned segment_bits) {
  uint64_t highest = 0;
  for (const AddEntry& e : entries) highest = std::max(highest, e.key);
  const uint64_t segments = (highest >> segment_bits) + 1;
  if (entries.size() < 1024 || highest >> 32 != 0 || segments > (uint64_t{1} << 16)) {
    std::stable_sort(entries.begin(), entries.end(), [](const AddEntry& a, const AddEntry& b) { return a.key < b.key; });
    return;
  }
  std::vector<AddEntry> by_segment(entries.size());
  std::vector<uint32_t> start(segments + 1, 0);
  for (const AddEntry& e : entries) ++start[(e.key >> segment_bits) + 1];
  for (uint64_t s = 1; s <= segments; ++s) start[s] += start[s - 1];
  {
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (const AddEntry& e : entries) by_segment[at[e.key >> segment_bits]++] = e;
  }
  const uint64_t low = (uint64_t{1} << segment_bits) - 1;
  std::vector<uint32_t> count(low + 2);
  for (uint64_t s = 0; s < segments; ++s) {
    const uint32_t begin = start[s], end = start[s + 1];
    if (end - begin <= 1) {
      if (end > begin) entries[begin] = by_segment[begin];
      continue;
    }
    std::fill(count.begin(), count.end(), 0);
    for (uint32_t i = begin; i < end; ++i) ++count[(by_segment[i].key & low) + 1];
    for (uint64_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    for (uint32_t i = begin; i < end; ++i) entries[begin + count[by_segment[i].key & low]++] = by_segment[i];
  }
}
}  // namespace

void ChunkedAdjacency::add_edges_held(std::span<AddEntry> entries) {
  if (entries.empty()) return;
  sort_by_key(entries, kSegmentBits);
  if (!wide_ && std::any_of(entries.begin(), entries.end(), [](const AddEntry& e) {
        return e.other > kNarrowLimit || e.edge > kNarrowLimit;
      })) {
    widen();
  }
  for (size_t i = 0; i < entries.size();) {
    const uint64_t segment = entries[i].key >> kSegmentBits;
    size_t end = i + 1;
    while (end < entries.size() && entries[end].key >> kSegmentBits == segment) ++end;
    add_to_segment(segment, entries.subspan(i, end - i));
    i = end;
  }
}

void ChunkedAdjacency::add_to_segment(uint64_t segment, std::span<const AddEntry> entries) {
  // Lists that take their new entries in one run, and the others.
  auto one_group = [&](const List& list, std::span<const AddEntry> run) {
    const uint32_t type = run.front().type;
    return !list.grouped() && type <= List::kValue && (list.size == 0 || list.value() == type) &&
           uint64_t{list.size} + run.size() <= kMaxListSize &&
           std::all_of(run.begin(), run.end(), [&](const AddEntry& e) { return e.type == type; });
  };
  auto each_run = [&](auto&& fn) {
    for (size_t i = 0; i < entries.size();) {
      size_t end = i + 1;
      while (end < entries.size() && entries[end].key == entries[i].key) ++end;
      fn(lists_.get_or_create(entries[i].key), entries.subspan(i, end - i));
      i = end;
    }
  };
  Arena* arena = arenas_.find(segment);
  const uint64_t in_use = arena ? arena->in_use : 0;
  // Laying the segment out anew copies all of it once: worth it when the
  // new entries come to a good part of it.
  const bool relay = entries.size() * entry_words() * 8 >= in_use;
  if (!relay) {
    each_run([&](List& list, std::span<const AddEntry> run) {
      if (!one_group(list, run)) {
        for (const AddEntry& e : run) append(list, NodeId(e.key), NodeId(e.other), EdgeId(e.edge), e.type);
      } else if (wide_) {
        append_run_as<WideEntry>(list, segment, run);
      } else {
        append_run_as<NarrowEntry>(list, segment, run);
      }
    });
    return;
  }
  // The lists that cannot take a run take their entries one by one first;
  // then every list of the segment moves into one new block, the others with
  // their new entries after their old ones.
  std::vector<std::span<const AddEntry>> runs(uint64_t{1} << kSegmentBits);
  each_run([&](List& list, std::span<const AddEntry> run) {
    if (one_group(list, run)) {
      runs[run.front().key & ((uint64_t{1} << kSegmentBits) - 1)] = run;
    } else {
      for (const AddEntry& e : run) append(list, NodeId(e.key), NodeId(e.other), EdgeId(e.edge), e.type);
    }
  });
  List* lists = lists_.segment(segment);
  if (!lists) {
    // A segment of far ids, kept apart: list by list.
    each_run([&](List& list, std::span<const AddEntry> run) {
      if (runs[run.front().key & ((uint64_t{1} << kSegmentBits) - 1)].empty()) return;
      if (wide_) append_run_as<WideEntry>(list, segment, run);
      else append_run_as<NarrowEntry>(list, segment, run);
    });
    return;
  }
  const uint64_t words_per_entry = entry_words();
  uint64_t words = 0;
  for (uint64_t i = 0; i < runs.size(); ++i) {
    const List& list = lists[i];
    if (!runs[i].empty()) words += capacity_for(uint64_t{list.size} + runs[i].size()) * words_per_entry;
    else if (list.data != nullptr) words += run_words(list);
  }
  const uint64_t size = words + words / 16;  // room for the next moves, as compaction leaves
  auto block = std::make_unique_for_overwrite<Word[]>(size);
  Word* at = block.get();
  uint64_t added = 0;
  for (uint64_t i = 0; i < runs.size(); ++i) {
    List& list = lists[i];
    const std::span<const AddEntry> run = runs[i];
    if (run.empty()) {
      if (list.data == nullptr) continue;
      const uint64_t room = run_words(list);
      std::copy_n(list.data, list.grouped() ? layout_words(list) : uint64_t{list.size} * words_per_entry, at);
      list.data = at;
      at += room;
      continue;
    }
    if (list.size == 0) list.meta = (list.meta & List::kDeleted) | run.front().type;
    const uint64_t old = list.size, grown = old + run.size();
    if (old) std::copy_n(list.data, old * words_per_entry, at);
    Word* next = at + old * words_per_entry;
    for (const AddEntry& e : run) {
      if (wide_) {
        const WideEntry entry{e.other, e.edge};
        std::memcpy(next, &entry, sizeof entry);
      } else {
        const NarrowEntry entry{static_cast<uint32_t>(e.other), static_cast<uint32_t>(e.edge)};
        std::memcpy(next, &entry, sizeof entry);
      }
      next += words_per_entry;
    }
    list.data = at;
    list.size = static_cast<uint32_t>(grown);
    at += capacity_for(grown) * words_per_entry;
    added += run.size();
  }
  Arena& a = arenas_.get_or_create(segment);
  a.blocks.clear();
  a.blocks.push_back(std::move(block));
  a.reserved = size;
  a.tail_capacity = size;
  a.tail_used = static_cast<uint64_t>(at - a.blocks.back().get());
  a.in_use = a.tail_used;
  entries_ += added;
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + added, std::memory_order_relaxed);
}

template <class E>
void ChunkedAdjacency::append_run_as(List& list, uint64_t segment, std::span<const AddEntry> run) {
  constexpr uint64_t kWords = sizeof(E) / sizeof(Word);
  if (list.size == 0) list.meta = (list.meta & List::kDeleted) | run.front().type;
  const uint64_t size = list.size, grown = size + run.size();
  // Entry by entry the run would grow to the room of each size in turn; the
  // room of the last one is where they all end.
  if (grown > capacity_for(size)) {
    Word* fresh = allocate(segment, capacity_for(grown) * kWords);
    if (size) {
      std::copy_n(list.data, size * kWords, fresh);
      released_ += capacity_for(size) * kWords;
    }
    list.data = fresh;
  }
  Word* at = list.data + size * kWords;
  for (const AddEntry& e : run) {
    const E entry{static_cast<decltype(E::other)>(e.other), static_cast<decltype(E::edge)>(e.edge)};
    std::memcpy(at, &entry, sizeof(E));
    at += kWords;
  }
  list.size = static_cast<uint32_t>(grown);
  release(segment);
  entries_ += run.size();
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + run.size(), std::memory_order_relaxed);
}

}  // namespace velmora::core
