/*
 * Each helper reads a slot's state bits first. kPresent separates a record from an empty or
 * retired slot, and kDeleted decides whether to look up a deletion epoch in node_deleted_ or
 * edge_deleted_, so a slot marked deleted with no map entry reads as not deleted. The visibility
 * tests reject a record stamped after the reading epoch before applying common's rules. The
 * transaction forms also let the writer see its own pending records, and they hide records it has
 * pending to delete. node_state and edge_state turn a slot into the states that note_node_state
 * and note_edge_state compare.
 */
#pragma once

// The small record helpers the store's sources share: visibility tests, an
// edge's ends, liveness and count states (callers hold the map's lock).
#include "velmora/core/graph/lpg_store.h"

namespace velmora::core {

inline const LpgStore::NodeSlot* LpgStore::live_node(NodeId id) const {
  const NodeSlot* s = nodes_.find(id.value);
  return s && (s->state & kPresent) ? s : nullptr;
}

inline const LpgStore::EdgeSlot* LpgStore::live_edge(EdgeId id) const {
  const EdgeSlot* s = edges_.find(id.value);
  return s && (s->state & kPresent) ? s : nullptr;
}

// The bit gates the hash probe, so an undeleted slot costs no lookup.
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

// The writer's own records pass the stamp test whatever their epoch. A deletion this transaction
// has pending hides the record from it alone, before the committed deletion epoch is consulted.
inline bool LpgStore::node_visible_for(NodeId id, const NodeSlot& s, EpochId epoch, TxId tx) const {
  const auto& stamp = stamp_of(s);
  if (stamp.tx != tx && stamp.epoch > epoch) return false;
  if (deleted_pending_by(pending_node_deletes_, id.value, tx)) return false;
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
  if (deleted_pending_by(pending_edge_deletes_, id.value, tx)) return false;
  return common::visible_for_tx(stamp.epoch, stamp.tx, edge_deleted_epoch(id, s), epoch, tx);
}

// Wide edges keep their ends and type in wide_edges_. If the bit is set but no entry is found, the
// slot's own fields are used.
inline LpgStore::EdgeEnds LpgStore::edge_ends(uint64_t id, const EdgeSlot& s) const {
  if (s.state & kWide) {
    auto it = wide_edges_.find(id);
    if (it != wide_edges_.end()) return {it->second.src, it->second.dst, it->second.type_id};
  }
  return {NodeId(s.src), NodeId(s.dst), s.type};
}

// As the live maps and counts see it: committed, not deleted.
inline bool LpgStore::node_is_live(NodeId id) const {
  const NodeSlot* s = nodes_.find(id.value);
  // A pending creation counts as not live, even for the transaction that wrote it.
  return s && (s->state & kPresent) && !(s->state & kDeleted) && !common::is_pending(stamp_of(*s).epoch);
}

inline std::span<const uint32_t> LpgStore::node_label_view(NodeId id) const {
  const NodeSlot* s = nodes_.find(id.value);
  // An absent record yields an empty span, so node_labels_held gives an empty set for it.
  if (!s || !(s->state & kPresent)) return {};
  return labels_of(*s);
}

inline LpgStore::LabelSet LpgStore::node_labels_held(NodeId id) const {
  const std::span<const uint32_t> labels = node_label_view(id);
  return LabelSet(labels.begin(), labels.end());
}

// The committed state: a pending creation counts as no record (pending
// deletions are not made on the record until the commit).
inline VisibleCounts::State LpgStore::node_state(uint64_t id, const NodeSlot& s) const noexcept {
  if (!(s.state & kPresent) || common::is_pending(stamp_of(s).epoch)) return {};
  return {true, stamp_of(s).epoch, node_deleted_epoch(id, s), labels_of(s), std::nullopt};
}

inline VisibleCounts::State LpgStore::edge_state(EdgeId id, const EdgeSlot& s) const noexcept {
  if (!(s.state & kPresent) || common::is_pending(stamp_of(s).epoch)) return {};
  // Edges carry no label groups; their type id fills the last field, which node states leave as
  // nullopt.
  return {true, stamp_of(s).epoch, edge_deleted_epoch(id, s), {}, edge_ends(id.value, s).type_id};
}

}  // namespace velmora::core
