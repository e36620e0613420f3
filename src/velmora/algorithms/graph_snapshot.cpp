/*
 * Builds and queries position-indexed graph snapshots. NodeIndex maps ids to positions by an
 * identity check, a flat table or a hash map. SnapshotBuilder fills the forward offsets as edges
 * arrive in source order, and finish() closes them. reverse_adjacency, undirected_lists and
 * simple_undirected derive neighbour lists through group_by_key. GraphSnapshot::reverse builds the
 * reverse lists once and caches them in extras held beside the snapshot, which a copy does not
 * share.
 */
#include "velmora/algorithms/graph_snapshot.h"

#include "velmora/algorithms/grouping.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace velmora::algorithms {

NodeIndex::NodeIndex(std::vector<NodeId> ids) : ids_(std::move(ids)) {
  uint64_t max_id = 0;
  identity_ = true;
  for (size_t i = 0; i < ids_.size(); ++i) {
    max_id = std::max(max_id, ids_[i].value);
    identity_ = identity_ && ids_[i].value == i;
  }
  if (identity_) return;
  // A flat table when it costs at most a few entries per node.
  if (!ids_.empty() && max_id < 4 * ids_.size() + 1024) {
    dense_.assign(max_id + 1, kNoPos);
    for (size_t i = 0; i < ids_.size(); ++i) dense_[ids_[i].value] = static_cast<Pos>(i);
  } else {
    sparse_.reserve(ids_.size());
    for (size_t i = 0; i < ids_.size(); ++i) sparse_.emplace(ids_[i].value, static_cast<Pos>(i));
  }
}

std::optional<Pos> NodeIndex::lookup(NodeId id) const {
  // Only reached when the list is not the identity; a non-empty dense_ tells which of the two
  // structures the constructor built.
  if (!dense_.empty()) {
    if (id.value >= dense_.size() || dense_[id.value] == kNoPos) return std::nullopt;
    return dense_[id.value];
  }
  auto it = sparse_.find(id.value);
  if (it == sparse_.end()) return std::nullopt;
  return it->second;
}

std::vector<Pos> GraphSnapshot::sources() const {
  std::vector<Pos> src(edge_count());
  for (Pos u = 0; u < node_count(); ++u) {
    // A node's slots are contiguous, so filling its range with u labels every slot with its
    // source; nodes without edges fill nothing.
    std::fill(src.begin() + out_begin(u), src.begin() + out_end(u), u);
  }
  return src;
}

Adjacency reverse_adjacency(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  Adjacency r;
  r.targets.resize(g.edge_count());
  r.slots.resize(g.edge_count());
  // Sources in ascending position and each source's edges in adjacency order:
  // a stable grouping of the slots by target.
  struct In {
    Pos source;
    uint32_t slot;
  };
  // group_by_key runs the emitter twice, so both loops must yield the same sequence; keying by
  // target makes r.offsets each node's incoming range.
  group_by_key<In>(
      n,
      [&](auto&& emit) {
        for (Pos u = 0; u < n; ++u) {
          for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) emit(g.out_targets[k], In{u, k});
        }
      },
      [&](uint32_t at, const In& in) {
        r.targets[at] = in.source;
        r.slots[at] = in.slot;
      },
      r.offsets);
  return r;
}

Adjacency undirected_lists(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  Adjacency a;
  a.targets.resize(2 * g.edge_count());
  // Each edge is emitted from both ends, hence 2 * edge_count entries.
  group_by_key<Pos>(
      n,
      [&](auto&& emit) {
        for (Pos u = 0; u < n; ++u) {
          for (Pos v : g.out(u)) {
            emit(u, v);
            emit(v, u);
          }
        }
      },
      [&](uint32_t at, const Pos& v) { a.targets[at] = v; }, a.offsets);
  return a;
}

