// Reads of single records, id lists, labels and dictionary names.
#include "velmora/core/graph/lpg_store_records.h"

#include <algorithm>
#include <mutex>

namespace velmora::core {

using common::EdgeRecord;
using common::SharedString;
using common::Value;

// ---- Snapshot reads ----

namespace {

// A node's labels come by name: ids follow the order names were first
// interned, which differs between a live database (where rolled-back work
// interned names too) and the same database reopened.
void sort_names(std::vector<SharedString>& names) {
  // Zero or one name is already in order.
  if (names.size() > 1) std::sort(names.begin(), names.end());
}

}  // namespace

LpgStore::LabelSet LpgStore::labels_at(uint64_t id, const NodeSlot& slot, const common::ReadView& view) const {
  // Starts from the labels the slot holds now; label_versions_ then adjusts the copy to what the
  // view reads, using the before-images kept for this node.
  const auto now = labels_of(slot);
  LabelSet out(now.begin(), now.end());
  label_versions_.labels_at(id, out, view);
  return out;
}

Node LpgStore::build_node(NodeId id, const NodeSlot& slot, const common::ReadView& view) const {
  Node node;
  node.id = id;
  // The names are read inside with_names, and the labels lock is taken within it, so the ids and
  // the names they index are read together.
  labels_dict_.with_names([&](const std::vector<SharedString>& names) {
    std::shared_lock labels(labels_lock_);
    const LabelSet ids = labels_at(id.value, slot, view);
    node.labels.reserve(ids.size());
    for (uint32_t l : ids)
      if (l < names.size()) node.labels.push_back(names[l]);
    sort_names(node.labels);
    // Properties are read at the same view as the labels, so a node is built from one consistent
    // version.
    node.properties = node_props_.get_all(id, &view);
    return 0;
  });
  return node;
}

std::optional<Node> LpgStore::get_node_at_epoch(NodeId id, EpochId epoch) const {
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  // An epoch-only read uses kSystemTx, so no transaction's pending writes are seen.
  if (!s || !node_visible_at(id, *s, epoch)) return std::nullopt;
  return build_node(id, *s, common::ReadView{epoch, common::kSystemTx});
}

std::optional<Node> LpgStore::get_node_versioned(NodeId id, EpochId epoch, TxId tx) const {
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  if (!s || !node_visible_for(id, *s, epoch, tx)) return std::nullopt;
  return build_node(id, *s, common::ReadView{epoch, tx});
}

std::optional<Edge> LpgStore::build_edge(EdgeId id, const EdgeSlot& slot, const common::ReadView& view) const {
  const EdgeEnds ends = edge_ends(id.value, slot);
  // An edge whose type id has no name yields no edge at all.
  auto type = edge_types_.name(ends.type_id);
  if (!type) return std::nullopt;
  return Edge{id, std::move(*type), ends.src, ends.dst, edge_props_.get_all(id, &view)};
}

std::optional<Edge> LpgStore::get_edge_at_epoch(EdgeId id, EpochId epoch) const {
  std::shared_lock edges(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_at(id, *s, epoch)) return std::nullopt;
  return build_edge(id, *s, common::ReadView{epoch, common::kSystemTx});
}

std::optional<Edge> LpgStore::get_edge_versioned(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock edges(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_for(id, *s, epoch, tx)) return std::nullopt;
  return build_edge(id, *s, common::ReadView{epoch, tx});
}

std::vector<NodeId> LpgStore::node_ids() const { return node_ids_at(current_epoch()); }

std::vector<NodeId> LpgStore::node_ids_at(EpochId epoch) const {
  std::vector<NodeId> out;
  std::shared_lock guard(nodes_lock_);
  nodes_.for_each([&](uint64_t id, const NodeSlot& s) {
    // Only present slots visible at the epoch are listed, in for_each order.
    if ((s.state & kPresent) && node_visible_at(NodeId(id), s, epoch)) out.emplace_back(id);
  });
  return out;
}

std::vector<NodeId> LpgStore::node_ids_visible(EpochId epoch, TxId tx) const {
  std::vector<NodeId> out;
  std::shared_lock guard(nodes_lock_);
  // The live map settles most nodes without reading their records (not for
  // a transaction with pending work: the map follows committed states).
  const LiveMap::Reader live = sees_pending(tx) ? LiveMap::Reader() : LiveMap::Reader(live_nodes_, epoch);
  auto visit = [&](uint64_t id, const NodeSlot& s) {
    // The live map can only say yes for sure; when it cannot, the slot's state and visibility
    // decide.
    if (live.surely_visible(id) || ((s.state & kPresent) && node_visible_for(NodeId(id), s, epoch, tx))) out.emplace_back(id);
  };
  // In id order as for_each goes: a word of the map whose 64 ids are all
  // surely visible is taken whole.
  static_assert(LiveMap::kSegmentBits == 12);
  // Whole 4096-id segments below dense_limit are walked here; a segment with no slots is skipped.
  const uint64_t segments = nodes_.dense_limit() >> LiveMap::kSegmentBits;
  for (uint64_t seg = 0; seg < segments; ++seg) {
    const NodeSlot* slots = nodes_.segment(seg);
    if (!slots) continue;
    const uint64_t base = seg << LiveMap::kSegmentBits;
    for (uint64_t at = 0; at < LiveMap::kSegmentSize; at += 64) {
      // A word of all ones means all 64 ids are surely visible, so they are appended without
      // reading their slots.
      if (live.surely_visible_word(base + at) == ~uint64_t{0}) {
        for (uint64_t i = 0; i < 64; ++i) out.emplace_back(base + at + i);
        continue;
      }
      for (uint64_t i = at; i < at + 64; ++i) visit(base + i, slots[i]);
    }
  }
  // Ids outside the dense segments come last, through the same visit test.
  nodes_.for_each_sparse(visit);
  return out;
}

void LpgStore::edge_visibility_at(EpochId epoch, std::span<uint64_t> bits) const {
  // Every word is cleared first, so only visible edges end up set. The limit is 64 ids per word:
  // three words give a limit of 192, and edges at or past it are never marked.
  std::fill(bits.begin(), bits.end(), 0);
  const uint64_t limit = uint64_t{bits.size()} * 64;
  auto mark = [&](uint64_t id, const EdgeSlot& s) {
    // Id 130 sets bit 2 (130 & 63) of word 2 (130 >> 6).
    if ((s.state & kPresent) && edge_visible_at(EdgeId(id), s, epoch)) bits[id >> 6] |= uint64_t{1} << (id & 63);
  };
  // Runs of ids per lock hold, so a long pass does not keep writers waiting.
  constexpr uint64_t kRun = uint64_t{1} << 16;
  // The lock is released between runs, so edges may change between one run of 65536 ids and the
  // next.
  for (uint64_t lo = 0; lo < limit; lo += kRun) {
    std::shared_lock guard(edges_lock_);
    edges_.for_each_dense_in(lo, std::min(limit, lo + kRun), mark);
  }
  std::shared_lock guard(edges_lock_);
  // Sparse ids are filtered against the limit, since they are not bounded by the dense walk.
  edges_.for_each_sparse([&](uint64_t id, const EdgeSlot& s) {
    if (id < limit) mark(id, s);
  });
}

std::vector<NodeId> LpgStore::nodes_by_label(std::string_view label) const {
  std::vector<NodeId> out;
  // An unknown label gives an empty list without taking the labels lock.
  auto id = labels_dict_.find(label);
  if (!id) return out;
  std::shared_lock guard(labels_lock_);
  // A label id past the index has no members.
  if (*id >= label_index_.size()) return out;
  out.reserve(label_index_[*id].size());
  label_index_[*id].for_each([&out](uint64_t n) { out.emplace_back(n); });
  return out;
}

std::vector<NodeId> LpgStore::nodes_by_label(std::string_view label, const common::ReadView& view) const {
  std::vector<NodeId> out;
  auto id = labels_dict_.find(label);
  if (!id) return out;
  std::shared_lock guard(labels_lock_);
  // With no before-images for the label, index membership alone decides and the result stays in
  // index order.
  const bool versioned = label_versions_.any(*id);
  if (*id < label_index_.size()) {
    out.reserve(label_index_[*id].size());
    label_index_[*id].for_each([&](uint64_t n) {
      // Current members are kept only if the view still reads the label on them.
      if (!versioned || label_versions_.present_at(n, *id, true, view)) out.emplace_back(n);
    });
  }
  if (!versioned) return out;
  // Nodes with before-images that no longer carry the label are added when the view reads it on
  // them.
  label_versions_.for_each_node_in(*id, 0, ~uint64_t{0}, [&](uint64_t n) {
    const bool now = *id < label_index_.size() && label_index_[*id].contains(n);
    if (!now && label_versions_.present_at(n, *id, false, view)) out.emplace_back(n);
  });
  // The two passes append separately, so the result is sorted into id order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<NodeRange> LpgStore::label_ranges(uint32_t label_id, size_t size) const {
  std::vector<NodeRange> out;
  std::shared_lock guard(labels_lock_);
  if (label_id < label_index_.size()) {
    label_index_[label_id].ranges(size, [&out](uint64_t lo, uint64_t hi, size_t members) {
      out.push_back(NodeRange{lo, hi, members});
    });
  }
  if (!label_versions_.any(label_id)) return out;
  // Nodes that carried the label at some view but carry it no more are
  // listed too: the ranges cover both, overlapping ones joined.
  label_versions_.ranges(label_id, size, [&out](uint64_t lo, uint64_t hi, size_t members) {
    out.push_back(NodeRange{lo, hi, members});
  });
  // Ranges from the index and from before-images are sorted by start and joined where they
  // overlap. For example, [0,100) with 5 members and [50,200) with 3 become [0,200) with 8.
  std::sort(out.begin(), out.end(), [](const NodeRange& a, const NodeRange& b) { return a.lo < b.lo; });
  std::vector<NodeRange> joined;
  for (const NodeRange& r : out) {
    if (!joined.empty() && r.lo < joined.back().hi) {
      joined.back().hi = std::max(joined.back().hi, r.hi);
      joined.back().members += r.members;
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}

void LpgStore::nodes_by_label_in(uint32_t label_id, const NodeRange& range, std::vector<NodeId>& out) const {
  std::shared_lock guard(labels_lock_);
  if (label_id >= label_index_.size()) return;
  // Only current members in [lo, hi) are appended; no view is applied.
  label_index_[label_id].for_each_in(range.lo, range.hi, [&out](uint64_t n) { out.emplace_back(n); });
}

void LpgStore::nodes_by_label_in(uint32_t label_id, const NodeRange& range, std::vector<NodeId>& out,
                                 const common::ReadView& view) const {
  std::shared_lock guard(labels_lock_);
  // Null when the label has no index entry; a label may still have before-images then.
  const IdSet* members = label_id < label_index_.size() ? &label_index_[label_id] : nullptr;
  if (!label_versions_.any(label_id)) {
    if (members) members->for_each_in(range.lo, range.hi, [&out](uint64_t n) { out.emplace_back(n); });
    return;
  }
  // The members that carried the label at the view, then those that carried
  // it there but not now, merged in id order.
  const size_t first = out.size();
  if (members) {
    members->for_each_in(range.lo, range.hi, [&](uint64_t n) {
      if (label_versions_.present_at(n, label_id, true, view)) out.emplace_back(n);
    });
  }
  const size_t listed = out.size();
  label_versions_.for_each_node_in(label_id, range.lo, range.hi, [&](uint64_t n) {
    const bool now = members && members->contains(n);
    if (!now && label_versions_.present_at(n, label_id, false, view)) out.emplace_back(n);
  });
  // The merge runs only when the second pass added ids. Earlier contents of out before first are
  // left untouched.
  if (out.size() != listed)
    std::inplace_merge(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(listed), out.end());
}

std::vector<std::pair<NodeId, EdgeId>> LpgStore::edges_from(NodeId node, EdgeDirection direction) const {
  std::vector<std::pair<NodeId, EdgeId>> out;
  // Outgoing pairs come first, then incoming ones appended. With no backward index, an
  // incoming-only request returns nothing.
  if (direction != EdgeDirection::Incoming) out = forward_.edges_from(node);
  if (direction != EdgeDirection::Outgoing && backward_) {
    auto in = backward_->edges_from(node);
    out.insert(out.end(), in.begin(), in.end());
  }
  return out;
}

// ---- Hot-path reads ----

bool LpgStore::is_node_visible(NodeId id, EpochId epoch, TxId tx) const {
  std::shared_lock guard(nodes_lock_);
  const NodeSlot* s = live_node(id);
  return s && node_visible_for(id, *s, epoch, tx);
}

void LpgStore::retain_visible_nodes(std::vector<NodeId>& ids, EpochId epoch, TxId tx) const {
  // Runs of ids per lock hold, so a long list does not keep writers waiting.
  constexpr size_t kRun = 4096;
  // A transaction with pending work bypasses the live map, which follows only committed states.
  const bool own = sees_pending(tx);
  auto kept = ids.begin();
  // Kept ids are compacted toward the front in their original order, and the tail is erased at the
  // end. The lock is held for at most 4096 ids at a time.
  for (auto run = ids.begin(); run != ids.end();) {
    const auto run_end = run + static_cast<std::ptrdiff_t>(std::min<size_t>(kRun, static_cast<size_t>(ids.end() - run)));
    std::shared_lock guard(nodes_lock_);
    for (; run != run_end; ++run) {
      // The live map settles most ids without reading their records.
      if (!own && live_nodes_.surely_visible(run->value, epoch)) {
        *kept++ = *run;
        continue;
      }
      const NodeSlot* s = live_node(*run);
      if (s && node_visible_for(*run, *s, epoch, tx)) *kept++ = *run;
    }
  }
  ids.erase(kept, ids.end());
}

void LpgStore::retain_visible_edges(std::vector<EdgeId>& ids, EpochId epoch, TxId tx) const {
  constexpr size_t kRun = 4096;  // as for nodes
  const bool own = sees_pending(tx);
  auto kept = ids.begin();
  for (auto run = ids.begin(); run != ids.end();) {
    const auto run_end = run + static_cast<std::ptrdiff_t>(std::min<size_t>(kRun, static_cast<size_t>(ids.end() - run)));
    std::shared_lock guard(edges_lock_);
    for (; run != run_end; ++run) {
      // The same rule as for nodes: the live map short-cuts only when the transaction has no
      // pending writes.
      if (!own && live_edges_.surely_visible(run->value, epoch)) {
        *kept++ = *run;
        continue;
      }
      const EdgeSlot* s = live_edge(*run);
      if (s && edge_visible_for(*run, *s, epoch, tx)) *kept++ = *run;
    }
  }
  ids.erase(kept, ids.end());
}

bool LpgStore::is_node_visible_at(NodeId id, EpochId epoch) const {
  std::shared_lock guard(nodes_lock_);
  const NodeSlot* s = live_node(id);
  return s && node_visible_at(id, *s, epoch);
}

bool LpgStore::is_edge_visible(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  return s && edge_visible_for(id, *s, epoch, tx);
}

bool LpgStore::is_edge_visible_at(EdgeId id, EpochId epoch) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  return s && edge_visible_at(id, *s, epoch);
}

std::optional<EdgeRecord> LpgStore::get_edge_record(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_for(id, *s, epoch, tx)) return std::nullopt;
  const EdgeEnds ends = edge_ends(id.value, *s);
  // The record carries the epoch from the slot's stamp along with the ends and type.
  return EdgeRecord{id, ends.src, ends.dst, ends.type_id, stamp_of(*s).epoch};
}

std::optional<EdgeRecord> LpgStore::get_edge_record_at(EdgeId id, EpochId epoch) const {
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_at(id, *s, epoch)) return std::nullopt;
  const EdgeEnds ends = edge_ends(id.value, *s);
  return EdgeRecord{id, ends.src, ends.dst, ends.type_id, stamp_of(*s).epoch};
}

