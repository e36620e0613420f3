// The store's equality indexes: filling one on its third lookup (the first
// two read the key's values) or from an image's values, and refreshing the
// nodes a write changed.
#include <algorithm>
#include <mutex>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::core {

using common::Value;

namespace {
// Values read under one hold of the property lock when a lookup reads them all.
constexpr size_t kValuesPerRead = 4096;
}  // namespace

void LpgStore::equal_property_candidates(uint32_t label_id, std::string_view key, const Value& value,
                                         std::vector<NodeId>& out, const common::ReadView& view) const {
  // The index and the values file nodes by their values as they stand: the
  // nodes whose value the view reads otherwise may hold an equal one there.
  node_props_.for_each_versioned(key, view, [&](uint64_t id) { out.emplace_back(id); });
  equal_property_candidates(label_id, key, value, out);
}

void LpgStore::equal_property_candidates(uint32_t label_id, std::string_view key, const Value& value,
                                         std::vector<NodeId>& out) const {
  const EqualityProbe probe = equality_probe_keys(value);
  if (probe.empty()) return;
  if (equality_indexes_.find(label_id, key, probe, out)) return;
  // No node carries a label never interned or a key never written: nothing to
  // index yet (so lookups of names that do not exist build nothing).
  if (label_id >= labels_dict_.size() || !node_props_.find_key(key)) return;
  if (equality_indexes_.read_instead_of_building(label_id, key)) {
    // The nodes holding an equal value, then those of them the label index
    // lists under the label, as the index would file them.
    std::vector<uint64_t> ids, equal;
    std::vector<Value> values;
    for (std::optional<uint64_t> from = 0; from;) {
      ids.clear();
      values.clear();
      from = node_props_.copy_values(key, *from, kValuesPerRead, ids, values);
      for (size_t i = 0; i < ids.size(); ++i) {
        const auto k = equality_key(values[i]);
        if (k && std::find(probe.begin(), probe.end(), *k) != probe.end()) equal.push_back(ids[i]);
      }
    }
    std::shared_lock labels(labels_lock_);
    if (label_id >= label_index_.size()) return;
    for (uint64_t n : equal) {
      if (label_index_[label_id].contains(n)) out.emplace_back(n);
    }
    return;
  }
  equality_indexes_.build_and_find(label_id, key, probe, out,
                                   [&](EqualityIndex& index) { fill_equality_index(label_id, key, index); });
}

void LpgStore::build_equality_index(uint32_t label_id, std::string_view key) const {
  if (label_id >= labels_dict_.size() || !node_props_.find_key(key)) return;
  std::vector<NodeId> none;
  equality_indexes_.build_and_find(label_id, key, EqualityProbe{}, none,
                                   [&](EqualityIndex& index) { fill_equality_index(label_id, key, index); });
}

void LpgStore::fill_equality_index(uint32_t label_id, std::string_view key, EqualityIndex& index) const {
  std::vector<NodeId> members;
  std::shared_lock labels(labels_lock_);
  if (label_id >= label_index_.size()) return;
  members.reserve(label_index_[label_id].size());
  label_index_[label_id].for_each([&](uint64_t n) { members.emplace_back(n); });
  std::sort(members.begin(), members.end());
  index.reserve(members.size());
  node_props_.visit(std::span<const NodeId>(members), key, [&](size_t i, const Value* v) {
    if (!v) return;
    if (auto k = equality_key(*v)) index.file(members[i].value, *k);
  });
}

void LpgStore::load_image_equality(uint32_t label, std::string_view key, std::span<const uint64_t> ids,
                                   std::span<const uint64_t> keys) {
  equality_indexes_.load(label, key, [&](EqualityIndex& index) {
    if (ids.empty()) return;
    // As a lookup fills it: the nodes the label index lists under the label.
    std::shared_lock labels(labels_lock_);
    if (label >= label_index_.size()) return;
    const IdSet& members = label_index_[label];
    if (index.size() == 0) index.reserve(members.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      if (members.contains(ids[i])) index.file(ids[i], keys[i]);
    }
  });
}

std::optional<std::vector<std::pair<uint64_t, uint64_t>>> LpgStore::equality_index_filed(uint32_t label_id,
                                                                                         std::string_view key) const {
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> out;
  equality_indexes_.inspect(label_id, key, [&](const EqualityIndex& index) { out = index.filed(); });
  return out;
}

void LpgStore::refresh_equality_indexes(std::span<const NodeId> nodes, std::optional<std::string_view> key,
                                        std::optional<uint32_t> label) {
  equality_indexes_.refresh(key, label, [&](const EqualityIndexes::Targets& targets) {
    // A node belongs in an index when the label index lists it under the
    // label (deletion and discard take it out) and it holds a value of the
    // key that equals something.
    std::shared_lock labels_guard(labels_lock_);
    for (NodeId node : nodes) {
      for (const EqualityIndexes::Target& t : targets) {
        std::optional<uint64_t> k;
        if (t.label < label_index_.size() && label_index_[t.label].contains(node.value)) {
          if (auto v = node_props_.get(node, t.key)) k = equality_key(*v);
        }
        t.index->file(node.value, k);
      }
    }
  });
}

}  // namespace velmora::core
