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

// Entries asked of the source at a time.
constexpr size_t kLoadBatch = 4096;

}  // namespace

// One node's list while it is laid out: its groups in the order
// add_edge_held makes them (by first entry), each with where its entries and
// ranks go and how many were placed.
struct ChunkedAdjacency::LoadShape {
  struct Group {
    uint32_t type;
    uint32_t size;
    uint32_t filled;
    NarrowEntry* entries;
    uint8_t* ranks;
  };
  absl::InlinedVector<Group, 4> groups;
  uint32_t size = 0;
  uint32_t placed = 0;  // entries placed so far: the next one's rank
  uint32_t rank_width = 0;
  bool grouped = false;

  void count(uint32_t type) {
    if (size++ == 0) {
      groups.push_back({type, 1, 0, nullptr, nullptr});
      return;
    }
    auto grp = std::find_if(groups.begin(), groups.end(), [type](const Group& x) { return x.type == type; });
    if (grp == groups.end()) groups.push_back({type, 1, 0, nullptr, nullptr});
    else ++grp->size;
  }
  // The words of the list: with one group its entries' room; with several
  // the records, each group's room of entries, then each group's room of
  // ranks (an entry's place in the add order).
  uint64_t words() {
    if (size > kMaxListSize) throw std::length_error("too many edges at one node");
    grouped = groups.size() > 1 || groups[0].type > List::kValue;
    if (!grouped) return capacity_for(size);
    uint64_t rooms = 0;
    for (const auto& grp : groups) rooms += capacity_for(grp.size);
    return groups.size() + rooms + (rooms * ChunkedAdjacency::rank_width(size) + sizeof(Word) - 1) / sizeof(Word);
  }
  // Makes `list` the list of this shape in the words() words at `at`.
  void lay_out(List& list, Word* at) {
    list.data = at;
    list.size = size;
    if (!grouped) {
      list.meta = groups[0].type;
      groups[0].entries = reinterpret_cast<NarrowEntry*>(at);
      return;
    }
    const auto k_groups = static_cast<uint32_t>(groups.size());
    const uint32_t rw = rank_width = ChunkedAdjacency::rank_width(size);
    uint64_t rooms = 0;
    for (const auto& grp : groups) rooms += capacity_for(grp.size);
    Word* entries = at + k_groups;
    auto* ranks = reinterpret_cast<uint8_t*>(entries + rooms);
    // Rank bytes of room not filled read as no rank.
    std::memset(ranks, kNoRank, (rooms * rw + sizeof(Word) - 1) / sizeof(Word) * sizeof(Word));
    for (uint32_t i = 0; i < k_groups; ++i) {
      Group& grp = groups[i];
      const Record record{grp.type, grp.size};
      std::memcpy(at + i, &record, sizeof(record));
      grp.entries = reinterpret_cast<NarrowEntry*>(entries);
      grp.ranks = ranks;
      entries += capacity_for(grp.size);
      ranks += capacity_for(grp.size) * rw;
    }
    list.meta = List::kGroups | k_groups;
  }
  void place(uint32_t other, uint32_t edge, uint32_t type) {
    if (!grouped) {
      groups[0].entries[groups[0].filled++] = NarrowEntry{other, edge};
      return;
    }
    Group* grp = groups.data();
    while (grp->type != type) ++grp;
    const uint32_t at = grp->filled++;
    grp->entries[at] = NarrowEntry{other, edge};
    const uint32_t rank = placed++;
    switch (rank_width) {
      case 1: grp->ranks[at] = static_cast<uint8_t>(rank); break;
      case 2: {
        const auto r = static_cast<uint16_t>(rank);
        std::memcpy(grp->ranks + uint64_t{at} * 2, &r, 2);
        break;
      }
      default: std::memcpy(grp->ranks + uint64_t{at} * 4, &rank, 4);
    }
  }
  void clear() {
    groups.clear();
    size = placed = 0;
  }
};

