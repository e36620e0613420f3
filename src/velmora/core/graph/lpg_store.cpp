#include "velmora/core/graph/lpg_store.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace velmora::core {

using common::EdgeRecord;
using common::MapEntry;
using common::SharedString;
using common::Value;

LpgStore::LpgStore(LpgStoreConfig config)
    : config_(config),
      backward_(config.backward_adjacency
                    ? std::make_unique<ChunkedAdjacency>(ChunkedAdjacency::ShareLockWith{forward_})
                    : nullptr) {}

LpgStore::~LpgStore() = default;

std::shared_ptr<LpgStore> LpgStore::with_config(LpgStoreConfig config) {
  return std::make_shared<LpgStore>(config);
}

void LpgStore::advance_epoch_to(EpochId epoch) noexcept {
  {
    std::shared_lock nodes(nodes_lock_);
    std::unique_lock labels(labels_lock_);
    node_counts_.advance(epoch, [this](uint64_t id) {
      const NodeSlot* s = nodes_.find(id);
      return s ? node_state(id, *s) : VisibleCounts::State{};
    });
  }
  {
    std::unique_lock edges(edges_lock_);
    edge_counts_.advance(epoch, [this](uint64_t id) {
      const EdgeSlot* s = edges_.find(id);
      return s ? edge_state(EdgeId(id), *s) : VisibleCounts::State{};
    });
  }
  uint64_t cur = current_epoch_.load(std::memory_order_relaxed);
  while (cur < epoch.value &&
         !current_epoch_.compare_exchange_weak(cur, epoch.value, std::memory_order_release,
                                               std::memory_order_relaxed)) {
  }
}

void LpgStore::raise_counter(std::atomic<uint64_t>& counter, uint64_t id) noexcept {
  // id is never the invalid id here, so id + 1 does not wrap.
  uint64_t cur = counter.load(std::memory_order_relaxed);
  while (cur <= id &&
         !counter.compare_exchange_weak(cur, id + 1, std::memory_order_relaxed)) {
  }
}

uint64_t LpgStore::take_id(std::atomic<uint64_t>& counter) noexcept {
  // Stops at the end of the id range instead of handing out ids a query
  // would read back as negative numbers (or wrapping back to ids in use).
  uint64_t cur = counter.load(std::memory_order_relaxed);
  while (cur < common::kEntityIdLimit &&
         !counter.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
  }
  return cur < common::kEntityIdLimit ? cur : common::NodeId::kInvalid;
}

// ---- Visibility helpers (callers hold the map's lock) ----

inline const LpgStore::NodeSlot* LpgStore::live_node(NodeId id) const {
  const NodeSlot* s = nodes_.find(id.value);
  return s && (s->state & kPresent) ? s : nullptr;
}

inline const LpgStore::EdgeSlot* LpgStore::live_edge(EdgeId id) const {
  const EdgeSlot* s = edges_.find(id.value);
  return s && (s->state & kPresent) ? s : nullptr;
}

inline std::optional<EpochId> LpgStore::node_deleted_epoch(uint64_t id, const NodeSlot& slot) const {
  if (!(slot.state & kDeleted)) return std::nullopt;
  auto it = node_deleted_.find(id);
  return it == node_deleted_.end() ? std::nullopt : std::optional<EpochId>(it->second);
}

inline bool LpgStore::node_visible_at(NodeId id, const NodeSlot& s, EpochId epoch) const {
  const auto& stamp = stamp_of(s);
  if (stamp.epoch > epoch) return false;
  return common::visible_at_epoch(stamp.epoch, node_deleted_epoch(id.value, s), epoch);
}

inline bool LpgStore::node_visible_for(NodeId id, const NodeSlot& s, EpochId epoch, TxId tx) const {
  const auto& stamp = stamp_of(s);
  if (stamp.tx != tx && stamp.epoch > epoch) return false;
  return common::visible_for_tx(stamp.epoch, stamp.tx, node_deleted_epoch(id.value, s), epoch, tx);
}

inline std::optional<EpochId> LpgStore::edge_deleted_epoch(EdgeId id, const EdgeSlot& slot) const {
  if (!(slot.state & kDeleted)) return std::nullopt;
  auto it = edge_deleted_.find(id.value);
  return it == edge_deleted_.end() ? std::nullopt : std::optional<EpochId>(it->second);
}

inline bool LpgStore::edge_visible_at(EdgeId id, const EdgeSlot& s, EpochId epoch) const {
  const auto& stamp = stamp_of(s);
  if (stamp.epoch > epoch) return false;
  return common::visible_at_epoch(stamp.epoch, edge_deleted_epoch(id, s), epoch);
}

inline bool LpgStore::edge_visible_for(EdgeId id, const EdgeSlot& s, EpochId epoch, TxId tx) const {
  const auto& stamp = stamp_of(s);
  if (stamp.tx != tx && stamp.epoch > epoch) return false;
  return common::visible_for_tx(stamp.epoch, stamp.tx, edge_deleted_epoch(id, s), epoch, tx);
}

LpgStore::EdgeEnds LpgStore::edge_ends(uint64_t id, const EdgeSlot& s) const {
  if (s.state & kWide) {
    auto it = wide_edges_.find(id);
    if (it != wide_edges_.end()) return {it->second.src, it->second.dst, it->second.type_id};
  }
  return {NodeId(s.src), NodeId(s.dst), s.type};
}

void LpgStore::set_edge_ends(uint64_t id, EdgeSlot& s, NodeId src, NodeId dst, uint32_t type_id) {
  const bool wide = src.value > UINT32_MAX || dst.value > UINT32_MAX || type_id >= kNarrowTypeLimit;
  s.src = static_cast<uint32_t>(src.value);
  s.dst = static_cast<uint32_t>(dst.value);
  s.type = type_id & (kNarrowTypeLimit - 1);
  if (wide) {
    s.state = s.state | kWide;
    wide_edges_[id] = WideEdge{src, dst, type_id};
  } else if (s.state & kWide) {
    s.state = s.state & ~kWide;
    wide_edges_.erase(id);
  }
}

std::optional<uint32_t> LpgStore::node_stamp(EpochId epoch, TxId tx) {
  if (auto index = node_stamps_.find_or_add({epoch, tx})) return index;
  node_stamps_.compact([&](auto&& fn) {
    nodes_.for_each_mut([&](uint64_t, NodeSlot& s) {
      if (s.state & kPresent) fn(s.stamp);
    });
  });
  return node_stamps_.find_or_add({epoch, tx});
}

std::optional<uint32_t> LpgStore::edge_stamp(EpochId epoch, TxId tx) {
  if (auto index = edge_stamps_.find_or_add({epoch, tx})) return index;
  edge_stamps_.compact([&](auto&& fn) {
    edges_.for_each_mut([&](uint64_t, EdgeSlot& s) {
      if (s.state & kPresent) {
        uint32_t index = s.stamp;
        fn(index);
        s.stamp = index;
      }
    });
  });
  return edge_stamps_.find_or_add({epoch, tx});
}

// ---- Counts ----

void LpgStore::note_node_state(uint64_t id, const VisibleCounts::State& before, const VisibleCounts::State& after) {
  node_counts_.update(id, before, after);
  const bool was_live = before.present && !before.deleted;
  const bool live = after.present && !after.deleted;
  live_nodes_.set(id, live, after.created);
  if (after.deleted && *after.deleted > max_node_deleted_) max_node_deleted_ = *after.deleted;
  if (was_live) {
    for (uint32_t l : before.groups)
      if (l < live_labelled_.size()) live_labelled_[l].erase(id);
  }
  if (live) {
    for (uint32_t l : after.groups) {
      if (live_labelled_.size() <= l) live_labelled_.resize(l + 1);
      live_labelled_[l].insert(id);
    }
  }
  if (was_live == live) return;
  live_node_total_ += live ? 1 : -1;
  if (was_live) end_labels_.give_up();  // its edges' ends lose its labels
  if (backward_) {
    // The edges at the node gain or lose a live end.
    const auto ends = static_cast<int64_t>(forward_.live_entries_held(NodeId(id)) +
                                           backward_->live_entries_held(NodeId(id)));
    dead_ends_.fetch_add(live ? -ends : ends, std::memory_order_relaxed);
  }
}

