#include "velmora/algorithms/store_snapshot.h"

#include <algorithm>

#include "velmora/algorithms/snapshot_cache.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {

namespace {

// Nodes per hold of the adjacency lock.
constexpr size_t kNodeRun = 4096;

}  // namespace

GraphSnapshot build_snapshot(const core::LpgStore& store) {
  const core::ReaderEpochs::Pin pin = store.readers().pin([&] { return store.current_epoch(); });
  return build_snapshot_at(store, pin.epoch());
}

GraphSnapshot build_snapshot_at(const core::LpgStore& store, common::EpochId epoch) {
  GraphSnapshot g;
  g.epoch = epoch;
  auto nodes = std::make_shared<NodeIndex>(store.node_ids_at(epoch));
  const std::vector<NodeId>& ids = nodes->ids();
  const size_t n = ids.size();

  // Edge visibility by id, from one pass over the edge records. Ids come from
  // a counter, so a bit per id is cheap; ids past the table (far ids given to
  // the _with_id forms, or edges created meanwhile) are looked up one by one.
  const core::ChunkedAdjacency& adjacency = store.forward_adjacency();
  const uint64_t entries = adjacency.edge_count();
  const uint64_t id_bound = store.next_edge_id().value;
  std::vector<uint64_t> visible;
  if (id_bound <= 4 * entries + 4096) {
    visible.resize((id_bound + 63) / 64);
    store.edge_visibility_at(epoch, visible);
  }
  const uint64_t table_limit = uint64_t{visible.size()} * 64;
  auto is_visible = [&](EdgeId e) {
    if (e.value < table_limit) return ((visible[e.value >> 6] >> (e.value & 63)) & 1) != 0;
    return store.is_edge_visible_at(e, epoch);
  };

  // The adjacency lists of the listed nodes in list order, one run of nodes
  // per hold of the index's lock. Entries the lists hide (edges deleted,
  // perhaps after `epoch`) are walked too: the visibility at `epoch` decides.
  const uint64_t expected = entries - std::min(entries, adjacency.deleted_count());
  g.out_targets.reserve(expected);
  g.edge_ids.reserve(expected);
  g.out_offsets.assign(n + 1, 0);
  for (size_t run = 0; run < n; run += kNodeRun) {
    const size_t len = std::min(kNodeRun, n - run);
    size_t filled = run;  // offsets of nodes up to here are set
    adjacency.for_each_list_of(std::span<const NodeId>(ids.data() + run, len),
                               [&](size_t i, auto entries, const core::ChunkedAdjacency::DeletedSet*) {
                                 for (; filled < run + i; ++filled) {
                                   g.out_offsets[filled + 1] = static_cast<uint32_t>(g.out_targets.size());
                                 }
                                 for (const auto& entry : entries) {
                                   const EdgeId edge(entry.edge);
                                   if (!is_visible(edge)) continue;
                                   auto to = nodes->position(NodeId(entry.other));
                                   if (!to) continue;
                                   g.out_targets.push_back(*to);
                                   g.edge_ids.push_back(edge);
                                 }
                               });
    for (; filled < run + len; ++filled) g.out_offsets[filled + 1] = static_cast<uint32_t>(g.out_targets.size());
  }
  if (g.out_targets.capacity() > g.out_targets.size() + g.out_targets.size() / 4 + 1024) {
    g.out_targets.shrink_to_fit();
    g.edge_ids.shrink_to_fit();
  }
  g.nodes = std::move(nodes);
  return g;
}

std::shared_ptr<const GraphSnapshot> snapshot_of(const core::LpgStore& store) {
  return SnapshotCache::of(store)->snapshot(store);
}

double numeric_or(const common::Value* value, double fallback) {
  if (value == nullptr) return fallback;
  if (value->is(common::Value::Kind::Int64)) return static_cast<double>(value->as_int64());
  if (value->is(common::Value::Kind::Float64)) return value->as_float64();
  return fallback;
}