void ChunkedAdjacency::load_held(LoadSource source, LoadScratch& scratch) {
  constexpr uint64_t kSegment = uint64_t{1} << kSegmentBits;
  std::vector<LoadEntry> batch(kLoadBatch);

  // The entries per id segment of their key.
  std::vector<uint64_t> segment_start(1, 0);
  uint64_t n = 0;
  bool one_by_one = wide_;
  for (uint64_t at = 0;;) {
    const size_t got = source(at, batch);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const LoadEntry& e = batch[i];
      const uint64_t segment = e.key >> kSegmentBits;
      if (segment + 1 >= segment_start.size()) segment_start.resize(segment + 2, 0);
      ++segment_start[segment + 1];
      one_by_one |= e.other > kNarrowLimit || e.edge > kNarrowLimit;
    }
    n += got;
  }
  if (n == 0) return;
  if (one_by_one) {
    // Wide entries: as add_edge_held.
    for (uint64_t at = 0;;) {
      const size_t got = source(at, batch);
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) {
        const LoadEntry& e = batch[i];
        append(lists_.get_or_create(e.key), NodeId(e.key), NodeId(e.other), EdgeId(e.edge), e.type);
      }
    }
    return;
  }

  // The entries by id segment of their key, each segment's in the order
  // given (one pass, a write stream per segment).
  const uint64_t segments = segment_start.size() - 1;
  for (uint64_t g = 0; g < segments; ++g) segment_start[g + 1] += segment_start[g];
  if (scratch.capacity < n) {
    scratch.entries.reset();
    scratch.entries = std::make_unique_for_overwrite<LoadEntry[]>(n);
    scratch.capacity = n;
  }
  LoadEntry* by_segment = scratch.entries.get();
  {
    std::vector<uint64_t> fill(segment_start.begin(), segment_start.end() - 1);
    for (uint64_t at = 0;;) {
      const size_t got = source(at, batch);
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) by_segment[fill[batch[i].key >> kSegmentBits]++] = batch[i];
    }
  }

  // Each segment within a few megabytes: its lists' shapes counted, their
  // runs cut from one block, and each entry written straight to its place.
  std::vector<LoadShape> shapes(kSegment);
  for (uint64_t g = 0; g < segments; ++g) {
    const LoadEntry* from = by_segment + segment_start[g];
    const uint64_t count = segment_start[g + 1] - segment_start[g];
    if (count == 0) continue;
    for (uint64_t i = 0; i < count; ++i) shapes[from[i].key & (kSegment - 1)].count(from[i].type);
    uint64_t total = 0;
    for (LoadShape& shape : shapes) {
      if (shape.size != 0) total += shape.words();
    }
    Word* at_word = allocate(g, total);
    for (uint64_t at = 0; at < kSegment; ++at) {
      LoadShape& shape = shapes[at];
      if (shape.size == 0) continue;
      const uint64_t words = shape.words();
      shape.lay_out(lists_.get_or_create((g << kSegmentBits) + at), at_word);
      at_word += words;
    }
    for (uint64_t i = 0; i < count; ++i) {
      shapes[from[i].key & (kSegment - 1)].place(from[i].other, from[i].edge, from[i].type);
    }
    for (LoadShape& shape : shapes) shape.clear();
  }
  entries_ += n;
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

namespace {

// Types below this lay a list out through a table from type to group (the
// common case: a graph has few edge types); others go through LoadShape.
constexpr uint32_t kTabledTypes = 255;
constexpr uint8_t kNoGroup = 0xff;

}  // namespace

// One list's groups while load_list_held lays it out: the group of each
// tabled type (kNoGroup for none), and per group its type, size, entries
// placed and where its entries and ranks go.
struct ChunkedAdjacency::ListLayout {
  uint8_t group_of[kTabledTypes];
  uint32_t type[kTabledTypes];
  uint32_t size[kTabledTypes];
  uint32_t filled[kTabledTypes];
  NarrowEntry* entries[kTabledTypes];
  uint8_t* ranks[kTabledTypes];
  uint32_t groups = 0;

  ListLayout() { std::memset(group_of, kNoGroup, sizeof group_of); }
  // Counts the entries per group, in the order their types first come;
  // false (and nothing counted) when a type is not tabled.
  bool count(std::span<const uint32_t> types) {
    for (uint32_t t : types) {
      if (t >= kTabledTypes) {
        clear();
        return false;
      }
      uint8_t& g = group_of[t];
      if (g == kNoGroup) {
        g = static_cast<uint8_t>(groups);
        type[groups] = t;
        size[groups] = 0;
        ++groups;
      }
      ++size[g];
    }
    return true;
  }
  void clear() {
    for (uint32_t g = 0; g < groups; ++g) group_of[type[g]] = kNoGroup;
    groups = 0;
  }
  // Puts entry i (rank i) of a grouped list in its group.
  template <class Rank>
  void place(std::span<const uint64_t> others, std::span<const uint64_t> edges, std::span<const uint32_t> types) {
    for (size_t i = 0; i < types.size(); ++i) {
      const uint8_t g = group_of[types[i]];
      const uint32_t at = filled[g]++;
      entries[g][at] = NarrowEntry{static_cast<uint32_t>(others[i]), static_cast<uint32_t>(edges[i])};
      const auto rank = static_cast<Rank>(i);
      std::memcpy(ranks[g] + uint64_t{at} * sizeof(Rank), &rank, sizeof(Rank));
    }
  }
};

void ChunkedAdjacency::load_list_held(uint64_t key, std::span<const uint64_t> others, std::span<const uint64_t> edges,
                                      std::span<const uint32_t> types) {
  ListLayout layout;
  load_list_held(key, others, edges, types, layout);
}

void ChunkedAdjacency::load_lists_held(std::span<const uint64_t> keys, std::span<const uint64_t> ends, uint64_t begin,
                                       std::span<const uint64_t> others, std::span<const uint64_t> edges,
                                       std::span<const uint32_t> types) {
  ListLayout layout;
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint64_t n = ends[i] - begin;
    load_list_held(keys[i], others.subspan(begin, n), edges.subspan(begin, n), types.subspan(begin, n), layout);
    begin = ends[i];
  }
}