void LpgStore::note_label_change(uint64_t id, const NodeSlot& slot, uint32_t label, bool added) {
  if (!added) end_labels_.give_up();  // the ends of its edges may lose the label
  if (!(slot.state & kPresent) || (slot.state & kDeleted)) return;
  if (!added) {
    if (label < live_labelled_.size()) live_labelled_[label].erase(id);
    return;
  }
  if (live_labelled_.size() <= label) live_labelled_.resize(label + 1);
  live_labelled_[label].insert(id);
}

void LpgStore::note_edge_state(uint64_t id, const VisibleCounts::State& before, const VisibleCounts::State& after) {
  edge_counts_.update(id, before, after);
  live_edges_.set(id, after.present && !after.deleted, after.created);
}

LpgStore::LabelSet LpgStore::node_labels_held(NodeId id) const {
  const NodeSlot* s = nodes_.find(id.value);
  if (!s || !(s->state & kPresent)) return {};
  const std::span<const uint32_t> labels = labels_of(*s);
  return LabelSet(labels.begin(), labels.end());
}

bool LpgStore::node_is_live(NodeId id) const {
  const NodeSlot* s = nodes_.find(id.value);
  return s && (s->state & kPresent) && !(s->state & kDeleted);
}

VisibleCounts::State LpgStore::node_state(uint64_t id, const NodeSlot& s) const noexcept {
  if (!(s.state & kPresent)) return {};
  return {true, stamp_of(s).epoch, node_deleted_epoch(id, s), labels_of(s), std::nullopt};
}

VisibleCounts::State LpgStore::edge_state(EdgeId id, const EdgeSlot& s) const noexcept {
  if (!(s.state & kPresent)) return {};
  return {true, stamp_of(s).epoch, edge_deleted_epoch(id, s), {}, edge_ends(id.value, s).type_id};
}

size_t LpgStore::node_count() const {
  std::shared_lock guard(labels_lock_);
  return node_counts_.total();
}

size_t LpgStore::edge_count() const {
  std::shared_lock guard(edges_lock_);
  return edge_counts_.total();
}

size_t LpgStore::node_count_with_label(std::string_view label) const {
  const auto id = labels_dict_.find(label);
  return id ? node_count_with_label_id(*id) : 0;
}

size_t LpgStore::edge_count_with_type(std::string_view edge_type) const {
  const auto id = edge_types_.find(edge_type);
  return id ? edge_count_with_type_id(*id) : 0;
}

size_t LpgStore::node_count_with_label_id(uint32_t label_id) const {
  std::shared_lock guard(labels_lock_);
  return node_counts_.in_group(label_id);
}

size_t LpgStore::edge_count_with_type_id(uint32_t type_id) const {
  std::shared_lock guard(edges_lock_);
  return edge_counts_.in_group(type_id);
}

// ---- Creation ----

template <class Range>
LpgStore::LabelSet LpgStore::intern_labels(const Range& labels) {
  LabelSet ids;
  for (const auto& name : labels) {
    const uint32_t id = labels_dict_.intern(std::string_view(name));
    auto pos = std::lower_bound(ids.begin(), ids.end(), id);
    if (pos == ids.end() || *pos != id) ids.insert(pos, id);
  }
  return ids;
}

void LpgStore::note_created(TxId tx, bool node, uint64_t id) {
  if (tx == common::kSystemTx) return;  // the system transaction is never rolled back by id list
  std::unique_lock guard(tx_lock_);
  auto& created = tx_created_[tx.value];
  (node ? created.nodes : created.edges).push_back(id);
}

NodeId LpgStore::create_node_impl(std::optional<NodeId> fixed, LabelSet label_ids, EpochId epoch,
                                  TxId tx, bool* created) {
  NodeId id;
  {
    // Edges may name the id already: their ends become live (dead_ends_).
    std::shared_lock adjacency(forward_.lock());
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* slot = nullptr;
    if (fixed) {
      id = *fixed;
      slot = &nodes_.get_or_create(id.value);
      if (slot->state & kPresent) {
        *created = false;
        return id;
      }
    } else {
      // A counter id can only be taken already by a concurrent _with_id: skip it.
      for (;;) {
        id = NodeId(take_id(next_node_id_));
        if (!id.is_valid()) {
          *created = false;
          return id;
        }
        slot = &nodes_.get_or_create(id.value);
        if (!(slot->state & kPresent)) break;
      }
    }
    const std::optional<uint32_t> stamp = node_stamp(epoch, tx);
    if (!stamp) {
      *created = false;
      return NodeId::invalid();
    }
    node_props_.clear_for_new_entity(id);
    std::unique_lock labels(labels_lock_);
    for (uint32_t l : label_ids) {
      if (label_index_.size() <= l) label_index_.resize(l + 1);
      label_index_[l].insert(id.value);
    }
    label_pool_.assign(*slot, label_ids);
    label_usage_.carried(label_ids);
    slot->stamp = *stamp;
    slot->state = kPresent;
    node_deleted_.erase(id.value);
    note_node_state(id.value, VisibleCounts::State{}, node_state(id.value, *slot));
  }
  *created = true;
  note_graph_change();
  note_created(tx, true, id.value);
  return id;
}

NodeId LpgStore::create_node_versioned(std::span<const std::string> labels, EpochId epoch, TxId tx) {
  bool created;
  return create_node_impl(std::nullopt, intern_labels(labels), epoch, tx, &created);
}
NodeId LpgStore::create_node_versioned(std::span<const std::string_view> labels, EpochId epoch,
                                       TxId tx) {
  bool created;
  return create_node_impl(std::nullopt, intern_labels(labels), epoch, tx, &created);
}
NodeId LpgStore::create_node_versioned(std::initializer_list<std::string_view> labels,
                                       EpochId epoch, TxId tx) {
  return create_node_versioned(std::span<const std::string_view>(labels.begin(), labels.size()),
                               epoch, tx);
}

bool LpgStore::create_node_at_id(NodeId id, LabelSet label_ids) {
  bool created = false;
  create_node_impl(id, std::move(label_ids), current_epoch(), common::kSystemTx, &created);
  raise_counter(next_node_id_, id.value);
  return created;
}
bool LpgStore::create_node_with_id(NodeId id, std::span<const std::string> labels) {
  return id.is_valid() && create_node_at_id(id, intern_labels(labels));
}
bool LpgStore::create_node_with_id(NodeId id, std::span<const std::string_view> labels) {
  return id.is_valid() && create_node_at_id(id, intern_labels(labels));
}
bool LpgStore::create_node_with_id(NodeId id, std::initializer_list<std::string_view> labels) {
  return create_node_with_id(id, std::span<const std::string_view>(labels.begin(), labels.size()));
}

