// The store's side of graph images: its committed content copied out a piece
// at a time, and a new store filled from such pieces in bulk (each lock taken
// once per piece, the adjacency indexes laid out once at the end).
#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "velmora/core/graph/lpg_store_records.h"

namespace velmora::core {

namespace {

// Visits fn(id, slot) for the slots of `table` with ids from `from` on in id
// order (the far ones kept apart last, sorted); fn returns false to stop.
// Returns the id to go on from, none once every slot was visited.
template <class Table, class Fn>
std::optional<uint64_t> walk_slots(const Table& table, uint64_t from, Fn&& fn) {
  constexpr uint64_t kSize = Table::kSegmentSize;
  const uint64_t dense = table.dense_limit();
  for (uint64_t id = from; id < dense;) {
    const uint64_t end = (id / kSize + 1) * kSize;
    const auto* segment = table.segment(id / kSize);
    if (!segment) {
      id = end;
      continue;
    }
    for (; id < end; ++id) {
      if (!fn(id, segment[id % kSize])) return id + 1;
    }
  }
  std::vector<uint64_t> far;
  table.for_each_sparse([&](uint64_t id, const auto&) {
    if (id >= from) far.push_back(id);
  });
  std::sort(far.begin(), far.end());
  for (uint64_t id : far) {
    if (!fn(id, *table.find(id))) return id + 1;
  }
  return std::nullopt;
}

}  // namespace

// ---- Export ----

void LpgStore::export_image_summary(ImageSummary& out) const {
  out.next_node_id = next_node_id_.load(std::memory_order_relaxed);
  out.next_edge_id = next_edge_id_.load(std::memory_order_relaxed);
  out.node_count = node_count();
  out.edge_count = edge_count();
  out.labels = labels_dict_.with_names([](const std::vector<common::SharedString>& names) { return names; });
  out.edge_types = edge_types_.with_names([](const std::vector<common::SharedString>& names) { return names; });
  std::shared_lock labels(labels_lock_);
  out.label_used.assign(out.labels.size(), 0);
  for (uint32_t l = 0; l < out.labels.size(); ++l) out.label_used[l] = label_usage_.carriers(l) > 0;
}

// A record is written when it is visible at the store epoch: created by then
// and not deleted by then.
std::optional<uint64_t> LpgStore::export_image_nodes(uint64_t from, size_t limit, ImageNodes& out) const {
  const EpochId epoch = current_epoch();
  std::shared_lock nodes(nodes_lock_);
  std::shared_lock labels(labels_lock_);
  const size_t stop = out.size() + limit;
  return walk_slots(nodes_, from, [&](uint64_t id, const NodeSlot& s) {
    if (!(s.state & kPresent) || !node_visible_at(NodeId(id), s, epoch)) return true;
    const std::span<const uint32_t> ids = labels_of(s);
    out.ids.push_back(id);
    out.labels.insert(out.labels.end(), ids.begin(), ids.end());
    out.label_ends.push_back(static_cast<uint32_t>(out.labels.size()));
    return out.size() < stop;
  });
}

std::optional<uint64_t> LpgStore::export_image_edges(uint64_t from, size_t limit, ImageEdges& out) const {
  const EpochId epoch = current_epoch();
  std::shared_lock edges(edges_lock_);
  const size_t stop = out.size() + limit;
  return walk_slots(edges_, from, [&](uint64_t id, const EdgeSlot& s) {
    if (!(s.state & kPresent) || !edge_visible_at(EdgeId(id), s, epoch)) return true;
    const EdgeEnds ends = edge_ends(id, s);
    out.ids.push_back(id);
    out.src.push_back(ends.src.value);
    out.dst.push_back(ends.dst.value);
    out.types.push_back(ends.type_id);
    return out.size() < stop;
  });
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

void LpgStore::load_image_edges(const ImageEdges& in, ImageEdgeColumns& columns) {
  {
    std::unique_lock edges(edges_lock_);
    const uint32_t stamp = edge_stamp(current_epoch(), common::kSystemTx).value();
    const EpochId created = edge_stamps_[stamp].epoch;
    for (size_t k = 0; k < in.size(); ++k) {
      const uint64_t id = in.ids[k];
      EdgeSlot& slot = edges_.get_or_create(id);
      slot.state = kPresent;
      set_edge_ends(id, slot, NodeId(in.src[k]), NodeId(in.dst[k]), in.types[k]);
      slot.stamp = stamp;
      // The state edge_state gives a live edge of the type.
      note_edge_state(id, VisibleCounts::State{}, VisibleCounts::State{true, created, std::nullopt, {}, in.types[k]});
    }
  }
  constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();
  if (!columns.is_wide) {
    for (size_t k = 0; k < in.size() && !columns.is_wide; ++k) {
      columns.is_wide = in.ids[k] >= kNarrow || in.src[k] >= kNarrow || in.dst[k] >= kNarrow;
    }
    if (columns.is_wide) {
      // From now on every edge goes into the 64-bit columns, those before too.
      for (size_t k = 0; k < columns.ids.size(); ++k) {
        columns.wide.ids.push_back(columns.ids[k]);
        columns.wide.src.push_back(columns.src[k]);
        columns.wide.dst.push_back(columns.dst[k]);
        columns.wide.types.push_back(columns.types[k]);
      }
      columns.ids = columns.src = columns.dst = columns.types = {};
    }
  }
  if (columns.is_wide) {
    columns.wide.ids.insert(columns.wide.ids.end(), in.ids.begin(), in.ids.end());
    columns.wide.src.insert(columns.wide.src.end(), in.src.begin(), in.src.end());
    columns.wide.dst.insert(columns.wide.dst.end(), in.dst.begin(), in.dst.end());
    columns.wide.types.insert(columns.wide.types.end(), in.types.begin(), in.types.end());
    return;
  }
  for (size_t k = 0; k < in.size(); ++k) {
    columns.ids.push_back(static_cast<uint32_t>(in.ids[k]));
    columns.src.push_back(static_cast<uint32_t>(in.src[k]));
    columns.dst.push_back(static_cast<uint32_t>(in.dst[k]));
  }
  columns.types.insert(columns.types.end(), in.types.begin(), in.types.end());
}

void LpgStore::load_image_adjacency(ImageEdgeColumns& columns) {
  std::unique_lock adjacency(forward_.lock());
  std::shared_lock nodes(nodes_lock_);
  std::shared_lock labels(labels_lock_);
  const ImageEdges& wide = columns.wide;
  const size_t n = columns.is_wide ? wide.size() : columns.ids.size();
  if (!columns.is_wide) {
    std::vector<ChunkedAdjacency::LoadEntry> scratch;
    forward_.load_held(columns.src, columns.dst, columns.ids, columns.types, scratch);
    if (backward_) backward_->load_held(columns.dst, columns.src, columns.ids, columns.types, scratch);
  } else {
    for (size_t k = 0; k < n; ++k) {
      forward_.add_edge_held(NodeId(wide.src[k]), NodeId(wide.dst[k]), EdgeId(wide.ids[k]), wide.types[k]);
      if (backward_) backward_->add_edge_held(NodeId(wide.dst[k]), NodeId(wide.src[k]), EdgeId(wide.ids[k]), wide.types[k]);
    }
  }
  if (backward_ && n > 0) {
    // The ends that are no live node, and per type the labels at each end,
    // counted by the label set of each end: nodes fall into few such sets.
    std::vector<LabelSet> sets{LabelSet{}};  // set 0: an end that is no live node
    absl::flat_hash_map<std::string, uint32_t> set_ids;
    auto class_of_slot = [&](const NodeSlot* s) -> uint32_t {
      if (!s || !(s->state & kPresent) || (s->state & kDeleted)) return 0;
      const std::span<const uint32_t> ids = labels_of(*s);
      std::string key(reinterpret_cast<const char*>(ids.data()), ids.size_bytes());
      auto [it, added] = set_ids.try_emplace(std::move(key), static_cast<uint32_t>(sets.size()));
      if (added) sets.emplace_back(ids.begin(), ids.end());
      return it->second;
    };
    std::vector<uint32_t> near_class(nodes_.dense_limit());
    for (uint64_t id = 0; id < near_class.size(); ++id) near_class[id] = class_of_slot(nodes_.find(id));
    absl::flat_hash_map<uint64_t, uint32_t> far_class;  // ends kept apart from the dense table
    uint32_t type_count = 0;
    for (size_t k = 0; k < n; ++k) {
      type_count = std::max(type_count, (columns.is_wide ? wide.types[k] : columns.types[k]) + 1);
      for (uint64_t end : {columns.is_wide ? wide.src[k] : columns.src[k], columns.is_wide ? wide.dst[k] : columns.dst[k]}) {
        if (end >= near_class.size() && !far_class.contains(end)) far_class[end] = class_of_slot(nodes_.find(end));
      }
    }
    auto class_of = [&](uint64_t id) { return id < near_class.size() ? near_class[id] : far_class.at(id); };
    const uint64_t c = sets.size();
    int64_t dead = 0;
    absl::flat_hash_map<uint64_t, int64_t> far_counts;  // when the table would be large
    std::vector<int64_t> counts;
    const bool table = uint64_t{type_count} * c * c <= (uint64_t{1} << 22);
    if (table) counts.assign(uint64_t{type_count} * c * c, 0);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t type = columns.is_wide ? wide.types[k] : columns.types[k];
      const uint32_t from = class_of(columns.is_wide ? wide.src[k] : columns.src[k]);
      const uint32_t to = class_of(columns.is_wide ? wide.dst[k] : columns.dst[k]);
      dead += (from == 0) + (to == 0);
      const uint64_t at = (uint64_t{type} * c + to) * c + from;
      if (table) ++counts[at];
      else ++far_counts[at];
    }
    auto add = [&](uint64_t at, int64_t count) {
      const uint64_t from = at % c, to = (at / c) % c;
      end_labels_.count(static_cast<uint32_t>(at / c / c), sets[to], sets[from], count);
    };
    for (uint64_t at = 0; at < counts.size(); ++at) {
      if (counts[at]) add(at, counts[at]);
    }
    for (const auto& [at, count] : far_counts) add(at, count);
    dead_ends_.fetch_add(dead, std::memory_order_relaxed);
  }
  columns = ImageEdgeColumns{};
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
