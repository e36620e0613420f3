// The store's side of graph images: its committed content copied out a piece
// at a time, and a new store filled from such pieces in bulk (each lock taken
// once per piece, the adjacency indexes laid out once at the end).
#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>

#include "absl/container/flat_hash_map.h"
#include "velmora/core/graph/lpg_store_records.h"

namespace velmora::core {

// The ends of the edges loaded so far, counted per type by the label sets of
// the nodes at them (every node is in before the first edge): nodes fall
// into few such sets. Set 0 is an end that is no live node.
struct ImageEdgeLoad::EndTally {
  std::vector<std::vector<uint32_t>> sets{{}};
  absl::flat_hash_map<std::string, uint32_t> set_ids;
  std::vector<uint32_t> near_class;                  // by node id, below the nodes' dense limit
  absl::flat_hash_map<uint64_t, uint32_t> far_class;  // ends past it, as met
  // Counts by (type, target set, source set): in a table while those are
  // below `types` and `classes`, else in `other_counts`.
  uint64_t types = 0, classes = 0;
  std::vector<int64_t> counts;
  absl::flat_hash_map<std::tuple<uint32_t, uint32_t, uint32_t>, int64_t> other_counts;
  int64_t dead = 0;
};

// The segments of the edge table made ahead: segments[0, made) are ready
// for load_image_edges to take (each at most once).
struct ImageEdgeLoad::EdgeRoom {
  explicit EdgeRoom(uint64_t count) : segments(count) {}
  std::vector<std::unique_ptr<StoreEdgeSlot[]>> segments;
  std::atomic<uint64_t> made{0};
  // The segments the edges have gone past (made for themselves if not made
  // by then): none is made for them any more.
  std::atomic<uint64_t> passed{0};
  std::atomic<bool> stop{false};
};

// ---- Export ----

void LpgStore::export_image_summary(ImageSummary& out) const {
  out.next_node_id = next_node_id_.load(std::memory_order_relaxed);
  out.next_edge_id = next_edge_id_.load(std::memory_order_relaxed);
  out.node_count = node_count();
  out.edge_count = edge_count();
  out.labels = labels_dict_.with_names([](const std::vector<common::SharedString>& names) { return names; });
  out.edge_types = edge_types_.with_names([](const std::vector<common::SharedString>& names) { return names; });
  // Those of labels named above (one made since on a new label waits for the next image).
  out.equality_indexes.clear();
  for (auto& [label, key] : equality_indexes_.held()) {
    if (label < out.labels.size()) out.equality_indexes.push_back({label, std::move(key)});
  }
  std::shared_lock labels(labels_lock_);
  out.label_used.assign(out.labels.size(), 0);
  for (uint32_t l = 0; l < out.labels.size(); ++l) out.label_used[l] = label_usage_.carriers(l) > 0;
}

// A record is written when it is visible at the view's epoch (created by
// then and not deleted by then) and its maker had ended by then.
std::optional<uint64_t> LpgStore::export_image_nodes(const ImageView& view, uint64_t from, size_t limit,
                                                     ImageNodes& out) const {
  std::shared_lock nodes(nodes_lock_);
  std::shared_lock labels(labels_lock_);
  const size_t stop = out.size() + limit;
  return nodes_.walk(from, [&](uint64_t id, const NodeSlot& s) {
    if (!(s.state & kPresent) || !node_visible_at(NodeId(id), s, view.epoch) || !view.ended(stamp_of(s).tx)) {
      return true;
    }
    // Labels as the view's epoch reads them (a write after it is not in it).
    const LabelSet ids = labels_at(id, s, common::ReadView{view.epoch, common::kSystemTx});
    out.ids.push_back(id);
    out.labels.insert(out.labels.end(), ids.begin(), ids.end());
    out.label_ends.push_back(static_cast<uint32_t>(out.labels.size()));
    return out.size() < stop;
  });
}

std::optional<uint64_t> LpgStore::export_image_edges(const ImageView& view, uint64_t from, size_t limit,
                                                     ImageEdges& out) const {
  std::shared_lock edges(edges_lock_);
  const size_t stop = out.size() + limit;
  return edges_.walk(from, [&](uint64_t id, const EdgeSlot& s) {
    if (!(s.state & kPresent) || !edge_visible_at(EdgeId(id), s, view.epoch) || !view.ended(stamp_of(s).tx)) {
      return true;
    }
    const EdgeEnds ends = edge_ends(id, s);
    out.ids.push_back(id);
    out.src.push_back(ends.src.value);
    out.dst.push_back(ends.dst.value);
    out.types.push_back(ends.type_id);
    return out.size() < stop;
  });
}

std::optional<uint64_t> LpgStore::export_image_lists(bool incoming, uint64_t from, size_t limit,
                                                     absl::FunctionRef<bool(uint64_t)> live, ImageLists& out) const {
  const ChunkedAdjacency* index = incoming ? backward_.get() : &forward_;
  if (!index) return std::nullopt;
  std::shared_lock adjacency(forward_.lock());
  out.incoming = incoming;
  return index->export_lists_held(from, limit, live, {out.keys, out.ends, out.edges, out.others, out.types});
}

// ---- Load ----

bool LpgStore::load_image_dictionaries(const ImageSummary& summary) {
  for (size_t i = 0; i < summary.labels.size(); ++i) {
    if (labels_dict_.intern(summary.labels[i].view()) != i) return false;
  }
  for (size_t i = 0; i < summary.edge_types.size(); ++i) {
    if (edge_types_.intern(summary.edge_types[i].view()) != i) return false;
  }
  return true;
}

void LpgStore::load_image_nodes(const ImageNodes& in) {
  std::shared_lock adjacency(forward_.lock());  // for dead_ends_ (no list yet)
  std::unique_lock nodes(nodes_lock_);
  std::unique_lock labels(labels_lock_);
  const uint32_t stamp = node_stamp(current_epoch(), common::kSystemTx).value();
  uint32_t begin = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const uint64_t id = in.ids[i];
    const std::span<const uint32_t> label_ids(in.labels.data() + begin, in.label_ends[i] - begin);
    begin = in.label_ends[i];
    NodeSlot& slot = nodes_.get_or_create(id);
    label_pool_.assign(slot, label_ids);
    for (uint32_t l : label_ids) {
      if (label_index_.size() <= l) label_index_.resize(size_t{l} + 1);
      label_index_[l].insert(id);
    }
    label_usage_.carried(label_ids);
    slot.stamp = stamp;
    slot.state = kPresent;
    note_node_state(id, VisibleCounts::State{}, node_state(id, slot));
  }
}