EdgeId LpgStore::create_edge_impl(std::optional<EdgeId> fixed, NodeId src, NodeId dst,
                                  uint32_t type_id, EpochId epoch, TxId tx, bool* created) {
  EdgeId id;
  // The adjacency lock first (its rank is the lowest): the two lists it will
  // append to are fetched while the edge record is written.
  std::unique_lock adjacency(forward_.lock());
  forward_.prefetch_for_add(src);
  if (backward_) backward_->prefetch_for_add(dst);
  int64_t dead = 0;
  LabelSet src_labels, dst_labels;  // counted once the edge is there
  if (backward_) {
    std::shared_lock nodes(nodes_lock_);
    dead = dead_ends(src, dst);
    if (end_labels_.exact()) {
      std::shared_lock labels(labels_lock_);
      src_labels = node_labels_held(src);
      dst_labels = node_labels_held(dst);
    }
  }
  {
    std::unique_lock edges(edges_lock_);
    EdgeSlot* slot = nullptr;
    if (fixed) {
      id = *fixed;
      slot = &edges_.get_or_create(id.value);
      if (slot->state & (kPresent | kRetired)) {
        *created = false;
        return id;
      }
    } else {
      for (;;) {
        id = EdgeId(take_id(next_edge_id_));
        if (!id.is_valid()) {
          *created = false;
          return id;
        }
        slot = &edges_.get_or_create(id.value);
        if (!(slot->state & (kPresent | kRetired))) break;
      }
    }
    const std::optional<uint32_t> stamp = edge_stamp(epoch, tx);
    if (!stamp) {
      *created = false;
      return EdgeId::invalid();
    }
    edge_props_.clear_for_new_entity(id);
    slot->state = kPresent;
    set_edge_ends(id.value, *slot, src, dst, type_id);
    slot->stamp = *stamp;
    note_edge_state(id.value, VisibleCounts::State{}, edge_state(id, *slot));
  }
  forward_.add_edge_held(src, dst, id, type_id);
  if (backward_) {
    backward_->add_edge_held(dst, src, id, type_id);
    end_labels_.count(type_id, dst_labels, src_labels, 1);
  }
  dead_ends_.fetch_add(dead, std::memory_order_relaxed);
  adjacency.unlock();
  *created = true;
  note_graph_change();
  note_edge_property_change();  // values left under the id were cleared
  note_created(tx, false, id.value);
  return id;
}

EdgeId LpgStore::create_edge_versioned(NodeId src, NodeId dst, std::string_view edge_type,
                                       EpochId epoch, TxId tx) {
  bool created;
  const uint32_t type_id = edge_types_.intern(edge_type);
  return create_edge_impl(std::nullopt, src, dst, type_id, epoch, tx, &created);
}

bool LpgStore::create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view edge_type) {
  if (!id.is_valid()) return false;
  const EpochId epoch = current_epoch();
  const uint32_t type_id = edge_types_.intern(edge_type);
  bool created = false;
  create_edge_impl(id, src, dst, type_id, epoch, common::kSystemTx, &created);
  raise_counter(next_edge_id_, id.value);
  return created;
}

// ---- Snapshot reads ----

namespace {

// A node's labels come by name: ids follow the order names were first
// interned, which differs between a live database (where rolled-back work
// interned names too) and the same database reopened.
void sort_names(std::vector<SharedString>& names) {
  if (names.size() > 1) std::sort(names.begin(), names.end());
}

}  // namespace

size_t LpgStore::label_count() const {
  std::shared_lock guard(labels_lock_);
  return label_usage_.used();
}

Node LpgStore::build_node(NodeId id, const NodeSlot& slot) const {
  Node node;
  node.id = id;
  labels_dict_.with_names([&](const std::vector<SharedString>& names) {
    std::shared_lock labels(labels_lock_);
    const auto ids = labels_of(slot);
    node.labels.reserve(ids.size());
    for (uint32_t l : ids)
      if (l < names.size()) node.labels.push_back(names[l]);
    sort_names(node.labels);
    node.properties = node_props_.get_all(id);
    return 0;
  });
  return node;
}

std::optional<Node> LpgStore::get_node_at_epoch(NodeId id, EpochId epoch) const {
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  if (!s || !node_visible_at(id, *s, epoch)) return std::nullopt;
  return build_node(id, *s);
}

std::optional<Node> LpgStore::get_node_versioned(NodeId id, EpochId epoch, TxId tx) const {
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  if (!s || !node_visible_for(id, *s, epoch, tx)) return std::nullopt;
  return build_node(id, *s);
}

std::optional<Edge> LpgStore::build_edge(EdgeId id, const EdgeSlot& slot) const {
  const EdgeEnds ends = edge_ends(id.value, slot);
  auto type = edge_types_.name(ends.type_id);
  if (!type) return std::nullopt;
  return Edge{id, std::move(*type), ends.src, ends.dst, edge_props_.get_all(id)};
}

std::optional<Edge> LpgStore::get_edge_at_epoch(EdgeId id, EpochId epoch) const {
  std::shared_lock edges(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_at(id, *s, epoch)) return std::nullopt;
  return build_edge(id, *s);
}

std::optional<Edge> LpgStore::get_edge_versioned(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock edges(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_for(id, *s, epoch, tx)) return std::nullopt;
  return build_edge(id, *s);
}

std::vector<NodeId> LpgStore::node_ids() const { return node_ids_at(current_epoch()); }

std::vector<NodeId> LpgStore::node_ids_at(EpochId epoch) const {
  std::vector<NodeId> out;
  std::shared_lock guard(nodes_lock_);
  nodes_.for_each([&](uint64_t id, const NodeSlot& s) {
    if ((s.state & kPresent) && node_visible_at(NodeId(id), s, epoch)) out.emplace_back(id);
  });
  return out;
}

std::vector<NodeId> LpgStore::node_ids_visible(EpochId epoch, TxId tx) const {
  std::vector<NodeId> out;
  std::shared_lock guard(nodes_lock_);
  // The live map settles most nodes without reading their records.
  const LiveMap::Reader live(live_nodes_, epoch);
  auto visit = [&](uint64_t id, const NodeSlot& s) {
    if (live.surely_visible(id) || ((s.state & kPresent) && node_visible_for(NodeId(id), s, epoch, tx))) out.emplace_back(id);
  };
  // In id order as for_each goes: a word of the map whose 64 ids are all
  // surely visible is taken whole.
  static_assert(LiveMap::kSegmentBits == 12);
  const uint64_t segments = nodes_.dense_limit() >> LiveMap::kSegmentBits;
  for (uint64_t seg = 0; seg < segments; ++seg) {
    const NodeSlot* slots = nodes_.segment(seg);
    if (!slots) continue;
    const uint64_t base = seg << LiveMap::kSegmentBits;
    for (uint64_t at = 0; at < LiveMap::kSegmentSize; at += 64) {
      if (live.surely_visible_word(base + at) == ~uint64_t{0}) {
        for (uint64_t i = 0; i < 64; ++i) out.emplace_back(base + at + i);
        continue;
      }
      for (uint64_t i = at; i < at + 64; ++i) visit(base + i, slots[i]);
    }
  }
  nodes_.for_each_sparse(visit);
  return out;
}

void LpgStore::edge_visibility_at(EpochId epoch, std::span<uint64_t> bits) const {
  std::fill(bits.begin(), bits.end(), 0);
  const uint64_t limit = uint64_t{bits.size()} * 64;
  auto mark = [&](uint64_t id, const EdgeSlot& s) {
    if ((s.state & kPresent) && edge_visible_at(EdgeId(id), s, epoch)) bits[id >> 6] |= uint64_t{1} << (id & 63);
  };
  // Runs of ids per lock hold, so a long pass does not keep writers waiting.
  constexpr uint64_t kRun = uint64_t{1} << 16;
  for (uint64_t lo = 0; lo < limit; lo += kRun) {
    std::shared_lock guard(edges_lock_);
    edges_.for_each_dense_in(lo, std::min(limit, lo + kRun), mark);
  }
  std::shared_lock guard(edges_lock_);
  edges_.for_each_sparse([&](uint64_t id, const EdgeSlot& s) {
    if (id < limit) mark(id, s);
  });
}