std::optional<Value> LpgStore::get_node_property(NodeId id, std::string_view key) const {
  // With no view, the property map is read without a version filter.
  return node_props_.get(id, key);
}

std::optional<Value> LpgStore::get_edge_property(EdgeId id, std::string_view key) const {
  return edge_props_.get(id, key);
}

std::optional<Value> LpgStore::get_node_property(NodeId id, std::string_view key, const common::ReadView& view) const {
  return node_props_.get(id, key, &view);
}

std::optional<Value> LpgStore::get_edge_property(EdgeId id, std::string_view key, const common::ReadView& view) const {
  return edge_props_.get(id, key, &view);
}

// The label reads as they stand (no view) or as a view reads them share
// one body each.

bool LpgStore::has_label_read(NodeId id, std::string_view label, const common::ReadView* view) const {
  // The label is looked up before any lock is taken; an unknown label means false for every node.
  auto l = labels_dict_.find(label);
  if (!l) return false;
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  if (!s) return false;
  std::shared_lock labels(labels_lock_);
  const bool now = label_pool_.contains(*s, *l);
  // Without a view the current membership is the answer. With one, present_at corrects it from the
  // before-images.
  return view ? label_versions_.present_at(id.value, *l, now, *view) : now;
}

bool LpgStore::node_has_label(NodeId id, std::string_view label) const { return has_label_read(id, label, nullptr); }