std::shared_ptr<ImageEdgeLoad::EdgeRoom> LpgStore::plan_image_edge_room(const ImageSummary& summary) {
  // The segments below the counter, no more than twice the edges' worth
  // (where ids sit sparse, the rest is made as the edges come).
  constexpr uint64_t kSegment = IdTable<EdgeSlot>::kSegmentSize;
  const uint64_t ids = std::min(summary.next_edge_id, 2 * summary.edge_count + kSegment);
  return std::make_shared<ImageEdgeLoad::EdgeRoom>((ids + kSegment - 1) / kSegment);
}

void LpgStore::make_image_edge_room(ImageEdgeLoad::EdgeRoom& room) {
  for (uint64_t i = 0; i < room.segments.size() && !room.stop.load(std::memory_order_relaxed); ++i) {
    i = std::max(i, room.passed.load(std::memory_order_relaxed));
    if (i >= room.segments.size()) break;
    room.segments[i] = std::make_unique<EdgeSlot[]>(IdTable<EdgeSlot>::kSegmentSize);
    room.made.store(i + 1, std::memory_order_release);
  }
}

void LpgStore::stop_image_edge_room(ImageEdgeLoad::EdgeRoom& room) {
  room.stop.store(true, std::memory_order_relaxed);
}

void LpgStore::load_image_edges(const ImageEdges& in, ImageEdgeLoad& load) {
  constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();
  const size_t n = in.size();
  uint64_t marks = 0;
  bool wide = false;
  {
    std::unique_lock edges(edges_lock_);
    const uint32_t stamp = edge_stamp(current_epoch(), common::kSystemTx).value();
    const EpochId created = edge_stamps_[stamp].epoch;
    // The state edge_state gives a live edge of the type.
    auto state_of = [&](uint32_t type) {
      return VisibleCounts::State{true, created, std::nullopt, {}, type};
    };
    // Edges of a type that needs no later look are counted per type once
    // the piece is in, instead of one by one.
    bool by_type = false;
    {
      std::lock_guard counts(counts_mutex_);
      by_type = edge_counts_.takes_new(state_of(0));
    }
    std::vector<uint64_t> per_type(by_type ? edge_types_.size() : 0, 0);
    // The segments made ahead so far.
    ImageEdgeLoad::EdgeRoom* room = load.edge_room.get();
    const uint64_t made = room ? room->made.load(std::memory_order_acquire) : 0;
    constexpr unsigned kBits = std::countr_zero(IdTable<EdgeSlot>::kSegmentSize);
    for (size_t k = 0; k < n; ++k) {
      const uint64_t id = in.ids[k], src = in.src[k], dst = in.dst[k];
      const uint32_t type = in.types[k];
      EdgeSlot& slot = (id >> kBits) < made ? edges_.get_or_create(id, room->segments[id >> kBits])
                                             : edges_.get_or_create(id);
      slot.state = kPresent;
      if (src <= kNarrow && dst <= kNarrow && type < kNarrowTypeLimit) {
        slot.src = static_cast<uint32_t>(src);
        slot.dst = static_cast<uint32_t>(dst);
        slot.type = type;
      } else {
        set_edge_ends(id, slot, NodeId(src), NodeId(dst), type);
      }
      slot.stamp = stamp;
      if (type < per_type.size()) {
        ++per_type[type];
        live_edges_.set(id, true, created);
      } else {
        note_edge_state(id, VisibleCounts::State{}, state_of(type));
      }
      marks += image_edge_mark(id, src, dst, type);
      wide |= id >= kNarrow || src >= kNarrow || dst >= kNarrow;
    }
    {
      std::lock_guard counts(counts_mutex_);
      for (uint32_t type = 0; type < per_type.size(); ++type) edge_counts_.add_new(state_of(type), per_type[type]);
    }
    if (room && n > 0) room->passed.store((in.ids[n - 1] >> kBits) + 1, std::memory_order_relaxed);
  }
  load.edges += n;
  load.marks += marks;
  load.wide = load.wide || wide;
}