std::vector<NodeId> LpgStore::nodes_by_label(std::string_view label) const {
  std::vector<NodeId> out;
  auto id = labels_dict_.find(label);
  if (!id) return out;
  std::shared_lock guard(labels_lock_);
  if (*id >= label_index_.size()) return out;
  out.reserve(label_index_[*id].size());
  label_index_[*id].for_each([&out](uint64_t n) { out.emplace_back(n); });
  return out;
}

std::vector<std::pair<NodeId, EdgeId>> LpgStore::edges_from(NodeId node, EdgeDirection direction) const {
  std::vector<std::pair<NodeId, EdgeId>> out;
  if (direction != EdgeDirection::Incoming) out = forward_.edges_from(node);
  if (direction != EdgeDirection::Outgoing && backward_) {
    auto in = backward_->edges_from(node);
    out.insert(out.end(), in.begin(), in.end());
  }
  return out;
}

void LpgStore::filtered_edges_of(std::span<const NodeId> nodes, EdgeDirection direction, const AdjacencyFilter& filter,
                                 std::vector<AdjacentEdge>& out) const {
  out.clear();
  const size_t n = nodes.size();
  const bool both = direction == EdgeDirection::Both;
  // Incoming entries carry index n + i until the two parts are interleaved.
  if (direction != EdgeDirection::Incoming) walk_filtered(forward_, nodes, 0, filter, out);
  if (direction != EdgeDirection::Outgoing && backward_) walk_filtered(*backward_, nodes, both ? n : 0, filter, out);
  if (!both) return;
  const auto split =
      std::partition_point(out.begin(), out.end(), [n](const AdjacentEdge& e) { return e.index < n; });
  if (split == out.begin() || split == out.end()) {
    for (auto it = split; it != out.end(); ++it) it->index -= n;
    return;
  }
  std::vector<AdjacentEdge> merged;
  merged.reserve(out.size());
  auto a = out.begin(), b = split;
  while (a != split || b != out.end()) {
    if (b == out.end() || (a != split && a->index + n <= b->index)) {
      merged.push_back(*a++);
    } else {
      merged.push_back({b->index - n, b->other, b->edge});
      ++b;
    }
  }
  out.swap(merged);
}

namespace {

// Where a filtered walk puts the entries it keeps: a list of them, or a count
// per node. A list's entries go through a writer of its own; a run whose
// every entry is kept goes in one piece.
struct AppendKept {
  static constexpr bool kInAddOrder = true;
  std::vector<AdjacentEdge>& out;
  size_t offset;

  struct Writer {
    AdjacentEdge* at;
    size_t index;
    void keep(uint64_t other, uint64_t edge) { *at++ = AdjacentEdge{index, NodeId(other), EdgeId(edge)}; }
  };
  // Room for the whole list before it is walked: the writer fills it, and
  // end_list cuts the vector back to what was kept.
  Writer begin_list(size_t i, size_t n) {
    const size_t size = out.size();
    if (out.capacity() - size < n) grow(n);
    out.resize(size + n);
    return Writer{out.data() + size, offset + i};
  }
  void end_list(const Writer& w) { out.resize(static_cast<size_t>(w.at - out.data())); }
  // A whole run goes in with one insert (no fill before the copy).
  template <class Entries>
  void keep_run(size_t i, Entries entries) {
    using E = typename Entries::value_type;
    const size_t n = entries.size();
    if (out.capacity() - out.size() < n) grow(n);
    out.insert(out.end(), AsAdjacentEdge<E>{entries.data(), offset + i}, AsAdjacentEdge<E>{entries.data() + n, offset + i});
  }

  [[gnu::noinline]] void grow(size_t n) { out.reserve(std::max({out.size() + n, 2 * out.capacity(), size_t{256}})); }

  // Reads a run of entries as AdjacentEdge values of one node.
  template <class E>
  struct AsAdjacentEdge {
    using iterator_category = std::forward_iterator_tag;
    using value_type = AdjacentEdge;
    using difference_type = std::ptrdiff_t;
    using pointer = const AdjacentEdge*;
    using reference = AdjacentEdge;
    const E* at = nullptr;
    size_t index = 0;
    AdjacentEdge operator*() const { return AdjacentEdge{index, NodeId(at->other), EdgeId(at->edge)}; }
    AsAdjacentEdge& operator++() {
      ++at;
      return *this;
    }
    AsAdjacentEdge operator++(int) {
      AsAdjacentEdge was = *this;
      ++at;
      return was;
    }
    friend bool operator==(const AsAdjacentEdge& a, const AsAdjacentEdge& b) { return a.at == b.at; }
    friend difference_type operator-(const AsAdjacentEdge& a, const AsAdjacentEdge& b) { return a.at - b.at; }
  };
};

// The kept entries appended to the columns, a run per node. The id columns
// are opened up to their capacity for the walk (one fill, not one per list),
// written through pointers, and cut back to what was kept at the end.
struct AppendKeptColumns {
  static constexpr bool kInAddOrder = true;
  const AdjacentColumns& out;
  size_t used;  // entries in the id columns
  NodeId* others;
  EdgeId* edges;
  size_t room;

  // The columns are sized to their room up front (growing them writes
  // nothing into the new slots) and cut back to the entries kept by close().
  explicit AppendKeptColumns(const AdjacentColumns& columns) : out(columns), used(columns.edges.size()) {
    open(std::max(out.edges.capacity(), used + 64));
  }
  void close() {
    out.others.resize(used);
    out.edges.resize(used);
  }

  struct Writer {
    AppendKeptColumns& sink;
    uint32_t i;
    size_t first;
    void keep(uint64_t other, uint64_t edge) {
      sink.others[sink.used] = NodeId(other);
      sink.edges[sink.used] = EdgeId(edge);
      ++sink.used;
    }
  };
  Writer begin_list(size_t i, size_t n) {
    if (room - used < n) grow(n);
    return Writer{*this, static_cast<uint32_t>(i), used};
  }
  void end_list(const Writer& w) {
    if (used > w.first) out.runs.push_back(AdjacentRun{w.i, static_cast<uint32_t>(used - w.first)});
  }
  template <class Entries>
  void keep_run(size_t i, Entries entries) {
    const size_t n = entries.size();
    if (room - used < n) grow(n);
    out.runs.push_back(AdjacentRun{static_cast<uint32_t>(i), static_cast<uint32_t>(n)});
    NodeId* o = others + used;
    EdgeId* e = edges + used;
    for (size_t k = 0; k < n; ++k) {
      o[k] = NodeId(entries[k].other);
      e[k] = EdgeId(entries[k].edge);
    }
    used += n;
  }

 private:
  void open(size_t size) {
    out.others.resize(size);
    out.edges.resize(size);
    others = out.others.data();
    edges = out.edges.data();
    room = size;
  }
  [[gnu::noinline]] void grow(size_t n) {
    // Only the kept entries move to the larger storage.
    out.others.resize(used);
    out.edges.resize(used);
    open(std::max(used + n, 2 * room));
  }
};

struct CountKept {
  static constexpr bool kInAddOrder = false;
  std::span<uint64_t> counts;

  // A list's count is kept in a register while it is walked, so that no
  // entry waits on the one before it through memory.
  struct Writer {
    size_t i;
    uint64_t kept = 0;
    void keep(uint64_t, uint64_t) { ++kept; }
  };
  Writer begin_list(size_t i, size_t) { return Writer{i}; }
  void end_list(const Writer& w) { counts[w.i] += w.kept; }
  // Every entry kept: the run's length says how many, without reading them.
  template <class Entries>
  void keep_run(size_t i, Entries entries) {
    counts[i] += entries.size();
  }
};

}  // namespace