bool LpgStore::node_has_label(NodeId id, std::string_view label, const common::ReadView& view) const {
  return has_label_read(id, label, &view);
}

void LpgStore::mark_labels(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has,
                           const common::ReadView* view) const {
  // The label index holds exactly the present nodes whose label sets hold
  // the label; its bitmaps answer without touching the node records. A view
  // reads the label's before-images too, when it has any.
  constexpr size_t kRun = 4096;
  // has is only ever set to 1 here, never cleared, so the caller must zero it first. The labels
  // lock is held per run of 4096 ids.
  for (size_t run = 0; run < ids.size(); run += kRun) {
    const size_t end = std::min(ids.size(), run + kRun);
    std::shared_lock labels(labels_lock_);
    // A view on a label with before-images checks each id through label_at instead of the index
    // bitmap.
    if (view && label_versions_.any(label_id)) {
      for (size_t i = run; i < end; ++i) {
        if (label_at(ids[i].value, label_id, *view)) has[i] = 1;
      }
      continue;
    }
    // A label id past the index has no members: this returns from the whole call, leaving every
    // later entry as the caller set it.
    if (label_id >= label_index_.size()) return;
    const IdSet& members = label_index_[label_id];
    for (size_t i = run; i < end; ++i) {
      if (members.contains(ids[i].value)) has[i] = 1;
    }
  }
}