void LpgStore::tally_image_edge_ends(const ImageEdges& in, ImageEdgeLoad& load) {
  if (!backward_ || in.size() == 0) return;
  std::shared_lock nodes(nodes_lock_);
  std::shared_lock labels(labels_lock_);
  if (!load.end_tally) load.end_tally = std::make_shared<ImageEdgeLoad::EndTally>();
  ImageEdgeLoad::EndTally& tally = *load.end_tally;
  auto class_of_slot = [&](const NodeSlot* s) -> uint32_t {
    if (!s || !(s->state & kPresent) || (s->state & kDeleted)) return 0;
    const std::span<const uint32_t> ids = labels_of(*s);
    std::string key(reinterpret_cast<const char*>(ids.data()), ids.size_bytes());
    auto [it, added] = tally.set_ids.try_emplace(std::move(key), static_cast<uint32_t>(tally.sets.size()));
    if (added) tally.sets.emplace_back(ids.begin(), ids.end());
    return it->second;
  };
  if (tally.near_class.empty() && nodes_.dense_limit() > 0) {
    tally.near_class.resize(nodes_.dense_limit());
    for (uint64_t id = 0; id < tally.near_class.size(); ++id) tally.near_class[id] = class_of_slot(nodes_.find(id));
    const uint64_t types = edge_types_.size(), classes = tally.sets.size();
    if (types * classes * classes <= (uint64_t{1} << 22)) {
      tally.types = types;
      tally.classes = classes;
      tally.counts.assign(types * classes * classes, 0);
    }
  }
  // Read once: none of them changes in the loop.
  const uint32_t* near = tally.near_class.data();
  const uint64_t near_size = tally.near_class.size(), types = tally.types, classes = tally.classes;
  int64_t* counts = tally.counts.data();
  auto class_of = [&](uint64_t id) -> uint32_t {
    if (id < near_size) return near[id];
    auto found = tally.far_class.find(id);
    if (found != tally.far_class.end()) return found->second;
    const uint32_t c = class_of_slot(nodes_.find(id));
    tally.far_class.emplace(id, c);
    return c;
  };
  int64_t dead = 0;
  for (size_t k = 0; k < in.size(); ++k) {
    const uint32_t from = class_of(in.src[k]), to = class_of(in.dst[k]), type = in.types[k];
    dead += (from == 0) + (to == 0);
    if (type < types && from < classes && to < classes) {
      ++counts[(type * classes + to) * classes + from];
    } else {
      ++tally.other_counts[{type, to, from}];
    }
  }
  tally.dead += dead;
}

