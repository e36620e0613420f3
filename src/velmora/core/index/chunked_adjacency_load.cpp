// Filling an empty index in bulk: every node's list is laid out once, at its
// final size, in one block per id segment, instead of growing entry by entry.
#include <algorithm>
#include <cstring>
#include <limits>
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
                                 std::span<const uint32_t> edges, std::span<const uint32_t> types) {
  const size_t n = keys.size();
  if (n == 0) return;
  // The largest id kept narrow, as append has it.
  constexpr uint32_t kNarrowLimit = std::numeric_limits<uint32_t>::max() - 1;
  const uint64_t key_span = uint64_t{*std::max_element(keys.begin(), keys.end())} + 1;
  bool one_by_one = wide_ || key_span > 16 * uint64_t{n} + (uint64_t{1} << 20);
  for (size_t k = 0; k < n && !one_by_one; ++k) one_by_one = others[k] > kNarrowLimit || edges[k] > kNarrowLimit;
  if (one_by_one) {
    // Wide ids, or keys too far apart for a table by key: as add_edge_held.
    for (size_t k = 0; k < n; ++k) {
      append(lists_.get_or_create(keys[k]), NodeId(keys[k]), NodeId(others[k]), EdgeId(edges[k]), types[k]);
    }
    return;
  }

  // The entries by key, each key's in the order given.
  std::vector<uint32_t> start(key_span + 1, 0);
  for (uint32_t key : keys) ++start[key + 1];
  for (uint64_t key = 0; key < key_span; ++key) start[key + 1] += start[key];
  std::vector<uint32_t> order(n);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t k = 0; k < n; ++k) order[fill[keys[k]]++] = static_cast<uint32_t>(k);
  }

  constexpr uint64_t kSegment = uint64_t{1} << kSegmentBits;
  std::vector<ListShape> shapes(kSegment);
  for (uint64_t lo = 0; lo < key_span; lo += kSegment) {
    const uint64_t hi = std::min(key_span, lo + kSegment);
    uint64_t total = 0;
    for (uint64_t key = lo; key < hi; ++key) {
      ListShape& shape = shapes[key - lo];
      shape.groups.clear();
      const uint32_t size = start[key + 1] - start[key];
      if (size == 0) {
        shape.words = 0;
        continue;
      }
      if (size > kMaxListSize) throw std::length_error("too many edges at one node");
      for (uint32_t at = start[key]; at < start[key + 1]; ++at) {
        const uint32_t type = types[order[at]];
        auto g = std::find_if(shape.groups.begin(), shape.groups.end(),
                              [type](const ListShape::Group& x) { return x.type == type; });
        if (g == shape.groups.end()) shape.groups.push_back({type, 1});
        else ++g->size;
      }
      shape.grouped = shape.groups.size() > 1 || shape.groups[0].type > List::kValue;
      if (!shape.grouped) {
        shape.words = capacity_for(size);
      } else {
        uint64_t rooms = 0;
        for (const auto& g : shape.groups) rooms += capacity_for(g.size);
        shape.words = shape.groups.size() + rooms + (rooms * rank_width(size) + sizeof(Word) - 1) / sizeof(Word);
      }
      total += shape.words;
    }
    if (total == 0) continue;
    Word* at = allocate(lo >> kSegmentBits, total);
    for (uint64_t key = lo; key < hi; ++key) {
      const ListShape& shape = shapes[key - lo];
      if (shape.words == 0) continue;
      List& list = lists_.get_or_create(key);
      const uint32_t first = start[key];
      const uint32_t size = start[key + 1] - first;
      list.data = at;
      list.size = size;
      if (!shape.grouped) {
        list.meta = shape.groups[0].type;
        auto* entries = reinterpret_cast<NarrowEntry*>(at);
        for (uint32_t i = 0; i < size; ++i) {
          const uint32_t k = order[first + i];
          entries[i] = NarrowEntry{others[k], edges[k]};
        }
        at += shape.words;
        continue;
      }
      // Records, then each group's room of entries, then each group's room of
      // ranks (an entry's place in the add order).
      const auto k_groups = static_cast<uint32_t>(shape.groups.size());
      const uint32_t rw = rank_width(size);
      absl::InlinedVector<uint64_t, 4> entry_at(k_groups), rank_at(k_groups), filled(k_groups, 0);
      uint64_t word = k_groups, rank_bytes = 0;
      for (uint32_t g = 0; g < k_groups; ++g) {
        const Record record{shape.groups[g].type, shape.groups[g].size};
        std::memcpy(at + g, &record, sizeof(record));
        const uint64_t room = capacity_for(shape.groups[g].size);
        entry_at[g] = word;
        rank_at[g] = rank_bytes;
        word += room;
        rank_bytes += room * rw;
      }
      auto* ranks = reinterpret_cast<uint8_t*>(at + word);
      for (uint32_t i = 0; i < size; ++i) {
        const uint32_t k = order[first + i];
        uint32_t g = 0;
        while (shape.groups[g].type != types[k]) ++g;
        const NarrowEntry entry{others[k], edges[k]};
        std::memcpy(at + entry_at[g] + filled[g], &entry, sizeof(entry));
        std::memcpy(ranks + rank_at[g] + filled[g] * rw, &i, rw);  // little-endian: the low bytes
        ++filled[g];
      }
      list.meta = List::kGroups | k_groups;
      at += shape.words;
    }
  }
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

}  // namespace velmora::core