// What a walk tests per entry, fixed once its locks are held.
struct LpgStore::WalkPlan {
  EpochId store_epoch;
  bool edge_test = false;
  bool node_test = false;
  absl::InlinedVector<const IdSet*, 2> label_sets;  // the other end is in each
};

[[gnu::noinline]] bool LpgStore::edge_kept_by_record(EdgeId id, const AdjacencyFilter& filter,
                                                    EpochId store_epoch) const {
  const EdgeSlot* edge = live_edge(id);
  if (!edge) return false;
  return filter.epoch ? edge_visible_for(id, *edge, *filter.epoch, filter.tx) : edge_visible_at(id, *edge, store_epoch);
}

[[gnu::noinline]] bool LpgStore::node_kept_by_record(NodeId id, const AdjacencyFilter& filter) const {
  const NodeSlot* slot = live_node(id);
  return slot && node_visible_for(id, *slot, *filter.epoch, filter.tx);
}

template <bool kEdgeTest, bool kNodeTest, bool kLabels, class Sink>
void LpgStore::walk_kept_with(const ChunkedAdjacency& index, std::span<const NodeId> nodes,
                              const AdjacencyFilter& filter, const WalkPlan& plan, Sink& sink) const {
  // The live maps settle most tests without reading the records: the edge
  // record is read only when its map cannot tell, the other end's record
  // (scattered in memory) likewise.
  const EpochId view = filter.epoch ? *filter.epoch : plan.store_epoch;
  const LiveMap::Reader edge_map = kEdgeTest ? LiveMap::Reader(live_edges_, view) : LiveMap::Reader();
  const LiveMap::Reader node_map = kNodeTest ? LiveMap::Reader(live_nodes_, view) : LiveMap::Reader();
  const ChunkedAdjacency::ListWalk how{filter.type_id, Sink::kInAddOrder};
  index.walk_lists_held(nodes, how, [&](size_t i, auto entries, const ChunkedAdjacency::DeletedSet* deleted) {
    if constexpr (!kEdgeTest && !kNodeTest && !kLabels) {
      if (!deleted) {
        sink.keep_run(i, entries);
        return;
      }
    }
    auto list = sink.begin_list(i, entries.size());
    for (const auto& e : entries) {
      if (deleted && deleted->contains(e.edge)) continue;
      if constexpr (kEdgeTest) {
        if (!edge_map.surely_visible(e.edge) && !edge_kept_by_record(EdgeId(e.edge), filter, plan.store_epoch))
          continue;
      }
      if constexpr (kNodeTest) {
        if (!node_map.surely_visible(e.other) && !node_kept_by_record(NodeId(e.other), filter)) continue;
      }
      if constexpr (kLabels) {
        bool has = true;
        for (const IdSet* set : plan.label_sets) has = has && set->contains(e.other);
        if (!has) continue;
      }
      list.keep(e.other, e.edge);
    }
    sink.end_list(list);
  });
}

template <class Sink>
void LpgStore::walk_kept(const ChunkedAdjacency& index, std::span<const NodeId> nodes, const AdjacencyFilter& filter,
                         Sink& sink) const {
  // The adjacency lock first, then (as a visitor would) the records' locks.
  std::shared_lock adjacency(index.lock());
  std::shared_lock<common::RwLock> nodes_guard(nodes_lock_, std::defer_lock);
  std::shared_lock<common::RwLock> labels_guard(labels_lock_, std::defer_lock);
  std::shared_lock<common::RwLock> edges_guard(edges_lock_, std::defer_lock);
  const bool labels = !filter.other_labels.empty();
  if (filter.epoch) nodes_guard.lock();
  if (labels || filter.epoch) labels_guard.lock();
  if (filter.epoch || filter.type_id) edges_guard.lock();

  WalkPlan plan;
  plan.store_epoch = current_epoch();
  const EpochId view = filter.epoch ? *filter.epoch : plan.store_epoch;
  // An entry an adjacency list shows is a live edge (an edge's deletion and
  // its marks are made under the adjacency lock together): it is visible at
  // the view when every live edge was created by then. Its type is the
  // group's.
  plan.edge_test = (filter.epoch || filter.type_id) && live_edges_.max_created() > view;
  // While no live edge has a dead end, every entry leads to a live node; the
  // label test of an end is settled for the whole walk when every live edge
  // of the walk's type has at that end a node carrying the label (as no node
  // ever lost a label or its life while the counts hold, a live node is in
  // the label's index and live set alike).
  const bool no_dead_ends = backward_ && dead_ends_.load(std::memory_order_relaxed) == 0;
  const int end = &index == &forward_ ? 0 : 1;
  auto settled = [&](uint32_t label) { return no_dead_ends && end_labels_.all_carry(filter.type_id, end, label); };
  if (!filter.epoch) {
    // Labels as they stand, whatever becomes of the node.
    for (uint32_t label : filter.other_labels) {
      if (label >= label_index_.size()) return;
      if (!settled(label)) plan.label_sets.push_back(&label_index_[label]);
    }
  } else if (live_nodes_.max_created() <= view && max_node_deleted_ <= view) {
    // Every node was created, and deleted if at all, by the view's epoch: a
    // node is visible there exactly when it is live, and a member of a label's
    // live set is live. A label every live node carries tests nothing more.
    for (uint32_t label : filter.other_labels) {
      if (label >= live_labelled_.size()) return;
      if (live_labelled_[label].size() != live_node_total_ && !settled(label))
        plan.label_sets.push_back(&live_labelled_[label]);
    }
    plan.node_test = plan.label_sets.empty() && !no_dead_ends;
  } else {
    plan.node_test = true;
    for (uint32_t label : filter.other_labels) {
      if (label >= label_index_.size()) return;
      if (!settled(label)) plan.label_sets.push_back(&label_index_[label]);
    }
  }

  const bool with_labels = !plan.label_sets.empty();
  if (with_labels) {
    if (plan.edge_test && plan.node_test) return walk_kept_with<true, true, true>(index, nodes, filter, plan, sink);
    if (plan.edge_test) return walk_kept_with<true, false, true>(index, nodes, filter, plan, sink);
    if (plan.node_test) return walk_kept_with<false, true, true>(index, nodes, filter, plan, sink);
    return walk_kept_with<false, false, true>(index, nodes, filter, plan, sink);
  }
  if (plan.edge_test && plan.node_test) return walk_kept_with<true, true, false>(index, nodes, filter, plan, sink);
  if (plan.edge_test) return walk_kept_with<true, false, false>(index, nodes, filter, plan, sink);
  if (plan.node_test) return walk_kept_with<false, true, false>(index, nodes, filter, plan, sink);
  return walk_kept_with<false, false, false>(index, nodes, filter, plan, sink);
}

void LpgStore::walk_filtered(const ChunkedAdjacency& index, std::span<const NodeId> nodes, size_t offset,
                             const AdjacencyFilter& filter, std::vector<AdjacentEdge>& out) const {
  AppendKept sink{out, offset};
  walk_kept(index, nodes, filter, sink);
}

