// Filtered adjacency walks: listing and counting the entries a filter keeps.
#include "velmora/core/graph/lpg_store_records.h"

#include <algorithm>
#include <optional>
#include <iterator>
#include <mutex>

namespace velmora::core {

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
    void keep(uint64_t other, uint64_t edge, size_t) { *at++ = AdjacentEdge{index, NodeId(other), EdgeId(edge)}; }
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
    void keep(uint64_t other, uint64_t edge, size_t) {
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

// The kept entries appended to the columns with the values of the walk's
// keys: each taken from the key's carried list of the node when its entry at
// the same position in the group is the same edge, else left to be read by
// id (a miss), and the list noted to be mended. A key without a carried
// column misses every value.
struct AppendKeptValues {
  static constexpr bool kInAddOrder = true;
  struct Miss {
    uint32_t key;
    uint32_t position;  // in the key's output column
    EdgeId edge;
  };
  struct Key {
    const CarriedColumn* column = nullptr;
    EdgeValueColumn* out = nullptr;
    std::optional<IdTable<CarriedList>::Cursor> cursor;
    const CarriedValue* list = nullptr;  // the current node's
    size_t size = 0;
    bool missed = false;            // some entry of the current node missed
    bool missed_inside = false;     // ... one the list has a position for
  };

  AppendKeptColumns ids;
  std::span<const NodeId> nodes;
  const CarriedValues& carried;
  bool incoming;
  uint32_t type;
  std::span<const std::string_view> names;
  absl::InlinedVector<Key, 2> keys;
  std::vector<Miss>& misses;
  std::vector<CarriedMend>& mends;
  std::shared_lock<common::RwLock> guard{carried.lock(), std::defer_lock};
  size_t run_size = 0;

  void lock_values() {
    guard.lock();
    for (size_t k = 0; k < keys.size(); ++k) {
      keys[k].column = carried.find(incoming, type, names[k]);
      if (keys[k].column) keys[k].cursor.emplace(keys[k].column->lists);
    }
  }
  void unlock_values() {
    if (guard.owns_lock()) guard.unlock();
  }

  void open(size_t i, size_t n) {
    run_size = n;
    for (Key& key : keys) {
      key.missed = key.missed_inside = false;
      const CarriedList* list = key.column ? key.cursor->find(nodes[i].value) : nullptr;
      key.list = list ? list->entries.data() : nullptr;
      key.size = list ? list->entries.size() : 0;
    }
  }
  [[gnu::always_inline]] void take(uint32_t k, Key& key, uint64_t edge, size_t at) {
    if (at < key.size && key.list[at].edge() == edge) {
      const CarriedValue& v = key.list[at];
      if (v.present()) key.out->emplace_back(v.value);
      else key.out->emplace_back();
      return;
    }
    misses.push_back(Miss{k, static_cast<uint32_t>(key.out->size()), EdgeId(edge)});
    key.out->emplace_back();
    key.missed = true;
    key.missed_inside |= at < key.size;
  }
  void close(size_t i) {
    for (uint32_t k = 0; k < keys.size(); ++k) {
      const Key& key = keys[k];
      if (!key.column || (!key.missed && key.size == run_size)) continue;
      mends.push_back(CarriedMend{k, nodes[i], key.missed_inside || key.size > run_size});
    }
  }

  struct Writer {
    AppendKeptValues& sink;
    AppendKeptColumns::Writer ids;
    void keep(uint64_t other, uint64_t edge, size_t at) {
      ids.keep(other, edge, at);
      for (uint32_t k = 0; k < sink.keys.size(); ++k) sink.take(k, sink.keys[k], edge, at);
    }
  };
  Writer begin_list(size_t i, size_t n) {
    open(i, n);
    return Writer{*this, ids.begin_list(i, n)};
  }
  void end_list(const Writer& w) {
    ids.end_list(w.ids);
    close(w.ids.i);
  }
  template <class Entries>
  void keep_run(size_t i, Entries entries) {
    ids.keep_run(i, entries);
    const size_t n = entries.size();
    open(i, n);
    for (uint32_t k = 0; k < keys.size(); ++k) {
      Key& key = keys[k];
      for (size_t at = 0; at < n; ++at) take(k, key, entries[at].edge, at);
    }
    close(i);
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
    void keep(uint64_t, uint64_t, size_t) { ++kept; }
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
  // The walk's transaction has pending work, which the live maps and sets
  // do not show: every test is made on the records.
  bool own_pending = false;
  // Some edge was deleted after the view: an entry its list marks deleted
  // may still be visible there, which its record tells.
  bool late_deletions = false;
  absl::InlinedVector<const IdSet*, 2> label_sets;  // the other end is in each
  // Labels written after the view (or by a transaction it does not read):
  // the other end carries each as the view reads it.
  absl::InlinedVector<uint32_t, 2> versioned_labels;
  common::ReadView label_view{EpochId(0), common::kSystemTx};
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
  const LiveMap::Reader edge_map = kEdgeTest && !plan.own_pending ? LiveMap::Reader(live_edges_, view) : LiveMap::Reader();
  const LiveMap::Reader node_map = kNodeTest && !plan.own_pending ? LiveMap::Reader(live_nodes_, view) : LiveMap::Reader();
  const ChunkedAdjacency::ListWalk how{filter.type_id, Sink::kInAddOrder};
  index.walk_lists_held(nodes, how, [&](size_t i, auto entries, const ChunkedAdjacency::DeletedSet* deleted) {
    if constexpr (!kEdgeTest && !kNodeTest && !kLabels) {
      if (!deleted) {
        sink.keep_run(i, entries);
        return;
      }
    }
    auto list = sink.begin_list(i, entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
      const auto& e = entries[k];
      if (deleted && deleted->contains(e.edge) &&
          (!plan.late_deletions || !edge_kept_by_record(EdgeId(e.edge), filter, plan.store_epoch)))
        continue;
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
        for (uint32_t label : plan.versioned_labels) has = has && label_at(e.other, label, plan.label_view);
        if (!has) continue;
      }
      list.keep(e.other, e.edge, k);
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
  // With a view, the edge records are read for deletions made after it too.
  if (filter.epoch || filter.type_id) edges_guard.lock();
  if constexpr (requires { sink.lock_values(); }) sink.lock_values();  // after the records' locks

  WalkPlan plan;
  plan.store_epoch = current_epoch();
  const EpochId view = filter.epoch ? *filter.epoch : plan.store_epoch;
  // An entry an adjacency list shows is a live edge (an edge's deletion and
  // its marks are made under the adjacency lock together): it is visible at
  // the view when every live edge was created by then. Its type is the
  // group's.
  // The lists also show the entries of edges a transaction created and has
  // not committed, and those of edges it deleted: while any are pending,
  // the records tell.
  plan.own_pending = filter.epoch && sees_pending(filter.tx);
  plan.edge_test = (filter.epoch || filter.type_id) &&
                   (live_edges_.max_created() > view || plan.own_pending ||
                    pending_edges_.load(std::memory_order_acquire) > 0);
  // While no live edge has a dead end, every entry leads to a live node; the
  // label test of an end is settled for the whole walk when every live edge
  // of the walk's type has at that end a node carrying the label (as no node
  // ever lost a label or its life while the counts hold, a live node is in
  // the label's index and live set alike).
  // (A walk without a view keeps the live entries as they stand.)
  plan.late_deletions = filter.epoch && max_edge_deleted_ > view;
  const bool no_dead_ends = backward_ && dead_ends_.load(std::memory_order_relaxed) == 0;
  const int end = &index == &forward_ ? 0 : 1;
  // The counts of end labels are those of the live edges' ends as labels
  // stand: they settle nothing for a view some later deletion or label
  // write is not part of.
  auto settled = [&](uint32_t label) {
    return no_dead_ends && !plan.late_deletions && end_labels_.all_carry(filter.type_id, end, label);
  };
  plan.label_view = common::ReadView{view, filter.epoch ? filter.tx : common::kSystemTx};
  // A label written after the view is tested per entry as the view reads it.
  auto versioned = [&](uint32_t label) {
    if (!label_versions_.any(label)) return false;
    plan.versioned_labels.push_back(label);
    return true;
  };
  if (!filter.epoch) {
    // Labels as the store epoch reads them, whatever becomes of the node.
    for (uint32_t label : filter.other_labels) {
      if (versioned(label)) continue;
      if (label >= label_index_.size()) return;
      if (!settled(label)) plan.label_sets.push_back(&label_index_[label]);
    }
  } else if (!plan.own_pending && max_node_deleted_ <= view &&
             (live_nodes_.max_created() <= view ||
              (no_dead_ends && !plan.edge_test && !plan.late_deletions && max_late_end_created_ <= view))) {
    // Every node was created, and deleted if at all, by the view's epoch: a
    // node is visible there exactly when it is live, and a member of a label's
    // live set is live. A label every live node carries tests nothing more.
    // So too for the nodes the walk reaches when nodes were created after the
    // view but every entry is a live edge created by then and leads to a live
    // node: a node made after its edges is noted (max_late_end_created_), so
    // each other node was created by its edge's epoch, and a node created
    // after the view is reached by none (writers making nodes beside a long
    // walk keep it from testing every entry).
    for (uint32_t label : filter.other_labels) {
      if (versioned(label)) continue;
      if (label >= live_labelled_.size()) return;
      if (live_labelled_[label].size() != live_node_total_ && !settled(label))
        plan.label_sets.push_back(&live_labelled_[label]);
    }
    // A versioned label's test does not tell liveness as a live set does.
    plan.node_test = (plan.label_sets.empty() || !plan.versioned_labels.empty()) && !no_dead_ends;
    // An edge deleted after the view may lead to a node deleted before it.
    if (plan.late_deletions) plan.node_test = true;
  } else {
    plan.node_test = true;
    for (uint32_t label : filter.other_labels) {
      if (versioned(label)) continue;
      if (label >= label_index_.size()) return;
      if (!settled(label)) plan.label_sets.push_back(&label_index_[label]);
    }
  }

  const bool with_labels = !plan.label_sets.empty() || !plan.versioned_labels.empty();
  // A walk at a view keeps only the locks its tests read under: its plan
  // holds for the view whatever writers do at later epochs meanwhile, and
  // the adjacency lock it keeps holds back every change of its lists. So a
  // writer making or changing nodes beside a walk that tests nothing per
  // entry waits for no more than the walk's planning.
  if (filter.epoch) {
    if (!plan.node_test) nodes_guard.unlock();
    if (!with_labels) labels_guard.unlock();
    if (!plan.edge_test && !plan.late_deletions) edges_guard.unlock();
  }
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
  const size_t keys = std::min(filter.edge_keys.size(), out.edge_values.size());
  // Values of one type's edges in one direction come from the carried
  // columns; the rest are read by id.
  if (keys > 0 && filter.type_id && direction != EdgeDirection::Both &&
      (direction == EdgeDirection::Outgoing || backward_)) {
    walk_carrying(direction == EdgeDirection::Outgoing ? forward_ : *backward_, nodes, filter, out, keys);
    return;
  }
  const size_t base = out.edges.size();
  walk_into(nodes, direction, filter, out);
  values_by_id(filter, out, base, keys);
}

void LpgStore::values_by_id(const AdjacencyFilter& filter, const AdjacentColumns& out, size_t base,
                            size_t keys) const {
  const std::span<const EdgeId> kept(out.edges.data() + base, out.edges.size() - base);
  const common::ReadView view = walk_view(filter);
  for (size_t k = 0; k < keys; ++k) {
    EdgeValueColumn& column = *out.edge_values[k];
    column.resize(base);
    column.resize(base + kept.size());
    std::optional<common::Value>* cells = column.data() + base;
    edge_props_.visit(
        kept, filter.edge_keys[k], [&](size_t i, const common::Value* v) {
          if (v) cells[i] = *v;
        },
        &view);
  }
}

void LpgStore::walk_carrying(const ChunkedAdjacency& index, std::span<const NodeId> nodes,
                             const AdjacencyFilter& filter, const AdjacentColumns& out, size_t keys) const {
  // A key's column is made once one walk keeps this many of its entries (or
  // half the edges of the type), so that a few scattered reads do not carry
  // a key nobody walks over.
  constexpr size_t kCarryFrom = 256;
  const size_t base = out.edges.size();
  const size_t first_run = out.runs.size();
  const std::span<const std::string_view> names = filter.edge_keys.first(keys);
  std::vector<AppendKeptValues::Miss> misses;
  std::vector<CarriedMend> mends;
  absl::InlinedVector<bool, 2> made(keys, false);
  {
    AppendKeptValues sink{AppendKeptColumns(out), nodes, carried_, &index == backward_.get(), *filter.type_id,
                          names, {}, misses, mends};
    for (size_t k = 0; k < keys; ++k) {
      out.edge_values[k]->resize(base);
      sink.keys.emplace_back().out = out.edge_values[k];
    }
    walk_kept(index, nodes, filter, sink);
    sink.ids.close();
    for (size_t k = 0; k < keys; ++k) made[k] = sink.keys[k].column != nullptr;
  }
  // The values the carried lists did not hold, by id.
  if (!misses.empty()) {
    std::vector<EdgeId> ids;
    std::vector<uint32_t> positions;
    for (uint32_t k = 0; k < keys; ++k) {
      ids.clear();
      positions.clear();
      for (const auto& miss : misses) {
        if (miss.key != k) continue;
        ids.push_back(miss.edge);
        positions.push_back(miss.position);
      }
      if (ids.empty()) continue;
      EdgeValueColumn& column = *out.edge_values[k];
      const common::ReadView view = walk_view(filter);
      edge_props_.visit(
          std::span<const EdgeId>(ids), names[k], [&](size_t i, const common::Value* v) {
            if (v) column[positions[i]] = *v;
          },
          &view);
    }
  }
  // The carried lists hold the values as they stand: those a writer
  // replaced that the walk's view does not see yet are read at the view.
  if (edge_props_.version_count() != 0) carried_to_view(filter, out, base, keys);
  const size_t kept = out.edges.size() - base;
  if (kept > 0 && (kept >= kCarryFrom || 2 * kept >= edge_count_with_type_id(*filter.type_id))) {
    for (uint32_t k = 0; k < keys; ++k) {
      if (made[k]) continue;
      for (size_t r = first_run; r < out.runs.size(); ++r)
        mends.push_back(CarriedMend{k, nodes[out.runs[r].index], true});
    }
  }
  if (!mends.empty()) mend_carried(index, *filter.type_id, names, mends);
}

void LpgStore::walk_into(std::span<const NodeId> nodes, EdgeDirection direction, const AdjacencyFilter& filter,
                         const AdjacentColumns& out) const {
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

}  // namespace velmora::core