std::optional<std::string> LpgStore::load_image_lists(const ImageLists& lists, ImageEdgeLoad& load) {
  ChunkedAdjacency* index = lists.incoming ? backward_.get() : &forward_;
  load.listed[lists.incoming] = true;
  if (!index) return std::nullopt;  // this store keeps no such index
  if (lists.ends.size() != lists.size() || lists.others.size() != lists.edges.size() ||
      lists.types.size() != lists.edges.size()) {
    return "node lists that do not match their edges";
  }
  // Shared: nothing reads a store being loaded, and each direction's lists
  // change only their own index, so the two directions load at once. A run
  // of lists at a time: their marks summed, then laid out while their
  // entries are at hand (each whole, or entry by entry where an id is wide).
  constexpr uint64_t kRun = 4096;  // entries
  std::shared_lock adjacency(index->lock());
  const uint64_t* edges = lists.edges.data();
  const uint64_t* others = lists.others.data();
  const uint32_t* types = lists.types.data();
  // The marks of one list's entries, with the node at either end.
  auto marks_of = [&](uint64_t key, uint64_t from, uint64_t to, auto incoming) {
    uint64_t sum = 0;
    for (uint64_t at = from; at < to; ++at) {
      sum += incoming ? image_edge_mark(edges[at], others[at], key, types[at])
                      : image_edge_mark(edges[at], key, others[at], types[at]);
    }
    return sum;
  };
  uint64_t begin = 0, marks = 0;
  for (size_t i = 0; i < lists.size();) {
    const size_t first = i;
    const uint64_t run_begin = begin;
    do {
      const uint64_t key = lists.keys[i], end = lists.ends[i];
      if (end < begin || end > lists.edges.size()) return "node lists that do not match their edges";
      marks += lists.incoming ? marks_of(key, begin, end, std::true_type{}) : marks_of(key, begin, end, std::false_type{});
      begin = end;
      ++i;
    } while (i < lists.size() && begin - run_begin < kRun);
    index->load_lists_held(std::span<const uint64_t>(lists.keys).subspan(first, i - first),
                           std::span<const uint64_t>(lists.ends).subspan(first, i - first), run_begin, lists.others,
                           lists.edges, lists.types);
  }
  if (begin != lists.edges.size()) return "node lists that do not match their edges";
  load.entries[lists.incoming] += lists.edges.size();
  load.entry_marks[lists.incoming] += marks;
  return std::nullopt;
}