void LpgStore::filtered_edges_into(std::span<const NodeId> nodes, EdgeDirection direction,
                                   const AdjacencyFilter& filter, const AdjacentColumns& out) const {
  if (direction == EdgeDirection::Both) {
    // The two directions interleave node by node: through the list form.
    std::vector<AdjacentEdge> both;
    filtered_edges_of(nodes, direction, filter, both);
    const size_t first_run = out.runs.size();
    for (const AdjacentEdge& e : both) {
      if (out.runs.size() == first_run || out.runs.back().index != e.index)
        out.runs.push_back(AdjacentRun{static_cast<uint32_t>(e.index), 0});
      ++out.runs.back().count;
      out.others.push_back(e.other);
      out.edges.push_back(e.edge);
    }
    return;
  }
  if (direction == EdgeDirection::Incoming && !backward_) return;
  AppendKeptColumns sink(out);
  walk_kept(direction == EdgeDirection::Outgoing ? forward_ : *backward_, nodes, filter, sink);
  sink.close();
}

void LpgStore::count_filtered_edges_of(std::span<const NodeId> nodes, EdgeDirection direction,
                                       const AdjacencyFilter& filter, std::span<uint64_t> counts) const {
  CountKept sink{counts};
  if (direction != EdgeDirection::Incoming) walk_kept(forward_, nodes, filter, sink);
  if (direction != EdgeDirection::Outgoing && backward_) walk_kept(*backward_, nodes, filter, sink);
}

// ---- Hot-path reads ----

bool LpgStore::is_node_visible(NodeId id, EpochId epoch, TxId tx) const {
  std::shared_lock guard(nodes_lock_);
  const NodeSlot* s = live_node(id);
  return s && node_visible_for(id, *s, epoch, tx);
}

void LpgStore::retain_visible_nodes(std::vector<NodeId>& ids, EpochId epoch, TxId tx) const {
  // Runs of ids per lock hold, so a long list does not keep writers waiting.
  constexpr size_t kRun = 4096;
  auto kept = ids.begin();
  for (auto run = ids.begin(); run != ids.end();) {
    const auto run_end = run + static_cast<std::ptrdiff_t>(std::min<size_t>(kRun, static_cast<size_t>(ids.end() - run)));
    std::shared_lock guard(nodes_lock_);
    for (; run != run_end; ++run) {
      // The live map settles most ids without reading their records.
      if (live_nodes_.surely_visible(run->value, epoch)) {
        *kept++ = *run;
        continue;
      }
      const NodeSlot* s = live_node(*run);
      if (s && node_visible_for(*run, *s, epoch, tx)) *kept++ = *run;
    }
  }
  ids.erase(kept, ids.end());
}

bool LpgStore::is_node_visible_at(NodeId id, EpochId epoch) const {
  std::shared_lock guard(nodes_lock_);
  const NodeSlot* s = live_node(id);
  return s && node_visible_at(id, *s, epoch);
}

bool LpgStore::is_edge_visible(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  return s && edge_visible_for(id, *s, epoch, tx);
}

bool LpgStore::is_edge_visible_at(EdgeId id, EpochId epoch) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  return s && edge_visible_at(id, *s, epoch);
}

std::optional<EdgeRecord> LpgStore::get_edge_record(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_for(id, *s, epoch, tx)) return std::nullopt;
  const EdgeEnds ends = edge_ends(id.value, *s);
  return EdgeRecord{id, ends.src, ends.dst, ends.type_id, stamp_of(*s).epoch};
}

std::optional<EdgeRecord> LpgStore::get_edge_record_at(EdgeId id, EpochId epoch) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_at(id, *s, epoch)) return std::nullopt;
  const EdgeEnds ends = edge_ends(id.value, *s);
  return EdgeRecord{id, ends.src, ends.dst, ends.type_id, stamp_of(*s).epoch};
}

std::optional<Value> LpgStore::get_node_property(NodeId id, std::string_view key) const {
  return node_props_.get(id, key);
}

std::optional<Value> LpgStore::get_edge_property(EdgeId id, std::string_view key) const {
  return edge_props_.get(id, key);
}

bool LpgStore::node_has_label(NodeId id, std::string_view label) const {
  auto l = labels_dict_.find(label);
  if (!l) return false;
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  if (!s) return false;
  std::shared_lock labels(labels_lock_);
  return label_pool_.contains(*s, *l);
}

void LpgStore::mark_nodes_with_label(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has) const {
  // The label index holds exactly the present nodes whose label sets hold
  // the label; its bitmaps answer without touching the node records.
  constexpr size_t kRun = 4096;
  for (size_t run = 0; run < ids.size(); run += kRun) {
    const size_t end = std::min(ids.size(), run + kRun);
    std::shared_lock labels(labels_lock_);
    if (label_id >= label_index_.size()) return;
    const IdSet& members = label_index_[label_id];
    for (size_t i = run; i < end; ++i) {
      if (members.contains(ids[i].value)) has[i] = 1;
    }
  }
}

std::vector<SharedString> LpgStore::node_labels(NodeId id) const {
  std::vector<SharedString> out;
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  if (!s) return out;
  labels_dict_.with_names([&](const std::vector<SharedString>& names) {
    std::shared_lock labels(labels_lock_);
    for (uint32_t l : labels_of(*s))
      if (l < names.size()) out.push_back(names[l]);
    return 0;
  });
  sort_names(out);
  return out;
}

std::optional<uint32_t> LpgStore::find_label_id(std::string_view label) const {
  return labels_dict_.find(label);
}
std::optional<uint32_t> LpgStore::find_edge_type_id(std::string_view edge_type) const {
  return edge_types_.find(edge_type);
}
std::optional<SharedString> LpgStore::label_name(uint32_t label_id) const {
  return labels_dict_.name(label_id);
}
std::optional<SharedString> LpgStore::edge_type_name(uint32_t type_id) const {
  return edge_types_.name(type_id);
}

// ---- Deletion and rollback ----

void LpgStore::unindex_labels(NodeId id, NodeSlot& slot, std::vector<uint32_t>* removed) {
  const auto ids = labels_of(slot);
  for (uint32_t l : ids)
    if (l < label_index_.size()) label_index_[l].erase(id.value);
  if (removed) removed->assign(ids.begin(), ids.end());
  label_pool_.clear(slot);
}

std::optional<NodeRemoval> LpgStore::delete_node_impl(NodeId id, EpochId epoch, bool record,
                                                      std::optional<TxId> tx) {
  NodeRemoval removal;
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* s = nodes_.find(id.value);
    if (!s || !(s->state & kPresent) ||
        !(tx ? node_visible_for(id, *s, epoch, *tx) : node_visible_at(id, *s, epoch)))
      return std::nullopt;
    epoch = std::max(epoch, stamp_of(*s).epoch);
    std::unique_lock labels(labels_lock_);
    const auto ids = labels_of(*s);
    const LabelSet before_labels(ids.begin(), ids.end());
    VisibleCounts::State before = node_state(id.value, *s);
    before.groups = std::span<const uint32_t>(before_labels.data(), before_labels.size());
    // A version already deleted at a later epoch keeps that epoch.
    removal.stamped = !(s->state & kDeleted);
    if (removal.stamped) {
      s->state |= kDeleted;
      node_deleted_[id.value] = epoch;
    }
    unindex_labels(id, *s, record ? &removal.label_ids : nullptr);
    note_node_state(id.value, before, node_state(id.value, *s));
  }
  removal.properties = node_props_.remove_all(id);
  refresh_equality(id);
  note_graph_change();
  return removal;
}