namespace {

constexpr size_t kValueRun = size_t{1} << 16;  // ids per hold of the property lock

// Reads one property of many edges, as the snapshot's epoch sees them.
template <class Fn>
void visit_values(const core::LpgStore& store, const GraphSnapshot& g, std::span<const EdgeId> ids,
                  std::string_view name, Fn&& fn) {
  if (g.epoch) store.visit_edge_property(ids, name, fn, common::ReadView{*g.epoch, common::kSystemTx});
  else store.visit_edge_property(ids, name, fn);
}

// The values by slot, read in slot order.
void read_by_slot(const core::LpgStore& store, const GraphSnapshot& g, std::string_view name, double fallback,
                  std::vector<double>& values) {
  const size_t m = g.edge_count();
  for (size_t run = 0; run < m; run += kValueRun) {
    const size_t len = std::min(kValueRun, m - run);
    visit_values(store, g, std::span<const EdgeId>(g.edge_ids.data() + run, len), name,
                 [&](size_t i, const common::Value* v) {
                   if (v) values[run + i] = numeric_or(v, fallback);
                 });
  }
}

// The values by slot, read in id order: slots follow the node list, so their
// ids are scattered over the property column, while ascending ids read it in
// runs of neighbours (one block lookup per run) and only the placing by slot
// is scattered. Serves ids from a counter (dense) that each appear once;
// returns false, having read nothing, for any other snapshot.
bool read_by_id(const core::LpgStore& store, const GraphSnapshot& g, std::string_view name, double fallback,
                std::vector<double>& values) {
  constexpr uint32_t kNoSlot = UINT32_MAX;
  const size_t m = g.edge_count();
  const uint64_t limit = 4 * uint64_t{m} + 4096;
  uint64_t bound = 0;
  for (EdgeId e : g.edge_ids) {
    if (e.value >= limit) return false;
    bound = std::max(bound, e.value + 1);
  }
  std::vector<uint32_t> slot_of(bound, kNoSlot);
  for (uint32_t k = 0; k < m; ++k) {
    uint32_t& slot = slot_of[g.edge_ids[k].value];
    if (slot != kNoSlot) return false;  // listed twice
    slot = k;
  }
  std::vector<EdgeId> ids;
  std::vector<uint32_t> slots;
  ids.reserve(std::min<uint64_t>(bound, kValueRun));
  slots.reserve(ids.capacity());
  for (uint64_t lo = 0; lo < bound; lo += kValueRun) {
    ids.clear();
    slots.clear();
    for (uint64_t id = lo, hi = std::min<uint64_t>(bound, lo + kValueRun); id < hi; ++id) {
      if (slot_of[id] == kNoSlot) continue;
      ids.emplace_back(id);
      slots.push_back(slot_of[id]);
    }
    visit_values(store, g, std::span<const EdgeId>(ids), name, [&](size_t i, const common::Value* v) {
      if (v) values[slots[i]] = numeric_or(v, fallback);
    });
  }
  return true;
}

EdgeValues read_values(const core::LpgStore& store, const GraphSnapshot& g, std::string_view name,
                       double fallback) {
  // Below this many edges the values fit in cache whichever way they are read.
  constexpr size_t kIdOrderFrom = 4096;
  std::vector<double> values(g.edge_count(), fallback);
  if (g.edge_count() < kIdOrderFrom || !read_by_id(store, g, name, fallback, values)) {
    read_by_slot(store, g, name, fallback, values);
  }
  return EdgeValues(std::move(values));
}

}  // namespace

EdgeValues read_edge_values(const core::LpgStore& store, const GraphSnapshot& g,
                            std::optional<std::string_view> name, double fallback) {
  if (!name) return EdgeValues(fallback);
  // The count is read first: a write during the read makes the kept values
  // stale at once.
  const uint64_t count = store.edge_property_change_count();
  const std::shared_ptr<SnapshotCache> cache = SnapshotCache::of(store);
  if (auto kept = cache->values(g, *name, fallback, count)) return *kept;
  // The snapshot's epoch stays pinned while its values are read (when the
  // store has not moved past it meanwhile; a snapshot is made again once it has).
  const core::ReaderEpochs::Pin pin = store.readers().pin([&] { return store.current_epoch(); });
  EdgeValues values = read_values(store, g, *name, fallback);
  cache->keep_values(g, *name, fallback, count, values);
  return values;
}

double read_edge_value(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                       double fallback) {
  const common::EpochId epoch = store.current_epoch();
  if (!name || !store.is_edge_visible_at(edge, epoch)) return fallback;
  auto value = store.get_edge_property(edge, *name, common::ReadView{epoch, common::kSystemTx});
  return numeric_or(value ? &*value : nullptr, fallback);
}

}  // namespace velmora::algorithms
