#include "velmora/algorithms/store_snapshot.h"

#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {

GraphSnapshot build_snapshot(const core::LpgStore& store) {
  const common::EpochId epoch = store.current_epoch();
  GraphSnapshot g;
  auto nodes = std::make_shared<NodeIndex>(store.node_ids());
  const std::vector<NodeId>& ids = nodes->ids();
  const size_t n = ids.size();
  g.out_offsets.assign(n + 1, 0);
  for (size_t u = 0; u < n; ++u) {
    store.for_each_edge(ids[u], common::EdgeDirection::Outgoing, [&](NodeId other, EdgeId edge) {
      if (auto to = nodes->position(other)) {
        g.out_targets.push_back(*to);
        g.edge_ids.push_back(edge);
      }
    });
    g.out_offsets[u + 1] = static_cast<uint32_t>(g.out_targets.size());
  }
  // Edge visibility: ids come from a counter, so when they are dense one
  // pass in id order (cache-friendly) beats a lookup per adjacency entry.
  const uint64_t id_bound = store.next_edge_id().value;
  const bool dense = id_bound <= 4 * g.edge_ids.size() + 1024;
  std::vector<uint8_t> visible;
  if (dense) {
    visible.resize(id_bound);
    for (uint64_t e = 0; e < id_bound; ++e) visible[e] = store.is_edge_visible_at(EdgeId(e), epoch);
  }
  auto is_visible = [&](EdgeId e) {
    if (dense) return e.value < visible.size() && visible[e.value] != 0;
    return store.is_edge_visible_at(e, epoch);
  };
  uint32_t kept = 0;
  for (size_t u = 0; u < n; ++u) {
    const uint32_t begin = g.out_offsets[u], end = g.out_offsets[u + 1];
    g.out_offsets[u] = kept;
    for (uint32_t k = begin; k < end; ++k) {
      if (!is_visible(g.edge_ids[k])) continue;
      g.out_targets[kept] = g.out_targets[k];
      g.edge_ids[kept] = g.edge_ids[k];
      ++kept;
    }
  }
  g.out_offsets[n] = kept;
  g.out_targets.resize(kept);
  g.edge_ids.resize(kept);
  g.out_targets.shrink_to_fit();
  g.edge_ids.shrink_to_fit();
  g.nodes = std::move(nodes);
  return g;
}

double numeric_or(const common::Value* value, double fallback) {
  if (value == nullptr) return fallback;
  if (value->is(common::Value::Kind::Int64)) return static_cast<double>(value->as_int64());
  if (value->is(common::Value::Kind::Float64)) return value->as_float64();
  return fallback;
}

EdgeValues read_edge_values(const core::LpgStore& store, const GraphSnapshot& g,
                            std::optional<std::string_view> name, double fallback) {
  if (!name) return EdgeValues(fallback);
  std::vector<double> values(g.edge_count(), fallback);
  store.visit_edge_property(std::span<const EdgeId>(g.edge_ids), *name,
                            [&](size_t i, const common::Value* v) { values[i] = numeric_or(v, fallback); });
  return EdgeValues(std::move(values));
}

double read_edge_value(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                       double fallback) {
  if (!name || !store.is_edge_visible_at(edge, store.current_epoch())) return fallback;
  auto value = store.get_edge_property(edge, *name);
  return numeric_or(value ? &*value : nullptr, fallback);
}

}  // namespace velmora::algorithms