std::optional<EdgeRemoval> LpgStore::delete_edge_impl(EdgeId id, EpochId epoch, bool, std::optional<TxId> tx) {
  EdgeRemoval removal;
  {
    // The record and its marks change together under the adjacency lock, so
    // a walk never meets an unmarked entry of a deleted edge.
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::shared_lock labels(labels_lock_);  // the ends' labels, for end_labels_
    std::unique_lock edges(edges_lock_);
    EdgeSlot* s = edges_.find(id.value);
    if (!s || !(s->state & kPresent) || !(tx ? edge_visible_for(id, *s, epoch, *tx) : edge_visible_at(id, *s, epoch)))
      return std::nullopt;
    epoch = std::max(epoch, stamp_of(*s).epoch);
    removal.stamped = !(s->state & kDeleted);
    const EdgeEnds ends = edge_ends(id.value, *s);
    removal.src = ends.src;
    removal.dst = ends.dst;
    if (removal.stamped) {
      const VisibleCounts::State before = edge_state(id, *s);
      s->state |= kDeleted;
      edge_deleted_[id.value] = epoch;
      note_edge_state(id.value, before, edge_state(id, *s));
      if (backward_) {
        dead_ends_.fetch_sub(dead_ends(removal.src, removal.dst), std::memory_order_relaxed);
        end_labels_.count(ends.type_id, node_labels_held(removal.dst), node_labels_held(removal.src), -1);
      }
    }
    forward_.mark_deleted_held(removal.src, id);
    if (backward_) backward_->mark_deleted_held(removal.dst, id);
  }
  removal.properties = edge_props_.remove_all(id);
  note_graph_change();
  note_edge_property_change();
  return removal;
}

bool LpgStore::delete_node_at_epoch(NodeId id, EpochId epoch) {
  return delete_node_impl(id, epoch, false).has_value();
}

bool LpgStore::delete_edge_at_epoch(EdgeId id, EpochId epoch) {
  return delete_edge_impl(id, epoch, false).has_value();
}

std::optional<NodeRemoval> LpgStore::delete_node_recorded(NodeId id, EpochId epoch, std::optional<TxId> tx) {
  return delete_node_impl(id, epoch, true, tx);
}

std::optional<EdgeRemoval> LpgStore::delete_edge_recorded(EdgeId id, EpochId epoch, std::optional<TxId> tx) {
  return delete_edge_impl(id, epoch, true, tx);
}

std::vector<EdgeId> LpgStore::incident_edges(NodeId node, EpochId epoch) const {
  std::vector<EdgeId> ids;
  forward_.for_each(node, [&](NodeId, EdgeId e) { ids.push_back(e); });
  if (backward_) {
    backward_->for_each(node, [&](NodeId, EdgeId e) { ids.push_back(e); });
  } else {
    std::shared_lock guard(edges_lock_);
    edges_.for_each([&](uint64_t id, const EdgeSlot& s) {
      if ((s.state & kPresent) && edge_ends(id, s).dst == node && edge_visible_at(EdgeId(id), s, epoch))
        ids.emplace_back(id);
    });
  }
  return ids;
}

void LpgStore::delete_node_edges(NodeId node, EpochId epoch) {
  for (EdgeId e : incident_edges(node, epoch)) delete_edge_impl(e, epoch, false);
}

std::vector<std::pair<EdgeId, EdgeRemoval>> LpgStore::delete_node_edges_recorded(NodeId node,
                                                                                 EpochId epoch) {
  std::vector<std::pair<EdgeId, EdgeRemoval>> out;
  for (EdgeId e : incident_edges(node, epoch))
    if (auto r = delete_edge_impl(e, epoch, true)) out.emplace_back(e, std::move(*r));
  return out;
}

void LpgStore::discard_uncommitted_versions(TxId tx) {
  TxCreated created;
  bool have_list = false;
  if (tx != common::kSystemTx) {
    std::unique_lock guard(tx_lock_);
    if (auto it = tx_created_.find(tx.value); it != tx_created_.end()) {
      created = std::move(it->second);
      tx_created_.erase(it);
    }
    have_list = true;
  } else {
    // The system transaction keeps no list: find its records by scanning.
    std::shared_lock n(nodes_lock_);
    nodes_.for_each([&](uint64_t id, const NodeSlot& s) {
      if ((s.state & kPresent) && stamp_of(s).tx == tx) created.nodes.push_back(id);
    });
    n.unlock();
    std::shared_lock e(edges_lock_);
    edges_.for_each([&](uint64_t id, const EdgeSlot& s) {
      if ((s.state & kPresent) && stamp_of(s).tx == tx) created.edges.push_back(id);
    });
  }
  (void)have_list;

  std::vector<NodeId> gone_nodes;
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    std::unique_lock labels(labels_lock_);
    for (uint64_t raw : created.nodes) {
      NodeSlot* s = nodes_.find(raw);
      if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) continue;
      forget_node_slot(NodeId(raw), *s);
      gone_nodes.emplace_back(raw);
    }
  }
  for (NodeId id : gone_nodes) node_props_.remove_all(id);
  refresh_equality(gone_nodes);

  std::vector<EdgeId> gone_edges;
  {
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::unique_lock edges(edges_lock_);
    for (uint64_t raw : created.edges) {
      EdgeSlot* s = edges_.find(raw);
      if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) continue;
      retire_edge_slot(EdgeId(raw), *s);
      gone_edges.emplace_back(raw);
    }
  }
  for (EdgeId id : gone_edges) edge_props_.remove_all(id);
  if (!gone_nodes.empty() || !gone_edges.empty()) note_graph_change();
  if (!gone_edges.empty()) note_edge_property_change();
}

void LpgStore::forget_node_slot(NodeId id, NodeSlot& slot) {
  label_usage_.dropped(labels_of(slot));
  note_node_state(id.value, node_state(id.value, slot), VisibleCounts::State{});
  unindex_labels(id, slot, nullptr);
  node_deleted_.erase(id.value);
  slot = NodeSlot{};
}

void LpgStore::retire_edge_slot(EdgeId id, EdgeSlot& slot) {
  const bool was_live = !(slot.state & kDeleted);
  const EdgeEnds ends = edge_ends(id.value, slot);
  note_edge_state(id.value, edge_state(id, slot), VisibleCounts::State{});
  edge_deleted_.erase(id.value);
  wide_edges_.erase(id.value);
  slot = EdgeSlot{};
  slot.state = kRetired;
  if (was_live && backward_) {
    dead_ends_.fetch_sub(dead_ends(ends.src, ends.dst), std::memory_order_relaxed);
    end_labels_.give_up();  // the ends' labels are not at hand here
  }
  forward_.mark_deleted_held(ends.src, id);
  if (backward_) backward_->mark_deleted_held(ends.dst, id);
}

void LpgStore::forget_transaction(TxId tx) {
  std::unique_lock guard(tx_lock_);
  tx_created_.erase(tx.value);
}

// ---- Undo primitives ----

bool LpgStore::restore_deleted_node(NodeId id, const NodeRemoval& removal) {
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* s = nodes_.find(id.value);
    if (!s || !(s->state & kPresent) || !(s->state & kDeleted)) return false;
    std::unique_lock labels(labels_lock_);
    const auto ids = labels_of(*s);
    const LabelSet before_labels(ids.begin(), ids.end());
    VisibleCounts::State before = node_state(id.value, *s);
    before.groups = std::span<const uint32_t>(before_labels.data(), before_labels.size());
    if (removal.stamped) {
      s->state &= static_cast<uint8_t>(~kDeleted);
      node_deleted_.erase(id.value);
    }
    // The labels the deletion removed come back beside any the node got since
    // (a node deleted at a later epoch than the store's can still get labels).
    for (uint32_t l : removal.label_ids) label_pool_.insert(*s, l);
    for (uint32_t l : labels_of(*s)) {
      if (label_index_.size() <= l) label_index_.resize(l + 1);
      label_index_[l].insert(id.value);
    }
    note_node_state(id.value, before, node_state(id.value, *s));
  }
  for (const MapEntry& e : removal.properties) node_props_.set(id, e.key.view(), e.value);
  refresh_equality(id);
  note_graph_change();
  return true;
}

