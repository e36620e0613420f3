#include "velmora/algorithms/store_snapshot.h"

#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {

GraphSnapshot build_snapshot(const core::LpgStore& store) {
  const common::EpochId epoch = store.current_epoch();
  SnapshotBuilder builder(store.node_ids());
  const std::vector<NodeId>& ids = builder.nodes().ids();
  for (size_t u = 0; u < ids.size(); ++u) {
    store.for_each_edge(ids[u], core::kDirOutgoing, [&](NodeId other, EdgeId edge) {
      auto to = builder.nodes().position(other);
      if (to && store.is_edge_visible_at(edge, epoch)) builder.add_edge(static_cast<Pos>(u), *to, edge);
    });
  }
  return std::move(builder).finish();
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