void LpgStore::mark_nodes_with_label(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has) const {
  mark_labels(ids, label_id, has, nullptr);
}

void LpgStore::mark_nodes_with_label(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has,
                                     const common::ReadView& view) const {
  mark_labels(ids, label_id, has, &view);
}

void LpgStore::retain_labelled(std::vector<NodeId>& ids, uint32_t label_id, const common::ReadView* view) const {
  if (ids.empty()) return;
  // The flags start at zero, since mark_labels only sets them; ids then keep their order as they
  // are compacted.
  std::vector<uint8_t> has(ids.size(), 0);
  mark_labels(ids, label_id, has, view);
  size_t kept = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (has[i]) ids[kept++] = ids[i];
  }
  ids.resize(kept);
}

void LpgStore::retain_nodes_with_label(std::vector<NodeId>& ids, uint32_t label_id) const {
  retain_labelled(ids, label_id, nullptr);
}

void LpgStore::retain_nodes_with_label(std::vector<NodeId>& ids, uint32_t label_id, const common::ReadView& view) const {
  retain_labelled(ids, label_id, &view);
}

size_t LpgStore::label_versions_kept() const {
  // The count is read under the labels lock, unlike the relaxed counter used by pruning.
  std::shared_lock labels(labels_lock_);
  return label_versions_.size();
}

