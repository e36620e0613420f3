#include "velmora/execution/operator/mutation/graph_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/stop_request.h"

namespace velmora::execution {

using common::EdgeId;
using common::Error;
using common::NodeId;
using common::Result;
using common::Status;
using common::Value;

namespace {

// A batch is short enough that a reader waiting for it waits little, and
// long enough that handing the locks over costs the deletion little.
constexpr size_t kDeletionBatch = 256;

Error no_id_left(const char* what) {
  return Error::internal(std::string("No ") + what + " id is left: identifiers stay below 9223372036854775808");
}

void nothing_touched(std::vector<EntityRef>&) {}

// Sets the properties of a record just created, in order: copies of the
// values the change keeps, else the values themselves. When a set fails, the
// record is taken back (with the property columns only it filled) before the
// failure goes on.
template <class Set, class Discard, class DropColumn>
void set_all_or_discard(change::Properties& properties, bool copy, Set&& set, Discard&& discard,
                        DropColumn&& drop_column) {
  size_t done = 0;
  try {
    for (auto& [key, value] : properties) {
      if (copy) {
        set(key, Value(value));
      } else {
        set(key, std::move(value));
      }
      ++done;
    }
  } catch (...) {
    discard();
    for (size_t i = 0; i < done; ++i) drop_column(properties[i].first);
    throw;
  }
}

}  // namespace

Status GraphWriter::guarded_with(WriteFault& fault, TouchedEntities touched, bool creates,
                                 absl::FunctionRef<WriteOutcome()> apply) {
  fault.before_write();
  return recorder_.write(touched, creates, [&] {
    const WriteOutcome out = apply();
    fault.after_write();
    return out;
  });
}

bool GraphWriter::visible(EntityRef entity) const {
  return entity.is_edge ? store_.is_edge_visible(EdgeId(entity.id), view_.epoch, view_.tx)
                        : store_.is_node_visible(NodeId(entity.id), view_.epoch, view_.tx);
}

void GraphWriter::touch_end(std::vector<EntityRef>& out, NodeId end) const {
  if (end.value >= store_.next_node_id().value) return;
  EntityRef ref = EntityRef::node(end);
  // An end already deleted (an edge left by a direct delete) changes no more:
  // holding it would only make others' writes to it conflict.
  ref.check_only = !visible(ref);
  out.push_back(ref);
}

Result<NodeId> GraphWriter::create_node(std::span<const std::string> labels, change::Properties properties) {
  NodeId id = NodeId::invalid();
  Status st = guarded(nothing_touched, true, [&] {
    std::optional<change::NodeCreated> made;
    if (keep_) {
      made.emplace(change::NodeCreated{NodeId::invalid(), std::vector<std::string>(labels.begin(), labels.end()),
                                       std::move(properties), view_.epoch, view_.tx});
      recorder_.reserve_one();
    }
    id = store_.create_node_versioned(labels, view_.epoch, view_.tx);
    if (!id.is_valid()) return WriteOutcome{};
    set_all_or_discard(
        made ? made->properties : properties, keep_,
        [&](const std::string& key, Value value) { store_.set_created_node_property(id, key, std::move(value)); },
        [&] { store_.discard_created_node(id, view_.tx); },
        [&](const std::string& key) { store_.drop_node_property_key_if_unused(key, 1); });
    if (made) {
      made->id = id;
      recorder_.record(std::move(*made));
    }
    return WriteOutcome{true, EntityRef::node(id)};
  });
  VELMORA_TRY(std::move(st));
  if (!id.is_valid()) return no_id_left("node");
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
        if (!visible(EntityRef::node(end))) {
          missing = end;
          return WriteOutcome{};
        }
      }
    }
    std::optional<change::EdgeCreated> made;
    if (keep_) {
      made.emplace(change::EdgeCreated{EdgeId::invalid(), src, dst, std::string(edge_type), std::move(properties),
                                       view_.epoch, view_.tx});
      recorder_.reserve_one();
    }
    id = store_.create_edge_versioned(src, dst, edge_type, view_.epoch, view_.tx);
    if (!id.is_valid()) return WriteOutcome{};
    set_all_or_discard(
        made ? made->properties : properties, keep_,
        [&](const std::string& key, Value value) { store_.set_created_edge_property(id, key, std::move(value)); },
        [&] { store_.discard_created_edge(id, view_.tx); },
        [&](const std::string& key) { store_.drop_edge_property_key_if_unused(key, 1); });
    if (made) {
      made->id = id;
      recorder_.record(std::move(*made));
    }
    return WriteOutcome{true, EntityRef::edge(id)};
  });
  VELMORA_TRY(std::move(st));
  if (missing) return Error::node_not_found(*missing);
  if (!id.is_valid()) return no_id_left("edge");
  return id;
}

