#include "velmora/engine/database_replay.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::engine {

void LogReplay::saw_node(common::NodeId id) noexcept {
  if (id.is_valid() && id.value >= next_node_) next_node_ = id.value + 1;
}

void LogReplay::saw_edge(common::EdgeId id) noexcept {
  if (id.is_valid() && id.value >= next_edge_) next_edge_ = id.value + 1;
}

// The node goes with every edge at it. A log written since a node's deletion
// takes its edges along holds their DeleteEdge records first, so none is left
// here; older logs kept the edges, and they go now.
void LogReplay::delete_node(common::NodeId id) {
  const common::EpochId epoch = store_.current_epoch();
  if (!store_.delete_node_at_epoch(id, epoch)) return;
  deleted_nodes_.insert(id.value);
  if (!store_.delete_node_edges_recorded(id, epoch).empty()) edges_dropped_ = true;
}

bool LogReplay::at_deleted_node(common::NodeId end) const {
  return !deleted_nodes_.empty() && deleted_nodes_.contains(end.value);
}

void LogReplay::hold_edge(wal::CreateEdge&& r) {
  uint32_t type = 0;
  while (type < types_.size() && types_[type] != r.edge_type) ++type;
  if (type == types_.size()) {
    if (types_.size() >= 16) {
      // Many types in one batch: the batch goes first.
      apply_edges();
      type = 0;
    }
    types_.push_back(std::move(r.edge_type));
  }
  edges_.push_back(PendingEdge{r.id, r.src, r.dst, type});
  if (edges_.size() >= batch_limit_) apply_edges();
}

void LogReplay::hold_node(wal::CreateNode&& r) {
  if (node_labels_.empty() || node_labels_.back() != r.labels) node_labels_.push_back(std::move(r.labels));
  nodes_.push_back(PendingNode{r.id.value, static_cast<uint32_t>(node_labels_.size() - 1)});
  if (nodes_.size() >= batch_limit_) apply_nodes();
}

bool LogReplay::hold_value(wal::SetNodeProperty&& r) {
  size_t key = 0;
  while (key < keys_.size() && keys_[key].key != r.key) ++key;
  if (key == keys_.size()) {
    if (keys_.size() >= 16) return false;
    keys_.push_back(KeyValues{std::move(r.key), {}, {}});
  }
  keys_[key].ids.push_back(r.id.value);
  keys_[key].values.push_back(std::move(r.value));
  return true;
}

void LogReplay::apply_nodes() {
  if (nodes_.empty()) return;  // no value either: each is held after its node
  lay_edge_lists();  // a node's creation counts the edges at it
  node_batch_.clear();
  node_batch_.reserve(nodes_.size());
  for (const PendingNode& n : nodes_) node_batch_.push_back({common::NodeId(n.id), node_labels_[n.labels]});
  store_.create_nodes_with_ids(node_batch_);
  // A value depends on its node's creation and on the earlier values of its
  // key only: key by key, in log order within each.
  for (KeyValues& k : keys_) store_.set_node_properties(k.key, k.ids, k.values);
  nodes_.clear();
  node_labels_.clear();
  keys_.clear();
}

void LogReplay::apply_edges() {
  if (edges_.empty()) {
    types_.clear();
    return;
  }
  edge_batch_.clear();
  edge_batch_.reserve(edges_.size());
  for (const PendingEdge& e : edges_) edge_batch_.push_back({e.id, e.src, e.dst, types_[e.type]});
  store_.create_edges_with_ids(edge_batch_, &edge_lists_);
  edges_.clear();
  types_.clear();
  if (edge_lists_.size() >= kListedBatches * batch_limit_) lay_edge_lists();
}

void LogReplay::lay_edge_lists() { store_.add_held_edge_lists(edge_lists_); }

LogReplay::~LogReplay() {
  if (worker_) worker_->drain();
}

void LogReplay::apply(wal::WalRecord&& record) {
  if (!batched_) {
    apply_now(std::move(record));
    return;
  }
  if (chunk_.capacity() < kChunk) chunk_.reserve(kChunk);
  chunk_.push_back(std::move(record));
  if (chunk_.size() == kChunk) hand_over();
}