std::optional<std::string> LpgStore::load_image_adjacency(ImageEdgeLoad& load) {
  for (bool incoming : {false, true}) {
    if (!load.listed[incoming] || (incoming && !backward_)) continue;
    if (load.entries[incoming] != load.edges || load.entry_marks[incoming] != load.marks) {
      return std::string(incoming ? "incoming" : "outgoing") + " lists that do not hold the image's edges";
    }
  }
  std::unique_lock adjacency(forward_.lock());
  std::shared_lock nodes(nodes_lock_);
  std::shared_lock labels(labels_lock_);
  std::shared_lock edges(edges_lock_);
  // Calls fn(id, ends) for every edge, in id order.
  auto each_edge = [&](auto&& fn) {
    edges_.walk(0, [&](uint64_t id, const EdgeSlot& s) {
      if (s.state & kPresent) fn(id, edge_ends(id, s));
      return true;
    });
  };
  // The indexes whose lists did not come, from the edge records.
  const bool build_forward = !load.listed[0], build_backward = backward_ && !load.listed[1];
  if (load.wide) {
    each_edge([&](uint64_t id, const EdgeEnds& ends) {
      if (build_forward) forward_.add_edge_held(ends.src, ends.dst, EdgeId(id), ends.type_id);
      if (build_backward) backward_->add_edge_held(ends.dst, ends.src, EdgeId(id), ends.type_id);
    });
  } else if (build_forward || build_backward) {
    // The edges in id order, a batch at a time, keyed by either end: the
    // stream position is the next edge id, kDone past the last.
    constexpr uint64_t kDone = ~uint64_t{0};
    auto source = [&](bool by_target) {
      return [&, by_target](uint64_t& at, std::span<ChunkedAdjacency::LoadEntry> out) -> size_t {
        if (at == kDone) return 0;
        size_t filled = 0;
        const std::optional<uint64_t> next = edges_.walk(at, [&](uint64_t id, const EdgeSlot& s) {
          if (!(s.state & kPresent)) return true;
          const EdgeEnds ends = edge_ends(id, s);
          const auto src = static_cast<uint32_t>(ends.src.value), dst = static_cast<uint32_t>(ends.dst.value);
          out[filled++] = {by_target ? dst : src, by_target ? src : dst, static_cast<uint32_t>(id), ends.type_id};
          return filled < out.size();
        });
        at = next.value_or(kDone);
        return filled;
      };
    };
    ChunkedAdjacency::LoadScratch scratch;
    if (build_forward) {
      auto forward_source = source(false);
      forward_.load_held(forward_source, scratch);
    }
    if (build_backward) {
      auto backward_source = source(true);
      backward_->load_held(backward_source, scratch);
    }
  }
  if (backward_ && load.end_tally) {
    const ImageEdgeLoad::EndTally& tally = *load.end_tally;
    auto add = [&](uint64_t type, uint64_t to, uint64_t from, int64_t count) {
      end_labels_.count(static_cast<uint32_t>(type), tally.sets[to], tally.sets[from], count);
    };
    const uint64_t c = tally.classes;
    for (uint64_t at = 0; at < tally.counts.size(); ++at) {
      if (tally.counts[at]) add(at / c / c, (at / c) % c, at % c, tally.counts[at]);
    }
    for (const auto& [key, count] : tally.other_counts) add(std::get<0>(key), std::get<1>(key), std::get<2>(key), count);
    dead_ends_.fetch_add(tally.dead, std::memory_order_relaxed);
  }
  return std::nullopt;
}

void LpgStore::load_image_values(ImageValues& values) {
  if (values.of_edges) {
    edge_props_.load_values(values.key, values.ids, values.values);
    if (carried_.any()) {
      // Values written in bulk: a carried column of the key is made anew.
      std::unique_lock guard(carried_.lock());
      carried_.drop(values.key);
    }
  } else {
    node_props_.load_values(values.key, values.ids, values.values);
  }
}

void LpgStore::finish_image_load(const ImageSummary& summary) {
  reserve_ids(NodeId(summary.next_node_id), EdgeId(summary.next_edge_id));
  {
    // Labels only deleted nodes carried still count as used.
    std::unique_lock labels(labels_lock_);
    for (uint32_t l = 0; l < summary.label_used.size(); ++l) {
      if (summary.label_used[l] && label_usage_.carriers(l) == 0) label_usage_.carried({&l, 1});
    }
  }
  note_graph_change();
  note_edge_property_change();
}

}  // namespace velmora::core