std::vector<SharedString> LpgStore::labels_read(NodeId id, const common::ReadView* view) const {
  std::vector<SharedString> out;
  std::shared_lock nodes(nodes_lock_);
  const NodeSlot* s = live_node(id);
  // A missing node gives an empty list.
  if (!s) return out;
  labels_dict_.with_names([&](const std::vector<SharedString>& names) {
    std::shared_lock labels(labels_lock_);
    // Without a view, the slot's current labels are copied as they stand.
    const LabelSet ids = view ? labels_at(id.value, *s, *view) : LabelSet(labels_of(*s).begin(), labels_of(*s).end());
    for (uint32_t l : ids)
      if (l < names.size()) out.push_back(names[l]);
    return 0;
  });
  // Names are sorted so the order does not depend on interning order.
  sort_names(out);
  return out;
}

std::vector<SharedString> LpgStore::node_labels(NodeId id) const { return labels_read(id, nullptr); }

std::vector<SharedString> LpgStore::node_labels(NodeId id, const common::ReadView& view) const {
  return labels_read(id, &view);
}

std::optional<uint32_t> LpgStore::find_label_id(std::string_view label) const {
  return labels_dict_.find(label);
}
std::optional<uint32_t> LpgStore::find_edge_type_id(std::string_view edge_type) const {
  return edge_types_.find(edge_type);
}
std::optional<SharedString> LpgStore::label_name(uint32_t label_id) const {
  return labels_dict_.name(label_id);
}
std::optional<SharedString> LpgStore::edge_type_name(uint32_t type_id) const {
  return edge_types_.name(type_id);
}

std::optional<SharedString> LpgStore::edge_type(EdgeId id) const {
  // The epoch is read before the lock is taken, and the edge must be visible at it for its type
  // name to be returned.
  const EpochId epoch = current_epoch();
  std::shared_lock guard(edges_lock_);
  const EdgeSlot* s = live_edge(id);
  if (!s || !edge_visible_at(id, *s, epoch)) return std::nullopt;
  return edge_types_.name(edge_ends(id.value, *s).type_id);
}

}  // namespace velmora::core
