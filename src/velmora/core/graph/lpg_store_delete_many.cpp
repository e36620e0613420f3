// Deletion of many nodes or edges, each store lock taken once for the list.
#include <mutex>

#include "velmora/core/graph/lpg_store_records.h"

namespace velmora::core {

namespace {

// How far ahead the loops fetch the deletion-epoch map's entries for the ids
// they will delete (the map is keyed by id: neighbouring ids sit far apart).
constexpr size_t kAhead = 8;

// The deletions that stamped their record (the others found it deleted
// already, at a later epoch), with their epochs.
// The stamps of the values deletions at `epochs` take out: readers before
// a deletion's epoch still read them.
std::vector<VersionStamp> deletion_stamps(const std::vector<EpochId>& epochs, std::optional<TxId> tx) {
  std::vector<VersionStamp> out;
  out.reserve(epochs.size());
  for (EpochId e : epochs) out.push_back(VersionStamp{e, tx.value_or(common::kSystemTx)});
  return out;
}

struct Stamped {
  std::vector<uint64_t> ids;
  std::vector<EpochId> epochs;
};

template <class Id, class Removal>
Stamped stamped_ones(const std::vector<Id>& deleted, const std::vector<size_t>& at,
                     const std::vector<EpochId>& epochs, const std::vector<std::optional<Removal>>& out) {
  Stamped s;
  s.ids.reserve(deleted.size());
  s.epochs.reserve(deleted.size());
  for (size_t k = 0; k < deleted.size(); ++k) {
    if (!out[at[k]]->stamped) continue;
    s.ids.push_back(deleted[k].value);
    s.epochs.push_back(epochs[k]);
  }
  return s;
}

}  // namespace

void LpgStore::delete_nodes_recorded(std::span<const NodeId> ids, EpochId epoch, std::optional<TxId> tx,
                                     std::vector<std::optional<NodeRemoval>>& out) {
  out.clear();
  out.resize(ids.size());
  std::vector<NodeId> deleted;  // the ones whose labels and properties go
  std::vector<size_t> at;       // their positions in `ids`
  std::vector<EpochId> epochs;  // their deletion epochs
  deleted.reserve(ids.size());
  at.reserve(ids.size());
  epochs.reserve(ids.size());
  const bool pending = writes_pending(tx);
  {
    std::shared_lock adjacency(forward_.lock());  // for dead_ends_
    std::unique_lock nodes(nodes_lock_);
    std::unique_lock labels(labels_lock_);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i + kAhead < ids.size()) node_deleted_.prefetch(ids[i + kAhead].value);
      NodeRemoval removal;
      EpochId at_epoch = epoch;
      if (!delete_node_held(ids[i], at_epoch, tx, removal, &removal.label_ids, pending)) continue;
      out[i] = std::move(removal);
      if (pending) continue;  // nothing removed until the commit
      deleted.push_back(ids[i]);
      at.push_back(i);
      epochs.push_back(at_epoch);
    }
  }
  if (deleted.empty()) return;
  node_props_.remove_all_each(
      std::span<const NodeId>(deleted),
      [&](size_t k, std::vector<common::MapEntry> values) { out[at[k]]->properties = std::move(values); },
      deletion_stamps(epochs, tx));
  refresh_equality(deleted);
  note_graph_change();
  // Recorded deletions may still be undone: each is kept until its writer is done.
  const Stamped held = stamped_ones(deleted, at, epochs, out);
  note_held_deletions(tx.value_or(common::kSystemTx), true, held.ids, held.epochs);
}

void LpgStore::delete_edges_recorded(std::span<const EdgeId> ids, EpochId epoch, std::optional<TxId> tx,
                                     std::vector<std::optional<EdgeRemoval>>& out) {
  out.clear();
  out.resize(ids.size());
  std::vector<EdgeId> deleted;
  std::vector<size_t> at;
  std::vector<EpochId> epochs;
  deleted.reserve(ids.size());
  at.reserve(ids.size());
  epochs.reserve(ids.size());
  const bool pending = writes_pending(tx);
  {
    // As for one edge: records and adjacency marks change together.
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_);
    std::shared_lock labels(labels_lock_);
    std::unique_lock edges(edges_lock_);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i + kAhead < ids.size()) edge_deleted_.prefetch(ids[i + kAhead].value);
      EdgeRemoval removal;
      EpochId at_epoch = epoch;
      if (!delete_edge_held(ids[i], at_epoch, tx, removal, pending)) continue;
      out[i] = std::move(removal);
      if (pending) continue;
      deleted.push_back(ids[i]);
      at.push_back(i);
      epochs.push_back(at_epoch);
    }
  }
  if (deleted.empty()) return;
  edge_props_.remove_all_each(
      std::span<const EdgeId>(deleted),
      [&](size_t k, std::vector<common::MapEntry> values) { out[at[k]]->properties = std::move(values); },
      deletion_stamps(epochs, tx));
  note_graph_change();
  note_edge_property_change();
  const Stamped held = stamped_ones(deleted, at, epochs, out);
  note_held_deletions(tx.value_or(common::kSystemTx), false, held.ids, held.epochs);
}

}  // namespace velmora::core
