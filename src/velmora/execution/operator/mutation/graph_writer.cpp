#include "velmora/execution/operator/mutation/graph_writer.h"

#include <utility>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::EdgeId;
using common::Error;
using common::NodeId;
using common::Result;
using common::Status;
using common::Value;

namespace {

Error no_id_left(const char* what) {
  return Error::internal(std::string("No ") + what + " id is left: identifiers stay below 9223372036854775808");
}

void nothing_touched(std::vector<EntityRef>&) {}

// Hands each property to `put`: copies where the change keeps them for its
// report, moved values otherwise.
template <class Put>
void put_properties(change::Properties& properties, bool keep, Put&& put) {
  for (auto& [key, value] : properties) {
    if (keep) {
      put(key, value);
    } else {
      put(key, std::move(value));
    }
  }
}

}  // namespace

bool GraphWriter::visible(EntityRef entity) const {
  return entity.is_edge ? store_.is_edge_visible(EdgeId(entity.id), epoch_, tx_)
                        : store_.is_node_visible(NodeId(entity.id), epoch_, tx_);
}

void GraphWriter::touch_end(std::vector<EntityRef>& out, NodeId end) const {
  if (end.value < store_.next_node_id().value) out.push_back(EntityRef::node(end));
}

Result<NodeId> GraphWriter::create_node(std::span<const std::string> labels, change::Properties properties) {
  NodeId id = NodeId::invalid();
  Status st = guarded(nothing_touched, true, [&] {
    id = store_.create_node_versioned(labels, epoch_, tx_);
    if (!id.is_valid()) return WriteOutcome{};
    put_properties(properties, keep_, [&](const std::string& key, auto&& value) {
      store_.set_node_property(id, key, std::forward<decltype(value)>(value));
    });
    return WriteOutcome{true, EntityRef::node(id)};
  });
  VELMORA_TRY(std::move(st));
  if (!id.is_valid()) return no_id_left("node");
  if (keep_) {
    report(change::NodeCreated{id, std::vector<std::string>(labels.begin(), labels.end()), std::move(properties),
                               epoch_, tx_});
  }
  return id;
}

Result<EdgeId> GraphWriter::create_edge(NodeId src, NodeId dst, std::string_view edge_type,
                                        change::Properties properties, bool require_ends) {
  EdgeId id = EdgeId::invalid();
  std::optional<NodeId> missing;
  auto ends = [&](std::vector<EntityRef>& out) {
    touch_end(out, src);
    touch_end(out, dst);
  };
  Status st = guarded(ends, true, [&] {
    if (require_ends) {
      for (NodeId end : {src, dst}) {
        if (!store_.is_node_visible(end, epoch_, tx_)) {
          missing = end;
          return WriteOutcome{};
        }
      }
    }
    id = store_.create_edge_versioned(src, dst, edge_type, epoch_, tx_);
    if (!id.is_valid()) return WriteOutcome{};
    put_properties(properties, keep_, [&](const std::string& key, auto&& value) {
      store_.set_edge_property(id, key, std::forward<decltype(value)>(value));
    });
    return WriteOutcome{true, EntityRef::edge(id)};
  });
  VELMORA_TRY(std::move(st));
  if (missing) return Error::node_not_found(*missing);
  if (!id.is_valid()) return no_id_left("edge");
  if (keep_) report(change::EdgeCreated{id, src, dst, std::string(edge_type), std::move(properties), epoch_, tx_});
  return id;
}

Result<bool> GraphWriter::delete_node(NodeId id, bool detach) {
  std::vector<std::pair<EdgeId, core::EdgeRemoval>> edges;
  std::optional<core::NodeRemoval> removal;
  // With `detach` the node's visible edges go too, and with each edge the
  // adjacency of its other end changes.
  auto touched = [&](std::vector<EntityRef>& out) {
    out.push_back(EntityRef::node(id));
    if (!detach) return;
    for (auto [other, edge] : store_.edges_from(id, common::EdgeDirection::Both)) {
      if (!store_.is_edge_visible_at(edge, epoch_)) continue;
      out.push_back(EntityRef::edge(edge));
      touch_end(out, other);
    }
  };
  Status st = guarded(touched, false, [&] {
    if (detach) edges = store_.delete_node_edges_recorded(id, epoch_);
    removal = store_.delete_node_recorded(id, epoch_);
    return WriteOutcome{removal.has_value() || !edges.empty(), std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  if (keep_) {
    for (auto& [edge, r] : edges) report(change::EdgeDeleted{edge, epoch_, std::move(r)});
    if (removal) report(change::NodeDeleted{id, epoch_, std::move(*removal)});
  }
  return removal.has_value();
}

Result<bool> GraphWriter::delete_edge(EdgeId id) {
  std::optional<core::EdgeRemoval> removal;
  auto touched = [&](std::vector<EntityRef>& out) {
    out.push_back(EntityRef::edge(id));
    if (auto record = store_.get_edge_record_at(id, epoch_)) {
      touch_end(out, record->src);
      touch_end(out, record->dst);
    }
  };
  Status st = guarded(touched, false, [&] {
    removal = store_.delete_edge_recorded(id, epoch_);
    return WriteOutcome{removal.has_value(), std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  if (removal && keep_) report(change::EdgeDeleted{id, epoch_, std::move(*removal)});
  return removal.has_value();
}

Result<bool> GraphWriter::set_property(EntityRef entity, std::string_view key, Value value) {
  bool stored = false;
  std::optional<Value> previous;
  Status st = guarded([&](std::vector<EntityRef>& out) { out.push_back(entity); }, false, [&] {
    if (!visible(entity)) return WriteOutcome{};
    stored = true;
    if (!keep_) {
      if (entity.is_edge) {
        store_.set_edge_property(EdgeId(entity.id), key, std::move(value));
      } else {
        store_.set_node_property(NodeId(entity.id), key, std::move(value));
      }
    } else {
      previous = entity.is_edge ? store_.exchange_edge_property(EdgeId(entity.id), key, value)
                                : store_.exchange_node_property(NodeId(entity.id), key, value);
    }
    return WriteOutcome{true, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  if (stored && keep_) {
    report(change::PropertyWritten{entity.is_edge, entity.id, std::string(key), std::move(value), std::move(previous)});
  }
  return stored;
}

Result<std::optional<Value>> GraphWriter::remove_property(EntityRef entity, std::string_view key) {
  std::optional<Value> removed;
  Status st = guarded([&](std::vector<EntityRef>& out) { out.push_back(entity); }, false, [&] {
    if (!visible(entity)) return WriteOutcome{};
    removed = entity.is_edge ? store_.remove_edge_property(EdgeId(entity.id), key)
                             : store_.remove_node_property(NodeId(entity.id), key);
    return WriteOutcome{removed.has_value(), std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  if (removed && keep_) report(change::PropertyRemoved{entity.is_edge, entity.id, std::string(key), *removed});
  return removed;
}

Result<bool> GraphWriter::change_label(NodeId id, std::string_view label, bool add) {
  bool changed = false;
  Status st = guarded([&](std::vector<EntityRef>& out) { out.push_back(EntityRef::node(id)); }, false, [&] {
    changed = add ? store_.add_label(id, label) : store_.remove_label(id, label);
    return WriteOutcome{changed, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  if (changed && keep_) {
    if (add) {
      report(change::LabelAdded{id, std::string(label)});
    } else {
      report(change::LabelRemoved{id, std::string(label)});
    }
  }
  return changed;
}

}  // namespace velmora::execution