bool LpgStore::restore_deleted_edge(EdgeId id, const EdgeRemoval& removal) {
  {
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::shared_lock labels(labels_lock_);  // the ends' labels, for end_labels_
    std::unique_lock edges(edges_lock_);
    EdgeSlot* s = edges_.find(id.value);
    if (!s || !(s->state & kPresent) || !(s->state & kDeleted)) return false;
    if (removal.stamped) {
      const VisibleCounts::State before = edge_state(id, *s);
      s->state &= static_cast<uint8_t>(~kDeleted);
      edge_deleted_.erase(id.value);
      note_edge_state(id.value, before, edge_state(id, *s));
      forward_.unmark_deleted_held(removal.src, id);
      if (backward_) {
        backward_->unmark_deleted_held(removal.dst, id);
        dead_ends_.fetch_add(dead_ends(removal.src, removal.dst), std::memory_order_relaxed);
        end_labels_.count(edge_ends(id.value, *s).type_id, node_labels_held(removal.dst),
                          node_labels_held(removal.src), 1);
      }
    }
  }
  for (const MapEntry& e : removal.properties) edge_props_.set(id, e.key.view(), e.value);
  note_graph_change();
  note_edge_property_change();
  return true;
}

std::optional<Value> LpgStore::exchange_node_property(NodeId id, std::string_view key, Value value) {
  auto previous = node_props_.set(id, key, std::move(value));
  refresh_equality(id, key);
  return previous;
}

std::optional<Value> LpgStore::exchange_edge_property(EdgeId id, std::string_view key, Value value) {
  auto previous = edge_props_.set(id, key, std::move(value));
  note_edge_property_change();
  return previous;
}

void LpgStore::restore_node_property(NodeId id, std::string_view key, std::optional<Value> previous) {
  if (previous) node_props_.set(id, key, std::move(*previous));
  else node_props_.remove(id, key);
  refresh_equality(id, key);
}

void LpgStore::restore_edge_property(EdgeId id, std::string_view key, std::optional<Value> previous) {
  if (previous) edge_props_.set(id, key, std::move(*previous));
  else edge_props_.remove(id, key);
  note_edge_property_change();
}

bool LpgStore::restore_node_label(NodeId id, std::string_view label, bool present) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || (cs->state & kDeleted)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  const uint32_t l = present ? labels_dict_.intern(label) : labels_dict_.find(label).value_or(UINT32_MAX);
  if (l == UINT32_MAX) return true;
  std::unique_lock labels(labels_lock_);
  const bool has = label_pool_.contains(*s, l);
  if (present && !has) {
    label_pool_.insert(*s, l);
    if (label_index_.size() <= l) label_index_.resize(l + 1);
    label_index_[l].insert(id.value);
    node_counts_.group_changed(node_state(id.value, *s), l, +1);
    note_label_change(id.value, *s, l, true);
    refresh.label = l;
  } else if (!present && has) {
    label_pool_.erase(*s, l);
    if (l < label_index_.size()) label_index_[l].erase(id.value);
    label_usage_.dropped({&l, 1});  // the undo of an addition
    node_counts_.group_changed(node_state(id.value, *s), l, -1);
    note_label_change(id.value, *s, l, false);
    refresh.label = l;
  }
  return true;
}

bool LpgStore::discard_created_node(NodeId id, TxId tx) {
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    NodeSlot* s = nodes_.find(id.value);
    if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) return false;
    std::unique_lock labels(labels_lock_);
    forget_node_slot(id, *s);
  }
  node_props_.remove_all(id);
  refresh_equality(id);
  note_graph_change();
  return true;
}

bool LpgStore::discard_created_edge(EdgeId id, TxId tx) {
  {
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::unique_lock edges(edges_lock_);
    EdgeSlot* s = edges_.find(id.value);
    if (!s || !(s->state & kPresent) || stamp_of(*s).tx != tx) return false;
    retire_edge_slot(id, *s);
  }
  edge_props_.remove_all(id);
  note_graph_change();
  note_edge_property_change();
  return true;
}

bool LpgStore::drop_node_property_key_if_unused(std::string_view key, uint64_t writes) {
  return node_props_.drop_column_if_unused(key, writes);
}

bool LpgStore::drop_edge_property_key_if_unused(std::string_view key, uint64_t writes) {
  return edge_props_.drop_column_if_unused(key, writes);
}

void LpgStore::reserve_ids(NodeId next_node, EdgeId next_edge) noexcept {
  // raise_counter(c, id) makes the counter id + 1.
  if (next_node.value > 0) raise_counter(next_node_id_, next_node.value - 1);
  if (next_edge.value > 0) raise_counter(next_edge_id_, next_edge.value - 1);
}

// ---- Labels and edge types ----

uint32_t LpgStore::get_or_create_label_id(std::string_view label) { return labels_dict_.intern(label); }

uint32_t LpgStore::get_or_create_edge_type_id(std::string_view edge_type) {
  return edge_types_.intern(edge_type);
}

std::optional<SharedString> LpgStore::edge_type(EdgeId id) const {
  const EpochId epoch = current_epoch();
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_at(id, *s, epoch)) return std::nullopt;
  return edge_types_.name(edge_ends(id.value, *s).type_id);
}

// No record is created by transaction 0: its view is the plain one at the epoch.
bool LpgStore::add_label(NodeId id, std::string_view label) { return add_label(id, label, current_epoch(), TxId(0)); }

bool LpgStore::add_label(NodeId id, std::string_view label, EpochId epoch, TxId tx) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  // Holding the node map shared across the whole update keeps a concurrent
  // deletion (which takes it exclusively) from interleaving.
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || !node_visible_for(id, *cs, epoch, tx)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  const uint32_t l = labels_dict_.intern(label);
  std::unique_lock labels(labels_lock_);
  if (!label_pool_.insert(*s, l)) return false;
  if (label_index_.size() <= l) label_index_.resize(l + 1);
  label_index_[l].insert(id.value);
  label_usage_.carried({&l, 1});
  node_counts_.group_changed(node_state(id.value, *s), l, +1);
  note_label_change(id.value, *s, l, true);
  refresh.label = l;
  return true;
}

bool LpgStore::remove_label(NodeId id, std::string_view label) {
  return remove_label(id, label, current_epoch(), TxId(0));
}

bool LpgStore::remove_label(NodeId id, std::string_view label, EpochId epoch, TxId tx) {
  LabelRefresh refresh{*this, id, std::nullopt};  // after the locks below are released
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* cs = live_node(id);
  if (!cs || !node_visible_for(id, *cs, epoch, tx)) return false;
  auto* s = const_cast<NodeSlot*>(cs);
  auto l = labels_dict_.find(label);
  if (!l) return false;
  std::unique_lock labels(labels_lock_);
  if (!label_pool_.erase(*s, *l)) return false;
  if (*l < label_index_.size()) label_index_[*l].erase(id.value);
  node_counts_.group_changed(node_state(id.value, *s), *l, -1);
  note_label_change(id.value, *s, *l, false);
  refresh.label = *l;
  return true;
}

// ---- Properties ----

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value) {
  node_props_.set(id, key, std::move(value));
  refresh_equality(id, key);
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value) {
  edge_props_.set(id, key, std::move(value));
  note_edge_property_change();
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key) {
  auto removed = node_props_.remove(id, key);
  refresh_equality(id, key);
  return removed;
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key) {
  auto removed = edge_props_.remove(id, key);
  note_edge_property_change();
  return removed;
}

size_t LpgStore::property_key_count() const {
  return node_props_.key_count() + edge_props_.key_count();
}

}  // namespace velmora::core
