// Filling an empty index in bulk: every node's list is laid out once, at its
// final size, in one block per id segment, instead of growing entry by entry.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "absl/container/inlined_vector.h"
#include "velmora/core/index/chunked_adjacency.h"

namespace velmora::core {

namespace {

// A list's groups in the order add_edge_held makes them (by first entry).
struct ListShape {
  struct Group {
    uint32_t type;
    uint32_t size;
  };
  absl::InlinedVector<Group, 4> groups;
  bool grouped = false;
  uint64_t words = 0;
};

}  // namespace

void ChunkedAdjacency::load_held(std::span<const uint32_t> keys, std::span<const uint32_t> others,
                                 std::span<const uint32_t> edges, std::span<const uint32_t> types,
                                 std::vector<LoadEntry>& scratch) {
  const size_t n = keys.size();
  if (n == 0) return;
  // The largest id kept narrow, as append has it.
  constexpr uint32_t kNarrowLimit = std::numeric_limits<uint32_t>::max() - 1;
  const uint64_t key_span = uint64_t{*std::max_element(keys.begin(), keys.end())} + 1;
  bool one_by_one = wide_;
  for (size_t k = 0; k < n && !one_by_one; ++k) one_by_one = others[k] > kNarrowLimit || edges[k] > kNarrowLimit;
  if (one_by_one) {
    // Wide entries: as add_edge_held.
    for (size_t k = 0; k < n; ++k) {
      append(lists_.get_or_create(keys[k]), NodeId(keys[k]), NodeId(others[k]), EdgeId(edges[k]), types[k]);
    }
    return;
  }

  // The entries by id segment of their key (one pass, a write stream per
  // segment), then each segment's by key (within a few megabytes); each
  // key's entries stay in the order given.
  using Entry = LoadEntry;
  constexpr uint64_t kSegment = uint64_t{1} << kSegmentBits;
  const uint64_t segments = (key_span + kSegment - 1) / kSegment;
  std::vector<uint64_t> segment_start(segments + 1, 0);
  for (uint32_t key : keys) ++segment_start[(key >> kSegmentBits) + 1];
  uint64_t largest = 0;
  for (uint64_t g = 0; g < segments; ++g) {
    largest = std::max(largest, segment_start[g + 1]);
    segment_start[g + 1] += segment_start[g];
  }
  if (scratch.size() < n) scratch.resize(n);
  Entry* by_segment = scratch.data();
  {
    std::vector<uint64_t> fill(segment_start.begin(), segment_start.end() - 1);
    for (size_t k = 0; k < n; ++k) by_segment[fill[keys[k] >> kSegmentBits]++] = Entry{keys[k], others[k], edges[k], types[k]};
  }
  auto sorted = std::make_unique_for_overwrite<Entry[]>(largest);
  std::vector<uint32_t> start(kSegment + 1);
  std::vector<ListShape> shapes(kSegment);
  for (uint64_t g = 0; g < segments; ++g) {
    const Entry* from = by_segment + segment_start[g];
    const uint64_t count = segment_start[g + 1] - segment_start[g];
    if (count == 0) continue;
    std::fill(start.begin(), start.end(), 0);
    for (uint64_t i = 0; i < count; ++i) ++start[(from[i].key & (kSegment - 1)) + 1];
    for (uint64_t key = 0; key < kSegment; ++key) start[key + 1] += start[key];
    {
      std::vector<uint32_t> fill(start.begin(), start.end() - 1);
      for (uint64_t i = 0; i < count; ++i) sorted[fill[from[i].key & (kSegment - 1)]++] = from[i];
    }
    uint64_t total = 0;
    for (uint64_t at = 0; at < kSegment; ++at) {
      ListShape& shape = shapes[at];
      shape.groups.clear();
      const uint32_t size = start[at + 1] - start[at];
      if (size == 0) {
        shape.words = 0;
        continue;
      }
      if (size > kMaxListSize) throw std::length_error("too many edges at one node");
      for (uint32_t i = start[at]; i < start[at + 1]; ++i) {
        const uint32_t type = sorted[i].type;
        auto grp = std::find_if(shape.groups.begin(), shape.groups.end(),
                                [type](const ListShape::Group& x) { return x.type == type; });
        if (grp == shape.groups.end()) shape.groups.push_back({type, 1});
        else ++grp->size;
      }
      shape.grouped = shape.groups.size() > 1 || shape.groups[0].type > List::kValue;
      if (!shape.grouped) {
        shape.words = capacity_for(size);
      } else {
        uint64_t rooms = 0;
        for (const auto& grp : shape.groups) rooms += capacity_for(grp.size);
        shape.words = shape.groups.size() + rooms + (rooms * rank_width(size) + sizeof(Word) - 1) / sizeof(Word);
      }
      total += shape.words;
    }
    Word* at_word = allocate(g, total);
    for (uint64_t at = 0; at < kSegment; ++at) {
      const ListShape& shape = shapes[at];
      if (shape.words == 0) continue;
      List& list = lists_.get_or_create((g << kSegmentBits) + at);
      const Entry* entries = sorted.get() + start[at];
      const uint32_t size = start[at + 1] - start[at];
      list.data = at_word;
      list.size = size;
      if (!shape.grouped) {
        list.meta = shape.groups[0].type;
        auto* run = reinterpret_cast<NarrowEntry*>(at_word);
        for (uint32_t i = 0; i < size; ++i) run[i] = NarrowEntry{entries[i].other, entries[i].edge};
        at_word += shape.words;
        continue;
      }
      // Records, then each group's room of entries, then each group's room of
      // ranks (an entry's place in the add order).
      const auto k_groups = static_cast<uint32_t>(shape.groups.size());
      const uint32_t rw = rank_width(size);
      absl::InlinedVector<uint64_t, 4> entry_at(k_groups), rank_at(k_groups), filled(k_groups, 0);
      uint64_t word = k_groups, rank_bytes = 0;
      for (uint32_t grp = 0; grp < k_groups; ++grp) {
        const Record record{shape.groups[grp].type, shape.groups[grp].size};
        std::memcpy(at_word + grp, &record, sizeof(record));
        const uint64_t room = capacity_for(shape.groups[grp].size);
        entry_at[grp] = word;
        rank_at[grp] = rank_bytes;
        word += room;
        rank_bytes += room * rw;
      }
      auto* ranks = reinterpret_cast<uint8_t*>(at_word + word);
      std::memset(ranks, kNoRank, (shape.words - word) * sizeof(Word));  // rooms not filled
      for (uint32_t i = 0; i < size; ++i) {
        uint32_t grp = 0;
        while (shape.groups[grp].type != entries[i].type) ++grp;
        const NarrowEntry entry{entries[i].other, entries[i].edge};
        std::memcpy(at_word + entry_at[grp] + filled[grp], &entry, sizeof(entry));
        std::memcpy(ranks + rank_at[grp] + filled[grp] * rw, &i, rw);  // little-endian: the low bytes
        ++filled[grp];
      }
      list.meta = List::kGroups | k_groups;
      at_word += shape.words;
    }
  }
  entries_ += n;
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

}  // namespace velmora::core