void LogReplay::hand_over() {
  if (chunk_.empty()) return;
  if (!worker_) worker_ = std::make_unique<core::SerialWorker>(kChunksQueued);
  worker_->post([this, records = std::move(chunk_)]() mutable {
    if (failed_) return;  // nothing after a failure: the open fails
    try {
      for (wal::WalRecord& r : records) apply_now(std::move(r));
    } catch (...) {
      failed_ = std::current_exception();
    }
  });
  chunk_ = std::vector<wal::WalRecord>();
}

void LogReplay::apply_now(wal::WalRecord&& record) {
  core::LpgStore& store = store_;
  switch (record.index()) {
    case wal::kIndexOf<wal::CreateEdge>: {
      auto& r = std::get<wal::CreateEdge>(record);
      saw_edge(r.id);
      if (at_deleted_node(r.src) || at_deleted_node(r.dst)) {
        edges_dropped_ = true;
      } else if (batched_) {
        apply_nodes();
        hold_edge(std::move(r));
      } else {
        store.create_edge_with_id(r.id, r.src, r.dst, r.edge_type);
      }
      return;
    }
    case wal::kIndexOf<wal::CreateNode>:
      if (!batched_) break;
      apply_edges();
      saw_node(std::get<wal::CreateNode>(record).id);
      hold_node(std::get<wal::CreateNode>(std::move(record)));
      return;
    case wal::kIndexOf<wal::SetNodeProperty>:
      // Only values for the node just held join the batch: nothing between
      // its creation and them can change what they do.
      if (!nodes_.empty() && std::get<wal::SetNodeProperty>(record).id.value == nodes_.back().id &&
          hold_value(std::get<wal::SetNodeProperty>(std::move(record)))) {
        return;
      }
      break;
    case wal::kIndexOf<wal::TxCommit>:
    case wal::kIndexOf<wal::TxAbort>:
    case wal::kIndexOf<wal::Checkpoint>:
    case wal::kIndexOf<wal::PreviousLogFile>:
      return;  // nothing in the store: the run goes on
    case wal::kIndexOf<wal::ReserveIds>: {
      const auto& r = std::get<wal::ReserveIds>(record);
      next_node_ = std::max(next_node_, r.next_node.value);
      next_edge_ = std::max(next_edge_, r.next_edge.value);
      return;
    }
    default: break;
  }
  apply_nodes();
  apply_edges();
  lay_edge_lists();
  std::visit(
      [&](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, wal::CreateNode>) {
          saw_node(r.id);
          store.create_node_with_id(r.id, std::span<const std::string>(r.labels));
        } else if constexpr (std::is_same_v<T, wal::DeleteNode>) {
          saw_node(r.id);
          delete_node(r.id);
        } else if constexpr (std::is_same_v<T, wal::DeleteEdge>) {
          saw_edge(r.id);
          store.delete_edge_at_epoch(r.id, store.current_epoch());
        } else if constexpr (std::is_same_v<T, wal::SetNodeProperty>) {
          store.set_node_property(r.id, r.key, std::move(r.value));
        } else if constexpr (std::is_same_v<T, wal::SetEdgeProperty>) {
          // An edge dropped with its node takes no more values.
          if (edges_dropped_ && !store.is_edge_visible_at(r.id, store.current_epoch())) return;
          store.set_edge_property(r.id, r.key, std::move(r.value));
        } else if constexpr (std::is_same_v<T, wal::RemoveNodeProperty>) {
          store.remove_node_property(r.id, r.key);
        } else if constexpr (std::is_same_v<T, wal::RemoveEdgeProperty>) {
          store.remove_edge_property(r.id, r.key);
        }
        // Edge creations, ReserveIds and the records that change nothing
        // were taken above.
      },
      std::move(record));
}

void LogReplay::finish() {
  if (worker_) {
    hand_over();
    worker_->drain();
    if (failed_) std::rethrow_exception(failed_);
  } else {
    for (wal::WalRecord& r : chunk_) apply_now(std::move(r));
    chunk_.clear();
  }
  apply_nodes();
  apply_edges();
  lay_edge_lists();
  store_.reserve_ids(common::NodeId(next_node_), common::EdgeId(next_edge_));
  // Nothing replayed is undone; what the log created and deleted again keeps
  // nothing but its id.
  store_.forget_transaction(common::kSystemTx);
  store_.reclaim_deleted();
}

}  // namespace velmora::engine
