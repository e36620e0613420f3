// Edge property values carried beside the adjacency: lists mended after the
// walks that found them behind, and kept to the values after every write.
#include "velmora/core/graph/lpg_store_records.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace velmora::core {

using common::Value;

namespace {

// A list made or extended by a mend: its node and the entries from `from` on.
struct MendedList {
  NodeId node;
  bool append;
  size_t from;
  std::vector<CarriedValue> entries;
};

// Whether the edge ids ascend along the entries.
bool ascends(std::span<const CarriedValue> entries) {
  for (size_t k = 1; k < entries.size(); ++k)
    if (entries[k].edge() <= entries[k - 1].edge()) return false;
  return true;
}

}  // namespace

void LpgStore::mend_carried(const ChunkedAdjacency& index, uint32_t type, std::span<const std::string_view> keys,
                            std::vector<CarriedMend>& mends) const {
  // By key, then node, a rebuild first among a node's: one mend per list.
  std::sort(mends.begin(), mends.end(), [](const CarriedMend& a, const CarriedMend& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.node.value != b.node.value) return a.node.value < b.node.value;
    return a.rebuild > b.rebuild;
  });
  const auto same_list = [](const CarriedMend& a, const CarriedMend& b) { return a.key == b.key && a.node == b.node; };
  mends.erase(std::unique(mends.begin(), mends.end(), same_list), mends.end());
  const bool incoming = &index == backward_.get();
  // The groups as they stand (the adjacency lock), the lists to change, and
  // the values as they stand (the property lock, taken by the reads).
  std::shared_lock adjacency(index.lock());
  std::unique_lock guard(carried_.lock());
  std::vector<NodeId> nodes;
  std::vector<uint8_t> rebuild;
  std::vector<MendedList> made;
  std::vector<EdgeId> ids;
  std::vector<CarriedValue*> cells;
  for (size_t first = 0; first < mends.size();) {
    const uint32_t k = mends[first].key;
    size_t last = first;
    nodes.clear();
    rebuild.clear();
    for (; last < mends.size() && mends[last].key == k; ++last) {
      nodes.push_back(mends[last].node);
      rebuild.push_back(mends[last].rebuild);
    }
    first = last;
    CarriedColumn& column = carried_.add(incoming, type, keys[k]);
    made.clear();
    ids.clear();
    const ChunkedAdjacency::ListWalk how{type, true};
    index.walk_lists_held(nodes, how, [&](size_t i, auto entries, const ChunkedAdjacency::DeletedSet*) {
      const CarriedList* list = column.lists.find(nodes[i].value);
      const size_t have = list ? list->entries.size() : 0;
      const size_t n = entries.size();
      // Entries are added at the end of a group and never moved but to close
      // up removed ones: a list whose last entry stands at its own position
      // is a prefix of the group.
      const bool prefix = have > 0 && have <= n && list->entries[have - 1].edge() == entries[have - 1].edge &&
                          list->entries[0].edge() == entries[0].edge;
      if (prefix && !rebuild[i] && have == n) return;  // mended since
      MendedList m{nodes[i], prefix && !rebuild[i], 0, {}};
      m.from = m.append ? have : 0;
      m.entries.resize(n - m.from);
      for (size_t at = m.from; at < n; ++at) {
        m.entries[at - m.from].tagged_edge = uint64_t{entries[at].edge} | CarriedValue::kAbsent;
        ids.emplace_back(entries[at].edge);
      }
      made.push_back(std::move(m));
    });
    // The values, read in one pass, then into the lists.
    cells.clear();
    for (MendedList& m : made)
      for (CarriedValue& cell : m.entries) cells.push_back(&cell);
    edge_props_.visit(std::span<const EdgeId>(ids), keys[k], [&](size_t i, const Value* v) {
      CarriedValue& cell = *cells[i];
      if (v) {
        cell.tagged_edge &= ~CarriedValue::kAbsent;
        cell.value = *v;
      }
    });
    for (MendedList& m : made) {
      CarriedList& list = column.lists.get_or_create(m.node.value);
      if (m.append) {
        list.ascending = list.ascending && ascends(m.entries) && m.entries[0].edge() > list.entries.back().edge();
        list.entries.insert(list.entries.end(), std::make_move_iterator(m.entries.begin()),
                            std::make_move_iterator(m.entries.end()));
      } else {
        list.ascending = ascends(m.entries);
        list.entries = std::move(m.entries);
        list.entries.shrink_to_fit();
      }
    }
  }
}

void LpgStore::refresh_carried(std::span<const EdgeId> ids, std::optional<std::string_view> key) {
  if (!carried_.any() || ids.empty()) return;
  struct Found {
    EdgeId id;
    EdgeEnds ends;
  };
  std::vector<Found> found;
  found.reserve(ids.size());
  {
    std::shared_lock edges(edges_lock_);
    for (EdgeId id : ids)
      if (const EdgeSlot* slot = live_edge(id)) found.push_back(Found{id, edge_ends(id.value, *slot)});
  }
  std::unique_lock guard(carried_.lock());
  for (const Found& f : found) {
    carried_.for_each_of(f.ends.type_id, key, [&](CarriedColumn& column) {
      CarriedList* list = column.lists.find((column.incoming ? f.ends.dst : f.ends.src).value);
      if (!list) return;
      const std::optional<size_t> at = list->find(f.id.value);
      if (!at) return;
      CarriedValue& cell = list->entries[*at];
      std::optional<Value> v = edge_props_.get(f.id, column.key);
      cell.tagged_edge = f.id.value | (v ? 0 : CarriedValue::kAbsent);
      cell.value = v ? std::move(*v) : Value();
    });
  }
}

common::ReadView LpgStore::walk_view(const AdjacencyFilter& filter) const {
  return common::ReadView{filter.epoch ? *filter.epoch : current_epoch(), filter.tx};
}

void LpgStore::carried_to_view(const AdjacencyFilter& filter, const AdjacentColumns& out, size_t base,
                               size_t keys) const {
  const common::ReadView view = walk_view(filter);
  absl::flat_hash_set<uint64_t> changed;
  std::vector<EdgeId> ids;
  std::vector<size_t> positions;
  for (size_t k = 0; k < keys; ++k) {
    changed.clear();
    edge_props_.for_each_versioned(filter.edge_keys[k], view, [&](uint64_t id) { changed.insert(id); });
    if (changed.empty()) continue;
    ids.clear();
    positions.clear();
    for (size_t at = base; at < out.edges.size(); ++at) {
      if (!changed.contains(out.edges[at].value)) continue;
      ids.push_back(out.edges[at]);
      positions.push_back(at);
    }
    if (ids.empty()) continue;
    EdgeValueColumn& column = *out.edge_values[k];
    edge_props_.visit(
        std::span<const EdgeId>(ids), filter.edge_keys[k],
        [&](size_t i, const Value* v) { column[positions[i]] = v ? std::optional<Value>(*v) : std::nullopt; }, &view);
  }
}

}  // namespace velmora::core