Adjacency simple_undirected(const GraphSnapshot& g, bool keep_self_loops) {
  Adjacency a = undirected_lists(g);
  const size_t n = g.node_count();
  // Drop repeats in place; `last[v] == u` marks v as already kept for u.
  constexpr uint32_t kAhead = 16;
  std::vector<Pos> last(n, kNoPos);
  const uint32_t total = a.offsets[n];
  uint32_t kept = 0;
  // Compaction in place works because kept never passes begin, and offsets[u + 1] is read before
  // the next iteration overwrites it.
  for (Pos u = 0; u < n; ++u) {
    const uint32_t begin = a.offsets[u], end = a.offsets[u + 1];
    a.offsets[u] = kept;
    for (uint32_t k = begin; k < end; ++k) {
      if (k + kAhead < total) __builtin_prefetch(&last[a.targets[k + kAhead]]);
      const Pos v = a.targets[k];
      // Each u is visited once, so the marker never needs resetting. Example: u = 2 with list [5,
      // 5, 2, 2] keeps [5, 2], or [5] without self-loops.
      if (last[v] == u || (v == u && !keep_self_loops)) continue;
      last[v] = u;
      a.targets[kept++] = v;
    }
  }
  a.offsets[n] = kept;
  a.targets.resize(kept);
  a.targets.shrink_to_fit();
  return a;
}

SnapshotBuilder::SnapshotBuilder(std::vector<NodeId> node_list)
    : index_(std::make_shared<NodeIndex>(std::move(node_list))) {
  g_.out_offsets.assign(index_->size() + 1, 0);
}

void SnapshotBuilder::add_edge(Pos from, Pos to, EdgeId e) {
  assert(from >= current_ && from < index_->size() && to < index_->size());
  while (current_ < from) g_.out_offsets[++current_] = static_cast<uint32_t>(g_.out_targets.size());
  g_.out_targets.push_back(to);
  g_.edge_ids.push_back(e);
}

GraphSnapshot SnapshotBuilder::finish() && {
  const size_t n = index_->size();
  while (current_ < n) g_.out_offsets[++current_] = static_cast<uint32_t>(g_.out_targets.size());
  g_.nodes = std::move(index_);
  return std::move(g_);
}

EdgeValues::EdgeValues(std::shared_ptr<const std::vector<double>> values)
    : values_(std::move(values)), data_(values_->data()), per_edge_(true) {
  any_negative_ = std::any_of(values_->begin(), values_->end(), [](double v) { return v < 0; });
}

// ---- Derived data ----

struct SnapshotExtras {
  std::once_flag reverse_once;
  Adjacency reverse;
};

SnapshotExtrasHolder::SnapshotExtrasHolder() : extras_(std::make_unique<SnapshotExtras>()) {}
// SnapshotExtras holds a std::once_flag, which cannot be copied, so a copy starts with fresh,
// empty extras.
SnapshotExtrasHolder::SnapshotExtrasHolder(const SnapshotExtrasHolder&) : SnapshotExtrasHolder() {}
SnapshotExtrasHolder& SnapshotExtrasHolder::operator=(const SnapshotExtrasHolder&) {
  extras_ = std::make_unique<SnapshotExtras>();
  return *this;
}
// A moved-from holder keeps no extras, so get() must not be called on it until it is assigned.
SnapshotExtrasHolder::SnapshotExtrasHolder(SnapshotExtrasHolder&&) noexcept = default;
SnapshotExtrasHolder& SnapshotExtrasHolder::operator=(SnapshotExtrasHolder&&) noexcept = default;
SnapshotExtrasHolder::~SnapshotExtrasHolder() = default;

const Adjacency& GraphSnapshot::reverse() const {
  SnapshotExtras& x = extras.get();
  // Concurrent first callers wait for a single build; later calls return the cached lists.
  std::call_once(x.reverse_once, [&] { x.reverse = reverse_adjacency(*this); });
  return x.reverse;
}

}  // namespace velmora::algorithms