bool GraphWriter::delete_edge_step(EdgeId id) {
  recorder_.reserve_one();
  std::optional<core::EdgeRemoval> removal = store_.delete_edge_recorded(id, view_.epoch, view_.tx);
  // Unstamped: it was deleted already, at a later epoch than the view's.
  if (!removal || !removal->stamped) return false;
  if (keep_) recorder_.record(change::EdgeDeleted{id, view_.epoch, std::move(*removal)});
  return true;
}

void GraphWriter::node_deletion_touches(std::vector<EntityRef>& out, NodeId id, bool detach) const {
  if (!detach) {
    node_deletion_touches(out, id, false, {});
    return;
  }
  node_deletion_touches(out, id, true, store_.edges_from(id, common::EdgeDirection::Both));
}

void GraphWriter::node_deletion_touches(std::vector<EntityRef>& out, NodeId id, bool detach,
                                        std::span<const std::pair<NodeId, EdgeId>> entries) const {
  // With `detach` every edge at the node goes too, and with each edge the
  // adjacency of its other end changes.
  out.push_back(EntityRef::node(id));
  if (!detach) return;
  for (auto [other, edge] : entries) {
    if (!visible(EntityRef::edge(edge))) continue;
    out.push_back(EntityRef::edge(edge));
    touch_end(out, other);
  }
}

GraphWriter::NodeTargets GraphWriter::node_targets(std::span<const NodeId> ids, bool detach) const {
  NodeTargets t;
  std::vector<NodeId> seen(ids.begin(), ids.end());
  store_.retain_visible_nodes(seen, view_.epoch, view_.tx);
  // `seen` keeps the visible ids in their order (repeats too): matching it
  // against `ids` in order marks exactly the visible positions.
  t.visible.assign(ids.size(), 0);
  std::vector<size_t> at;  // at[j]: the position in `ids` of seen[j]
  at.reserve(seen.size());
  for (size_t k = 0, j = 0; k < ids.size() && j < seen.size(); ++k) {
    if (ids[k] != seen[j]) continue;
    t.visible[k] = 1;
    at.push_back(k);
    ++j;
  }
  t.first.assign(ids.size() + 1, 0);
  if (!detach || seen.empty()) return t;
  // Every node's outgoing entries come first, then every node's incoming
  // ones; sorted by node (stably), each node's run is edges_from's order.
  struct Found {
    size_t j;
    NodeId other;
    EdgeId edge;
  };
  std::vector<Found> found;
  store_.for_each_edge_of(seen, common::EdgeDirection::Both,
                          [&](size_t j, NodeId other, EdgeId edge) { found.push_back(Found{j, other, edge}); });
  std::vector<size_t> count(seen.size() + 1, 0);
  for (const Found& f : found) ++count[f.j + 1];
  for (size_t j = 0; j < seen.size(); ++j) count[j + 1] += count[j];
  t.entries.resize(found.size());
  std::vector<size_t> next(count.begin(), count.end() - 1);
  for (const Found& f : found) t.entries[next[f.j]++] = {f.other, f.edge};
  // By position in `ids`: an invisible node has no run.
  for (size_t j = 0; j < seen.size(); ++j) t.first[at[j] + 1] = count[j + 1] - count[j];
  for (size_t k = 0; k < ids.size(); ++k) t.first[k + 1] += t.first[k];
  return t;
}

std::vector<char> GraphWriter::visible_edges(std::span<const EdgeId> ids) const {
  std::vector<EdgeId> seen(ids.begin(), ids.end());
  store_.retain_visible_edges(seen, view_.epoch, view_.tx);
  std::vector<char> visible(ids.size(), 0);
  for (size_t k = 0, j = 0; k < ids.size() && j < seen.size(); ++k) {
    if (ids[k] != seen[j]) continue;
    visible[k] = 1;
    ++j;
  }
  return visible;
}

void GraphWriter::edge_deletion_touches(std::vector<EntityRef>& out, EdgeId id) const {
  out.push_back(EntityRef::edge(id));
  if (auto record = store_.get_edge_record(id, view_.epoch, view_.tx)) {
    touch_end(out, record->src);
    touch_end(out, record->dst);
  }
}

