/*
 * Carries out GraphReader's reads. A point read first tests visibility, at the fixed (epoch, tx)
 * view when an epoch is set and otherwise at the store's current epoch, then reads through
 * read_view. The batch helpers narrow an id span to its visible ids in mutable buffers, so each
 * batch call overwrites the previous call's results.
 */
#include "velmora/execution/expression/graph_reader.h"

namespace velmora::execution {

using common::Value;

bool GraphReader::node_visible(common::NodeId id) const {
  if (!store_) return false;
  // With no store nothing is visible, so the point reads that rely on this give none.
  return epoch_ ? store_->is_node_visible(id, *epoch_, tx_) : store_->is_node_visible_at(id, store_->current_epoch());
}

bool GraphReader::edge_visible(common::EdgeId id) const {
  if (!store_) return false;
  return epoch_ ? store_->is_edge_visible(id, *epoch_, tx_) : store_->is_edge_visible_at(id, store_->current_epoch());
}

std::optional<Value> GraphReader::node_property(common::NodeId id, std::string_view key) const {
  if (!node_visible(id)) return std::nullopt;
  return store_->get_node_property(id, key, read_view());
}

std::optional<Value> GraphReader::edge_property(common::EdgeId id, std::string_view key) const {
  if (!edge_visible(id)) return std::nullopt;
  return store_->get_edge_property(id, key, read_view());
}

std::optional<std::vector<Value>> GraphReader::node_labels(common::NodeId id) const {
  if (!node_visible(id)) return std::nullopt;
  std::vector<Value> out;
  for (auto& name : store_->node_labels(id, read_view())) out.push_back(Value::string(std::move(name)));
  return out;
}

std::optional<bool> GraphReader::node_has_label(common::NodeId id, std::string_view label) const {
  if (!node_visible(id)) return std::nullopt;
  return store_->node_has_label(id, label, read_view());
}

std::optional<Value> GraphReader::edge_type(common::EdgeId id) const {
  if (!store_) return std::nullopt;
  if (!epoch_) {
    auto name = store_->edge_type(id);
    if (!name) return std::nullopt;
    return Value::string(std::move(*name));
  }
  // At a fixed view the type comes from the edge record seen at (epoch, tx), so an edge hidden
  // from that view gives none.
  auto record = store_->get_edge_record(id, *epoch_, tx_);
  if (!record) return std::nullopt;
  auto name = store_->edge_type_name(record->type_id);
  if (!name) return std::nullopt;
  return Value::string(std::move(*name));
}

void GraphReader::mark_with_edge(std::span<const common::NodeId> nodes, common::EdgeDirection direction,
                                 const std::optional<std::string>& edge_type, std::span<uint8_t> has) const {
  // Returning early leaves has as the caller filled it; only the final loop writes to it.
  if (!store_ || nodes.empty()) return;
  core::AdjacencyFilter filter;
  filter.epoch = read_epoch();
  filter.tx = tx_;
  if (edge_type) {
    filter.type_id = store_->find_edge_type_id(*edge_type);
    if (!filter.type_id) return;  // a type no edge ever had
  }
  std::vector<uint64_t> counts(nodes.size(), 0);
  // One batched count covers all nodes; has[i] becomes 1 exactly when counts[i] is non-zero.
  store_->count_filtered_edges_of(nodes, direction, filter, counts);
  for (size_t i = 0; i < nodes.size(); ++i) has[i] = counts[i] != 0;
}

namespace {

// The ids of `ids` that `retain` keeps (in order), with their positions in
// ids in `positions`.
template <class Id, class Retain>
std::span<const Id> keep_visible(std::span<const Id> ids, std::vector<Id>& kept, std::vector<uint32_t>& positions,
                                 Retain&& retain) {
  positions.clear();
  // retain works on a copy, so ids stays intact for the position matching below.
  kept.assign(ids.begin(), ids.end());
  retain(kept);
  // The kept ids are a subsequence of ids.
  size_t j = 0;
  // The matching relies on retain keeping order. For ids [3, 7, 3] with only node 3 visible, kept
  // is [3, 3] and positions become [0, 2].
  for (size_t i = 0; i < ids.size() && j < kept.size(); ++i) {
    if (ids[i] == kept[j]) {
      positions.push_back(static_cast<uint32_t>(i));
      ++j;
    }
  }
  // The span points into kept, a reused buffer, so it holds only until the next call that uses the
  // same buffer.
  return kept;
}

}  // namespace

std::span<const common::NodeId> GraphReader::visible_nodes(std::span<const common::NodeId> ids) const {
  // positions_ is shared with visible_edges, so an edge call also overwrites the positions of a
  // node call.
  return keep_visible(ids, visible_, positions_, [&](std::vector<common::NodeId>& kept) {
    if (epoch_) {
      store_->retain_visible_nodes(kept, *epoch_, tx_);
      return;
    }
    const common::EpochId epoch = store_->current_epoch();
    // Without an epoch, each id is tested one by one at a single current epoch that is read once
    // for the batch.
    std::erase_if(kept, [&](common::NodeId id) { return !store_->is_node_visible_at(id, epoch); });
  });
}

std::span<const common::EdgeId> GraphReader::visible_edges(std::span<const common::EdgeId> ids) const {
  return keep_visible(ids, visible_edges_, positions_, [&](std::vector<common::EdgeId>& kept) {
    if (epoch_) {
      store_->retain_visible_edges(kept, *epoch_, tx_);
      return;
    }
    const common::EpochId epoch = store_->current_epoch();
    std::erase_if(kept, [&](common::EdgeId id) { return !store_->is_edge_visible_at(id, epoch); });
  });
}

}  // namespace velmora::execution