void ChunkedAdjacency::load_list_held(uint64_t key, std::span<const uint64_t> others, std::span<const uint64_t> edges,
                                      std::span<const uint32_t> types, ListLayout& layout) {
  const size_t n = edges.size();
  if (n == 0) return;
  List& list = lists_.get_or_create(key);
  uint64_t widest = 0;
  for (size_t i = 0; i < n; ++i) widest = std::max(widest, std::max(others[i], edges[i]));
  if (wide_ || list.size != 0 || widest > kNarrowLimit) {
    for (size_t i = 0; i < n; ++i) {
      append(lists_.get_or_create(key), NodeId(key), NodeId(others[i]), EdgeId(edges[i]), types[i]);
    }
    return;
  }
  if (n > kMaxListSize) throw std::length_error("too many edges at one node");
  const uint64_t segment = key >> kSegmentBits;
  if (!layout.count(types)) {
    // A type past the table: as add_edge_held makes the list.
    LoadShape shape;
    for (uint32_t type : types) shape.count(type);
    shape.lay_out(list, allocate(segment, shape.words()));
    for (size_t i = 0; i < n; ++i) {
      shape.place(static_cast<uint32_t>(others[i]), static_cast<uint32_t>(edges[i]), types[i]);
    }
  } else if (layout.groups == 1) {
    // One group (a tabled type is below List::kValue): the entries in order.
    auto* entries = reinterpret_cast<NarrowEntry*>(allocate(segment, capacity_for(n)));
    list.data = reinterpret_cast<Word*>(entries);
    list.size = static_cast<uint32_t>(n);
    list.meta = layout.type[0];
    for (size_t i = 0; i < n; ++i) {
      entries[i] = NarrowEntry{static_cast<uint32_t>(others[i]), static_cast<uint32_t>(edges[i])};
    }
    layout.clear();
  } else {
    // The records, each group's room of entries, each group's room of ranks.
    const uint32_t k = layout.groups;
    const uint32_t rw = rank_width(n);
    uint64_t rooms = 0;
    for (uint32_t g = 0; g < k; ++g) rooms += capacity_for(layout.size[g]);
    const uint64_t rank_words = (rooms * rw + sizeof(Word) - 1) / sizeof(Word);
    Word* at = allocate(segment, k + rooms + rank_words);
    list.data = at;
    list.size = static_cast<uint32_t>(n);
    list.meta = List::kGroups | k;
    Word* entries = at + k;
    auto* ranks = reinterpret_cast<uint8_t*>(entries + rooms);
    // Rank bytes of room not filled read as no rank.
    std::memset(ranks, kNoRank, rank_words * sizeof(Word));
    for (uint32_t g = 0; g < k; ++g) {
      const Record record{layout.type[g], layout.size[g]};
      std::memcpy(at + g, &record, sizeof(record));
      layout.entries[g] = reinterpret_cast<NarrowEntry*>(entries);
      layout.ranks[g] = ranks;
      layout.filled[g] = 0;
      entries += capacity_for(layout.size[g]);
      ranks += capacity_for(layout.size[g]) * rw;
    }
    switch (rw) {
      case 1: layout.place<uint8_t>(others, edges, types); break;
      case 2: layout.place<uint16_t>(others, edges, types); break;
      default: layout.place<uint32_t>(others, edges, types);
    }
    layout.clear();
  }
  entries_ += n;
  edge_count_.store(edge_count_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

std::optional<uint64_t> ChunkedAdjacency::export_lists_held(uint64_t from, size_t limit,
                                                            absl::FunctionRef<bool(uint64_t)> keep,
                                                            ExportedLists out) const {
  const size_t stop = out.edges.size() + limit;
  struct Kept {
    uint64_t edge, other;
    uint32_t type;
  };
  std::vector<Kept> kept;
  // Appends key's kept entries, ascending by edge; false once enough went out.
  auto put = [&](uint64_t key, const List& list) {
    if (list.size == 0) return true;
    kept.clear();
    visit_width([&](auto tag) {
      using E = typename decltype(tag)::type;
      auto take = [&](std::span<const E> run, uint32_t type) {
        for (const E& e : run) {
          if (keep(e.edge)) kept.push_back({e.edge, e.other, type});
        }
      };
      if (!list.grouped()) take(run_of<E>(list.data, list.size), list.value());
      else for_each_group<E>(list, [&](const GroupView<E>& g) { take(g.entries, g.type); });
    });
    if (kept.empty()) return true;
    auto by_edge = [](const Kept& a, const Kept& b) { return a.edge < b.edge; };
    if (!std::is_sorted(kept.begin(), kept.end(), by_edge)) std::sort(kept.begin(), kept.end(), by_edge);
    for (const Kept& k : kept) {
      out.edges.push_back(k.edge);
      out.others.push_back(k.other);
      out.types.push_back(k.type);
    }
    out.keys.push_back(key);
    out.ends.push_back(out.edges.size());
    return out.edges.size() < stop;
  };
  return lists_.walk(from, put);
}

}  // namespace velmora::core