Result<bool> GraphWriter::delete_node(NodeId id, bool detach) {
  bool deleted = false;
  Status st = guarded([&](std::vector<EntityRef>& out) { node_deletion_touches(out, id, detach); }, false, [&] {
    if (!visible(EntityRef::node(id))) return WriteOutcome{};
    bool changed = false;
    if (detach) {
      // A self-loop is listed twice; the second time it is no longer visible.
      for (auto [other, edge] : store_.edges_from(id, common::EdgeDirection::Both)) changed |= delete_edge_step(edge);
    }
    recorder_.reserve_one();
    std::optional<core::NodeRemoval> removal = store_.delete_node_recorded(id, view_.epoch, view_.tx);
    if (removal && removal->stamped) {
      deleted = true;
      if (keep_) recorder_.record(change::NodeDeleted{id, view_.epoch, std::move(*removal)});
    }
    return WriteOutcome{changed || deleted, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  return deleted;
}

Result<bool> GraphWriter::delete_edge(EdgeId id) {
  bool deleted = false;
  Status st = guarded([&](std::vector<EntityRef>& out) { edge_deletion_touches(out, id); }, false, [&] {
    deleted = delete_edge_step(id);
    return WriteOutcome{deleted, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  return deleted;
}

Result<int64_t> GraphWriter::delete_nodes(std::span<const NodeId> ids, bool detach) {
  int64_t deleted = 0;
  for (size_t at = 0; at < ids.size(); at += kDeletionBatch) {
    // A chunk of deletions is long: a statement asked to stop stops between batches.
    if (stop_requested()) return stopped_error();
    VELMORA_ASSIGN_OR_RETURN(int64_t n, delete_node_batch(ids.subspan(at, std::min(kDeletionBatch, ids.size() - at)),
                                                          detach));
    deleted += n;
  }
  return deleted;
}

Result<int64_t> GraphWriter::delete_edges(std::span<const EdgeId> ids) {
  int64_t deleted = 0;
  for (size_t at = 0; at < ids.size(); at += kDeletionBatch) {
    if (stop_requested()) return stopped_error();
    VELMORA_ASSIGN_OR_RETURN(int64_t n, delete_edge_batch(ids.subspan(at, std::min(kDeletionBatch, ids.size() - at))));
    deleted += n;
  }
  return deleted;
}

Result<int64_t> GraphWriter::delete_node_batch(std::span<const NodeId> ids, bool detach) {
  // Each write is admitted (and its entities held) on its own, as one
  // delete_node would be; what it would delete is staged. Nothing else
  // writes meanwhile (writers are serialised), so what is visible now is
  // what the store deletes below.
  const NodeTargets targets = node_targets(ids, detach);
  Staged staged;
  staged.nodes.reserve(ids.size());
  staged.first_edge.reserve(ids.size() + 1);
  staged.edges.reserve(targets.entries.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    const NodeId id = ids[k];
    const auto entries = std::span(targets.entries).subspan(targets.first[k], targets.first[k + 1] - targets.first[k]);
    auto touches = [&](std::vector<EntityRef>& out) { node_deletion_touches(out, id, detach, entries); };
    Status st = guarded(touches, false, [&] {
      if (!targets.visible[k]) return WriteOutcome{};
      staged.first_edge.push_back(staged.edges.size());
      for (auto [other, edge] : entries) staged.edges.push_back(edge);
      staged.nodes.push_back(id);
      return WriteOutcome{true, std::nullopt};
    });
    // Nothing staged has changed the store yet: a refused write leaves it as it was.
    VELMORA_TRY(std::move(st));
  }
  staged.first_edge.push_back(staged.edges.size());
  return apply_deletions(staged).second;
}

Result<int64_t> GraphWriter::delete_edge_batch(std::span<const EdgeId> ids) {
  const std::vector<char> seen = visible_edges(ids);
  Staged staged;
  staged.edges.reserve(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    const EdgeId id = ids[k];
    Status st = guarded([&](std::vector<EntityRef>& out) { edge_deletion_touches(out, id); }, false, [&] {
      if (!seen[k]) return WriteOutcome{};
      staged.edges.push_back(id);
      return WriteOutcome{true, std::nullopt};
    });
    VELMORA_TRY(std::move(st));
  }
  return apply_deletions(staged).first;
}

std::pair<int64_t, int64_t> GraphWriter::apply_deletions(const Staged& staged) {
  const auto& [nodes, edges, first_edge] = staged;
  // Room for every change first: recording then cannot fail.
  recorder_.reserve_more(edges.size() + nodes.size());
  std::vector<std::optional<core::EdgeRemoval>> edge_removals;
  std::vector<std::optional<core::NodeRemoval>> node_removals;
  std::pair<int64_t, int64_t> deleted{0, 0};
  // Unstamped removals: deleted already, at a later epoch than the view's.
  auto record_edges = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < edge_removals.size(); ++i) {
      auto& r = edge_removals[i];
      if (!r || !r->stamped) continue;
      ++deleted.first;
      if (keep_) recorder_.record(change::EdgeDeleted{edges[i], view_.epoch, std::move(*r)});
    }
  };
  // In the order one deletion after another gives: each node after its edges.
  auto record = [&] {
    if (nodes.empty()) {
      record_edges(0, edges.size());
    } else {
      for (size_t k = 0; k < nodes.size(); ++k) {
        record_edges(first_edge[k], first_edge[k + 1]);
        if (k >= node_removals.size()) continue;
        auto& r = node_removals[k];
        if (!r || !r->stamped) continue;
        ++deleted.second;
        if (keep_) recorder_.record(change::NodeDeleted{nodes[k], view_.epoch, std::move(*r)});
      }
    }
  };
  try {
    // Every edge first, then the nodes: no reader finds a node deleted while an edge at it is not.
    if (!edges.empty()) store_.delete_edges_recorded(edges, view_.epoch, view_.tx, edge_removals);
    if (!nodes.empty()) store_.delete_nodes_recorded(nodes, view_.epoch, view_.tx, node_removals);
  } catch (...) {
    record();  // what the store did before the failure, so that it can be undone
    throw;
  }
  record();
  return deleted;
}

Result<bool> GraphWriter::set_property(EntityRef entity, std::string_view key, Value value) {
  bool stored = false;
  Status st = guarded([&](std::vector<EntityRef>& out) { out.push_back(entity); }, false, [&] {
    if (!visible(entity)) return WriteOutcome{};
    stored = true;
    const core::VersionStamp stamp = store_.write_stamp(view_.epoch, view_.tx);
    if (!keep_) {
      if (entity.is_edge) {
        store_.set_edge_property(EdgeId(entity.id), key, std::move(value), stamp);
      } else {
        store_.set_node_property(NodeId(entity.id), key, std::move(value), stamp);
      }
      return WriteOutcome{true, std::nullopt};
    }
    change::PropertyWritten made{entity.is_edge, entity.id, std::string(key), std::move(value), std::nullopt};
    recorder_.reserve_one();
    made.previous = entity.is_edge ? store_.exchange_edge_property(EdgeId(entity.id), key, made.value, stamp)
                                   : store_.exchange_node_property(NodeId(entity.id), key, made.value, stamp);
    recorder_.record(std::move(made));
    return WriteOutcome{true, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  return stored;
}

Result<std::optional<Value>> GraphWriter::remove_property(EntityRef entity, std::string_view key) {
  std::optional<Value> removed;
  Status st = guarded([&](std::vector<EntityRef>& out) { out.push_back(entity); }, false, [&] {
    if (!visible(entity)) return WriteOutcome{};
    std::optional<change::PropertyRemoved> made;
    if (keep_) {
      made.emplace(change::PropertyRemoved{entity.is_edge, entity.id, std::string(key), Value()});
      recorder_.reserve_one();
    }
    const core::VersionStamp stamp = store_.write_stamp(view_.epoch, view_.tx);
    removed = entity.is_edge ? store_.remove_edge_property(EdgeId(entity.id), key, stamp)
                             : store_.remove_node_property(NodeId(entity.id), key, stamp);
    if (!removed) return WriteOutcome{};
    if (made) {
      made->previous = *removed;
      recorder_.record(std::move(*made));
    }
    return WriteOutcome{true, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  return removed;
}

Result<bool> GraphWriter::change_label(NodeId id, std::string_view label, bool add) {
  bool changed = false;
  Status st = guarded([&](std::vector<EntityRef>& out) { out.push_back(EntityRef::node(id)); }, false, [&] {
    std::optional<Change> made;
    if (keep_) {
      if (add) {
        made.emplace(change::LabelAdded{id, std::string(label)});
      } else {
        made.emplace(change::LabelRemoved{id, std::string(label)});
      }
      recorder_.reserve_one();
    }
    changed = add ? store_.add_label(id, label, view_.epoch, view_.tx)
                  : store_.remove_label(id, label, view_.epoch, view_.tx);
    if (changed && made) recorder_.record(std::move(*made));
    return WriteOutcome{changed, std::nullopt};
  });
  VELMORA_TRY(std::move(st));
  return changed;
}

}  // namespace velmora::execution
