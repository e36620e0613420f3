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

GraphSnapshot build_snapshot(const core::LpgStore& store) { return build_snapshot_at(store, store.current_epoch()); }

GraphSnapshot build_snapshot_at(const core::LpgStore& store, common::EpochId epoch) {
  GraphSnapshot g;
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
  // per hold of the index's lock.
  const uint64_t expected = entries - std::min(entries, adjacency.deleted_count());
  g.out_targets.reserve(expected);
  g.edge_ids.reserve(expected);
  g.out_offsets.assign(n + 1, 0);
  for (size_t run = 0; run < n; run += kNodeRun) {
    const size_t len = std::min(kNodeRun, n - run);
    size_t filled = run;  // offsets of nodes up to here are set
    store.for_each_edge_of(std::span<const NodeId>(ids.data() + run, len), common::EdgeDirection::Outgoing,
                           [&](size_t i, NodeId other, EdgeId edge) {
                             for (; filled < run + i; ++filled) {
                               g.out_offsets[filled + 1] = static_cast<uint32_t>(g.out_targets.size());
                             }
                             if (!is_visible(edge)) return;
                             auto to = nodes->position(other);
                             if (!to) return;
                             g.out_targets.push_back(*to);
                             g.edge_ids.push_back(edge);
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

// The values by slot, a run of slots per hold of the property lock.
EdgeValues read_values(const core::LpgStore& store, const GraphSnapshot& g, std::string_view name,
                       double fallback) {
  constexpr size_t kRun = size_t{1} << 16;
  const size_t m = g.edge_count();
  std::vector<double> values(m, fallback);
  for (size_t run = 0; run < m; run += kRun) {
    const size_t len = std::min(kRun, m - run);
    store.visit_edge_property(std::span<const EdgeId>(g.edge_ids.data() + run, len), name,
                              [&](size_t i, const common::Value* v) {
                                if (v) values[run + i] = numeric_or(v, fallback);
                              });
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
  EdgeValues values = read_values(store, g, *name, fallback);
  cache->keep_values(g, *name, fallback, count, values);
  return values;
}

double read_edge_value(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                       double fallback) {
  if (!name || !store.is_edge_visible_at(edge, store.current_epoch())) return fallback;
  auto value = store.get_edge_property(edge, *name);
  return numeric_or(value ? &*value : nullptr, fallback);
}

}  // namespace velmora::algorithms
